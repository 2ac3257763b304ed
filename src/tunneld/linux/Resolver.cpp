#include "Resolver.h"

#include <QFile>

namespace velmora::tunneld {

bool resolvedRunning() {
    return QFile::exists(QStringLiteral("/run/systemd/resolve/io.systemd.Resolve"));
}

bool writeInPlace(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size() &&
           file.flush();
}

QString savedResolvConfPath(const LinuxTunnelOptions &options) {
    return options.resolvConfBackup.isEmpty() ? options.stateFile + QStringLiteral(".resolv.conf")
                                              : options.resolvConfBackup;
}

bool restoreResolvConf(const LinuxTunnelOptions &options) {
    const QString saved = savedResolvConfPath(options);
    if (options.resolvConfPath.isEmpty() || !QFile::exists(saved))
        return true;
    QFile file(saved);
    if (!file.open(QIODevice::ReadOnly) || !writeInPlace(options.resolvConfPath, file.readAll()))
        return false;
    file.close();
    QFile::remove(saved);
    return true;
}

} // namespace velmora::tunneld
