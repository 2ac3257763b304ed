/*
 * Lists the kinds of connection in use by reading small files under a sysfs network folder, one
 * subfolder per interface. activeConnections() drops loopback and interfaces without a link, then
 * classify() names the kind of each one left. The coroutine awaits nothing: the files are read
 * before it returns its result.
 */
#include "platform/linux/LinuxConnectivity.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace velmora::linuxdesktop {

LinuxConnectivity::LinuxConnectivity(QString sysClassNet) : m_root(std::move(sysClassNet)) {}

namespace {
QByteArray readSmall(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Sysfs values end in a newline, which would spoil comparisons such as with "up". An
    // unreadable file gives an empty value, which toInt() turns into 0.
    return file.read(4096).trimmed();
}

// ARPHRD_* values from the kernel's if_arp.h that matter here.
constexpr int kArpEther = 1;
constexpr int kArpLoopback = 772;
constexpr int kArpNone = 65534; // tun devices and WireGuard
constexpr int kArpPpp = 512;

// The order of the tests matters: Wi-Fi interfaces also report the Ethernet type, so that type is
// trusted only after the more specific signs have failed.
ConnectionKind classify(const QString &dir) {
    const QString name = QFileInfo(dir).fileName();
    const QByteArray uevent = readSmall(dir + QStringLiteral("/uevent"));
    const int type = readSmall(dir + QStringLiteral("/type")).toInt();
    if (uevent.contains("DEVTYPE=wlan") || QFileInfo::exists(dir + QStringLiteral("/wireless")))
        return ConnectionKind::Wifi;
    if (uevent.contains("DEVTYPE=wwan") || name.startsWith(QLatin1String("wwan")))
        return ConnectionKind::Mobile;
    if (uevent.contains("DEVTYPE=bluetooth") || name.startsWith(QLatin1String("bnep")))
        return ConnectionKind::Bluetooth;
    if (uevent.contains("DEVTYPE=wireguard") || type == kArpNone || type == kArpPpp ||
        name.startsWith(QLatin1String("tun")) || name.startsWith(QLatin1String("wg")))
        return ConnectionKind::Vpn;
    if (type == kArpEther)
        return ConnectionKind::Ethernet;
    return ConnectionKind::Other;
}
} // namespace

QCoro::Task<std::optional<QList<ConnectionKind>>> LinuxConnectivity::activeConnections() {
    QDir root(m_root);
    // No folder means the state is unknown, which callers can tell from the None given when no
    // interface is active.
    if (!root.exists())
        co_return std::nullopt;
    QList<ConnectionKind> kinds;
    const auto entries = root.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
    for (const QString &entry : entries) {
        const QString dir = root.filePath(entry);
        if (readSmall(dir + QStringLiteral("/type")).toInt() == kArpLoopback)
            continue;
        // "up" or "unknown" (tunnels report unknown while passing traffic); carrier must be on.
        const QByteArray state = readSmall(dir + QStringLiteral("/operstate"));
        if (state != "up" && state != "unknown")
            continue;
        // Reading carrier fails on an interface that is down; the empty value then skips it too.
        if (readSmall(dir + QStringLiteral("/carrier")) != "1")
            continue;
        const ConnectionKind kind = classify(dir);
        // Each kind is listed once, in the order of interface names: wired eth0 and eth1 with
        // wireless wlan0 give Ethernet, Wifi.
        if (!kinds.contains(kind))
            kinds.append(kind);
    }
    if (kinds.isEmpty())
        kinds.append(ConnectionKind::None);
    co_return kinds;
}

} // namespace velmora::linuxdesktop
