#pragma once

#include <QByteArray>
#include <QString>

namespace velmora::tunneld {

// Policy routing: the tunnel's own packets carry this firewall mark and take the main table, so they
// follow whatever uplink and gateway the machine has at the moment; every other packet takes the
// table of the same number, whose only route is the tunnel.
inline constexpr quint32 kRoutingMark = 0x5643;
inline constexpr int kSteerRulePref = 29871;

inline const QString kSrcValidMark = QStringLiteral("/proc/sys/net/ipv4/conf/all/src_valid_mark");

// IPv6 can be routed into the tunnel interface (the kernel has IPv6 and it is not disabled there).
bool ipv6Enabled(const QString &interfaceName);
// The policy routing of one address family as `ip -batch` lines; removal runs the same lines backwards.
QByteArray routingBatch(bool add, const QString &interfaceName);
// Removes our rules and our table's route of both address families; what is not there is skipped.
void removeRouting(const QString &ipPath, const QString &interfaceName, int timeoutMs = 10000);
void restoreSrcValidMark();

} // namespace velmora::tunneld
