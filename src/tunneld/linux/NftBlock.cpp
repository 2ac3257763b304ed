#include "NftBlock.h"

#include "Commands.h"
#include "PolicyRouting.h"

namespace velmora::tunneld {

QByteArray blockRules(const QString &interfaceName, const std::optional<BlockEndpoint> &endpoint) {
    const QByteArray table = QByteArray("inet ") + kBlockTable;
    QByteArray output = "  oifname \"lo\" accept\n";
    QByteArray forward;
    if (endpoint) {
        const QByteArray tunnel = '"' + interfaceName.toLatin1() + '"';
        const QByteArray intoTunnel =
            "  oifname " + tunnel +
            " meta l4proto { tcp, udp } th dport 53 ip daddr != " + endpoint->dns.toLatin1() + " drop\n" +
            "  oifname " + tunnel + " meta nfproto ipv6 meta l4proto { tcp, udp } th dport 53 drop\n" +
            "  oifname " + tunnel + " accept\n";
        output += intoTunnel + "  meta mark " + QByteArray::number(kRoutingMark) + " ip daddr " +
                  endpoint->ip.toLatin1() + " udp dport " + QByteArray::number(endpoint->port) + " accept\n";
        forward = intoTunnel + "  iifname " + tunnel + " ct state established,related accept\n";
    }
    // DHCP: discover, request and rebind go to the broadcast (IPv4) or the servers' multicast group
    // (IPv6); a renewal sent straight to the server waits until the rebind, which is broadcast.
    // Neighbour discovery as the link needs it and no further: hop limit 255 (anything less is not
    // taken for neighbour discovery by the receiver) to a link-local or link-scope multicast address.
    // The tunnel carries IPv4 and its endpoint is IPv4, so no neighbour beyond those is ever needed
    // while the block stands.
    output += "  ip daddr 255.255.255.255 udp sport 68 udp dport 67 accept\n"
              "  ip6 daddr ff02::1:2 udp sport 546 udp dport 547 accept\n"
              "  icmpv6 type { nd-router-solicit, nd-neighbor-solicit, nd-neighbor-advert } ip6 hoplimit 255 "
              "ip6 daddr { fe80::/10, ff02::/16 } accept\n";
    return "add table " + table + "\ndelete table " + table + "\ntable " + table +
           " {\n"
           " chain output {\n"
           "  type filter hook output priority 0; policy drop;\n" +
           output +
           " }\n"
           " chain forward {\n"
           "  type filter hook forward priority 0; policy drop;\n" +
           forward + " }\n}\n";
}

bool loadHoldBlock(const QString &nftPath, const QString &interfaceName, int timeoutMs) {
    return run(nftPath, {QStringLiteral("-f"), QStringLiteral("-")}, blockRules(interfaceName, std::nullopt),
               timeoutMs)
        .ok();
}

void removeBlock(const QString &nftPath, int timeoutMs) {
    run(nftPath,
        {QStringLiteral("delete"), QStringLiteral("table"), QStringLiteral("inet"),
         QLatin1String(kBlockTable)},
        {}, timeoutMs);
}

} // namespace velmora::tunneld
