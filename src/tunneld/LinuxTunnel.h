#pragma once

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

// Policy routing: the tunnel's own packets carry this firewall mark and take the main table, so they
// follow whatever uplink and gateway the machine has at the moment; every other packet takes the
// table of the same number, whose only route is the tunnel.
inline constexpr quint32 kRoutingMark = 0x5643;
inline constexpr int kSteerRulePref = 29871;
// The nftables table of the block (family inet).
inline constexpr char kBlockTable[] = "velmora";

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
    // Takes the tunnel down without reporting stages; the daemon is exiting.
    void shutDown();

private:
    struct Command {
        int exitCode = -1;
        QByteArray output;
        QByteArray errors;
        bool ok() const { return exitCode == 0; }
    };
    // Waits at most timeoutMs for the command (and a moment more to reap it when it had to be killed).
    static Command run(const QString &program, const QStringList &arguments, const QByteArray &input = {},
                       int timeoutMs = 10000);
    // The same in two halves, so that commands can run side by side or while something else happens:
    // launch() starts the command with its input, finish() waits at most timeoutMs for its end.
    static std::unique_ptr<QProcess> launch(const QString &program, const QStringList &arguments,
                                            const QByteArray &input = {});
    static Command finish(QProcess &process, int timeoutMs);

    // Removes our rules and our table's route of both address families; what is not there is skipped.
    static void removeRouting(const LinuxTunnelOptions &options, int timeoutMs = 10000);
    static void restoreSrcValidMark();
    static void removeBlock(const LinuxTunnelOptions &options, int timeoutMs = 10000);
    static bool loadHoldBlock(const LinuxTunnelOptions &options, int timeoutMs = 10000);
    void holdBlock();
    // The tunnel is gone while wanted (wireguard-go died, the kernel's device vanished).
    void lose();
    // Puts back the resolver file kept by a start; true when there was nothing to put back.
    static bool restoreResolvConf(const LinuxTunnelOptions &options);
    static QString savedResolvConfPath(const LinuxTunnelOptions &options);
    QString applyDns(const TunnelConfig &config, const QDeadlineTimer &deadline);
    struct Pending {
        QString what;
        std::unique_ptr<QProcess> process;
    };
    std::vector<Pending> routeEverything();
    QString bringUp(const TunnelConfig &config, quint32 endpointAddress, const QDeadlineTimer &deadline);
    std::optional<quint32> resolveEndpoint(const QString &host, const QDeadlineTimer &deadline,
                                           QString *error);
    QString configureUserspace(const TunnelConfig &config, const QString &endpoint,
                               const QDeadlineTimer &deadline);
    QString configureKernel(const TunnelConfig &config, const QString &endpoint,
                            const QDeadlineTimer &deadline);
    // Everything of the tunnel; with keepBlock the nftables block (and its record) stays.
    void tearDown(bool keepBlock = false);
    void pollHandshake();
    // Network changes (addresses, routes, links): the endpoint is set again, so the tunnel's packets
    // take the new uplink at once instead of a source address that is gone.
    void watchNetwork();
    void unwatchNetwork();
    void refreshEndpoint();
    std::optional<qint64> readHandshake();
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
