#pragma once

// The WireGuard link: the kernel's device through `wg`, or wireguard-go through its control socket.
#include "LinuxTunnelOptions.h"
#include "TunnelConfigCheck.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QString>

#include <optional>

namespace velmora::tunneld {

inline constexpr int kUapiTimeoutMs = 2000;

// Field 22 of /proc/PID/stat: tells a recorded child from a later process that reuses its PID.
QString processStartTime(qint64 pid);
// The private key, the peer, its endpoint and the firewall mark; an error text, or empty.
QString configureUserspace(const LinuxTunnelOptions &options, const TunnelConfig &config,
                           const QString &endpoint, const QDeadlineTimer &deadline);
QString configureKernel(const LinuxTunnelOptions &options, const TunnelConfig &config,
                        const QString &endpoint, const QDeadlineTimer &deadline);
// The latest handshake (seconds since the epoch, 0: none yet); absent when the device does not answer.
std::optional<qint64> readHandshake(const LinuxTunnelOptions &options, bool kernel);
// Sets the peer's endpoint again (after a network change).
bool setEndpoint(const LinuxTunnelOptions &options, bool kernel, const QByteArray &peerKey,
                 const QString &endpoint);

} // namespace velmora::tunneld
