#pragma once

// The resolver: systemd-resolved when it runs, otherwise the resolver file, kept and put back.
#include "LinuxTunnelOptions.h"

#include <QByteArray>
#include <QString>

namespace velmora::tunneld {

// The first line of every resolver file the service writes.
inline const QByteArray kResolvConfMarker =
    "# written by velmora-tunneld while the tunnel is up; put back when it goes down";

bool resolvedRunning();
// Writes `bytes` into the file in place: /etc/resolv.conf may be a mount point (a network namespace's
// own file, or the only writable file of /etc under the service's unit), which a rename cannot replace.
bool writeInPlace(const QString &path, const QByteArray &bytes);
// Where the original is kept while ours is in place.
QString savedResolvConfPath(const LinuxTunnelOptions &options);
// Puts back the resolver file kept by a start, over our own file only (a file someone else wrote since
// stays, and the kept copy is dropped); true when there was nothing to put back.
bool restoreResolvConf(const LinuxTunnelOptions &options);

} // namespace velmora::tunneld
