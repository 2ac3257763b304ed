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
    // Put back only over our own file. Anything else was written since (after a reboot the network
    // manager writes it afresh): the copy is older than what stands there, and is dropped, so that it is
    // never taken for the original later either.
    QFile current(options.resolvConfPath);
    if (current.open(QIODevice::ReadOnly) &&
        !current.read(kResolvConfMarker.size()).startsWith(kResolvConfMarker))
        return QFile::remove(saved);
    current.close();
    QFile file(saved);
    if (!file.open(QIODevice::ReadOnly) || !writeInPlace(options.resolvConfPath, file.readAll()))
        return false;
    file.close();
    QFile::remove(saved);
    return true;
}

} // namespace velmora::tunneld
