#pragma once

// The block: an nftables table that lets nothing leave the machine outside the tunnel.
#include <QByteArray>
#include <QString>

#include <optional>

namespace velmora::tunneld {

// The nftables table of the block (family inet).
inline constexpr char kBlockTable[] = "velmora";

struct BlockEndpoint {
    QString ip;
    quint16 port = 0;
    QString dns; // the only DNS server inside the tunnel
};

// The block as one nftables transaction (the table is replaced whole, never seen half made, so one
// block can follow another without a moment between them). Out of this machine go only loopback, the
// tunnel (DNS in it only to the configured server), the tunnel's own marked packets to its endpoint,
// DHCP to its broadcast and multicast destinations and IPv6 neighbour discovery; what it forwards for
// others (virtual machines, containers, a shared connection) only into the tunnel, and the tunnel's
// replies back. Every other packet, IPv4 or IPv6, is dropped. Without an endpoint (no tunnel runs while
// one is wanted) only loopback, DHCP and neighbour discovery are left, and nothing is forwarded.
QByteArray blockRules(const QString &interfaceName, const std::optional<BlockEndpoint> &endpoint);

// Only the block that lets nothing out but loopback, DHCP and neighbour discovery, replacing whatever
// block is in place in one step.
bool loadHoldBlock(const QString &nftPath, const QString &interfaceName, int timeoutMs = 10000);
// Our table, found by its name.
void removeBlock(const QString &nftPath, int timeoutMs = 10000);

} // namespace velmora::tunneld
