#include "PolicyRouting.h"

#include "Commands.h"

#include <QFile>
#include <QList>
#include <QLoggingCategory>

#include <algorithm>

Q_LOGGING_CATEGORY(lcRouting, "velmora.tunneld.routing")

namespace velmora::tunneld {

bool ipv6Enabled(const QString &interfaceName) {
    return readSmallFile(QStringLiteral("/proc/sys/net/ipv6/conf/%1/disable_ipv6").arg(interfaceName)) == "0";
}

// The policy routing of one address family ("-4" or "-6") as `ip -batch` lines: the tunnel as the
// only route of our table, and our table for every packet without the tunnel's own mark, local
// networks included (the block lets nothing else out anyway). The local table still comes first.
// Removal runs the same lines backwards.
QByteArray routingBatch(bool add, const QString &interfaceName) {
    const QByteArray mark = QByteArray::number(kRoutingMark);
    const QByteArray verb = add ? "add" : "del";
    QList<QByteArray> lines{
        "route " + verb + " default dev " + interfaceName.toLatin1() + " table " + mark,
        "rule " + verb + " pref " + QByteArray::number(kSteerRulePref) + " not fwmark " + mark + " table " +
            mark,
    };
    if (!add)
        std::reverse(lines.begin(), lines.end());
    return lines.join('\n') + '\n';
}

void removeRouting(const QString &ipPath, const QString &interfaceName, int timeoutMs) {
    for (const QString &family : {QStringLiteral("-4"), QStringLiteral("-6")})
        run(ipPath, {family, QStringLiteral("-force"), QStringLiteral("-batch"), QStringLiteral("-")},
            routingBatch(false, interfaceName), timeoutMs);
}

void restoreSrcValidMark() {
    QFile file(kSrcValidMark);
    if (!file.open(QIODevice::WriteOnly) || file.write("0\n") != 2)
        qCWarning(lcRouting) << "cannot restore" << kSrcValidMark;
}

} // namespace velmora::tunneld
