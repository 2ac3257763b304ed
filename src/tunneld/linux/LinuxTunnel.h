#pragma once

#include "LinuxTunnelOptions.h"
#include "PolicyRouting.h"
#include "TunnelBackend.h"
#include "TunnelProtocol.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QProcess>
#include <QSocketNotifier>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace velmora::tunneld {

// The Linux tunnel: the kernel module when it is there, otherwise a wireguard-go child that this
// object owns. Lives on its own thread because every step blocks (processes, UAPI, name lookups).
//
// Stages: "disconnected" (nothing of ours exists) → start → "connecting" (interface configured and
// up, no handshake yet) → "connected" (the peer answered a handshake) → stop → "disconnecting"
// (tearing down) → "disconnected". A failed start or a child that dies goes straight to
// "no_connection". From the start until the stop, only the tunnel, loopback, the tunnel's own packets to
// its endpoint, DHCP and IPv6 neighbour discovery may leave the machine; when a start fails, wireguard-go
// dies or the kernel's device is lost meanwhile, a block without the tunnel stays ("no_connection")
// until the next start or the stop. A start that replaces a running tunnel keeps its block until the new
// one replaces it. While connected, a peer that has not completed a handshake for longer than a session
// lives is "reconnect" until it does again.
class LinuxTunnel : public TunnelBackend {
    Q_OBJECT
public:
    explicit LinuxTunnel(LinuxTunnelOptions options, QObject *parent = nullptr);
    ~LinuxTunnel() override;

    // Everything the start does (name lookup, waiting for wireguard-go, each command) gets only the
    // time left until `deadline` less the tear-down reserve; a start that runs out of it fails and is
    // taken down again, so startFinished() comes by `deadline`.
    void start(const TunnelConfig &config, QDeadlineTimer deadline) override;
    void stop() override;
    void hold() override;

    // Undoes what an earlier run left behind (child process, interface, routes, DNS, stale control
    // socket), as recorded in the state file and as found by name. With keepBlock (the tunnel is still
    // wanted) the block is not lifted but replaced, in one step, by the one that holds while no tunnel
    // runs. Blocking; call before serving.
    static void cleanUpLeftovers(const LinuxTunnelOptions &options, bool keepBlock = false);
    // Takes the tunnel down without reporting stages; the daemon is exiting. With keepBlock (the
    // tunnel is still wanted: an exit is not a stop) the block that holds while no tunnel runs stays.
    void shutDown(bool keepBlock);

private:
    void holdBlock();
    // The tunnel is gone while wanted (wireguard-go died, the kernel's device vanished).
    void lose();
    QString applyDns(const TunnelConfig &config, const QDeadlineTimer &deadline);
    struct Pending {
        QString what;
        std::unique_ptr<QProcess> process;
    };
    std::vector<Pending> routeEverything();
    QString bringUp(const TunnelConfig &config, quint32 endpointAddress, const QDeadlineTimer &deadline);
    std::optional<quint32> resolveEndpoint(const QString &host, const QDeadlineTimer &deadline,
                                           QString *error);
    // Everything of the tunnel; with keepBlock the nftables block (and its record) stays.
    void tearDown(bool keepBlock = false);
    void pollHandshake();
    // Network changes (addresses, routes, links): the endpoint is set again, so the tunnel's packets
    // take the new uplink at once instead of a source address that is gone.
    void watchNetwork();
    void unwatchNetwork();
    void refreshEndpoint();
    void onChildFinished();
    void setStage(const QString &stage);
    void saveState();

    LinuxTunnelOptions m_options;
    QString m_stage;
    bool m_up = false;
    bool m_blocked = false; // the block is in place (also after wireguard-go died)
    bool m_kernel = false;
    bool m_tearingDown = false;
    std::unique_ptr<QProcess> m_child;
    // What to undo: "pid", "pidStart", "kernel", "rules", "srcValidMark", "dns", "resolvConf", "block".
    QJsonObject m_state;
    QTimer m_poll;
    QTimer m_networkSettle; // changes come in bursts: act once they are over
    std::unique_ptr<QSocketNotifier> m_netlink;
    QByteArray m_peerKey; // raw
    QString m_endpoint;   // address:port
    QElapsedTimer m_connectingFor;
    int m_failedReads = 0; // of the kernel device's handshake, one after another
};

} // namespace velmora::tunneld
