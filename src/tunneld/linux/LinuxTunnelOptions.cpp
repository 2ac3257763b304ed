/*
 * Probes fixed absolute paths in order, so PATH plays no part, and keeps the first executable
 * found for each tool; callers such as main test for an empty path to tell a missing one.
 */
#include "LinuxTunnelOptions.h"

#include <QFileInfo>
#include <QStringList>

namespace velmora::tunneld {

void findSystemTools(LinuxTunnelOptions &options) {
    auto first = [](const QStringList &candidates) {
        for (const QString &path : candidates)
            if (QFileInfo(path).isExecutable())
                return path;
        return QString();
    };
    options.ipPath = first({"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"});
    options.wgPath = first({"/usr/bin/wg", "/usr/sbin/wg"});
    options.nftPath = first({"/usr/sbin/nft", "/sbin/nft"});
    options.resolvectlPath = first({"/usr/bin/resolvectl", "/bin/resolvectl"});
}

} // namespace velmora::tunneld
