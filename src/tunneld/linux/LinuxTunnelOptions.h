#pragma once

#include "TunnelProtocol.h"

#include <QList>
#include <QString>

#include <functional>

namespace velmora::tunneld {

// The most a tear-down takes: each of its commands and the child's exit are waited for a bounded time.
inline constexpr int kTearDownMaxMs = 11000;

struct LinuxTunnelOptions {
    QString interfaceName = QLatin1String(shared::kTunnelName);
    QString ipPath;          // absolute path of iproute2's `ip`
    QString wgPath;          // wireguard-tools' `wg`; without it the kernel module is never used
    QString wireguardGoPath; // the userspace implementation
    QString resolvectlPath;  // systemd-resolved's tool; empty: never ask systemd-resolved
    // Without systemd-resolved, this file names the tunnel's DNS server while the tunnel is up (its
    // bytes kept beside the state file and put back on stop). Empty: leave it alone.
    QString resolvConfPath;
    // Where the resolver file's own bytes are kept while ours is in place: somewhere a reboot keeps
    // (the service's state directory), so the original comes back after a crash whatever happens
    // meanwhile. Empty: beside the state file.
    QString resolvConfBackup;
    // nftables' nft: blocks every packet that does not take the tunnel while it is wanted up. Empty: no
    // block (tests of other steps; the service always sets it).
    QString nftPath;
    QString stateFile;         // what is up right now, so the next run can undo a crash
    int keepaliveSeconds = 25; // also makes the first handshake happen without waiting for traffic
    bool tryKernel = true;
    // The endpoint's IPv4 addresses (blocking). Empty: the system resolver. It runs on a thread of its
    // own, so a lookup that hangs is left behind when the start runs out of time.
    std::function<QList<quint32>(const QString &host)> resolveHost;
    // Kept back from the end of a start's time for taking down what a failed start brought up.
    int tearDownReserveMs = kTearDownMaxMs;
    // Once connected, a last handshake older than this reports "reconnect" until a new one completes
    // (a session is renewed every two minutes while packets flow, and keepalives keep them flowing).
    int staleHandshakeSeconds = 180;
    // False: no routing of ours at all, only the interface and its peer (measuring what the full
    // tunnel's routing costs). The service always routes.
    bool routeAll = true;
};

// Fills in the machine's own ip, wg, nft and resolvectl by absolute path (each left empty when absent).
void findSystemTools(LinuxTunnelOptions &options);

} // namespace velmora::tunneld
