#pragma once

#include "TunnelBackend.h"
#include "TunnelProtocol.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

namespace velmora::tunneld {

// The most a tear-down takes: each of its commands and the child's exit are waited for a bounded time.
inline constexpr int kTearDownMaxMs = 9000;

struct LinuxTunnelOptions {
    QString interfaceName = QLatin1String(shared::kTunnelName);
    QString ipPath;            // absolute path of iproute2's `ip`
    QString wgPath;            // wireguard-tools' `wg`, only for the kernel module
    QString wireguardGoPath;   // the userspace implementation
    QString resolvectlPath;    // empty: never touch DNS
    QString stateFile;         // what is up right now, so the next run can undo a crash
    int keepaliveSeconds = 25; // also makes the first handshake happen without waiting for traffic
    bool tryKernel = true;
    // The endpoint's IPv4 addresses (blocking). Empty: the system resolver. It runs on a thread of its
    // own, so a lookup that hangs is left behind when the start runs out of time.
    std::function<QList<quint32>(const QString &host)> resolveHost;
    // Kept back from the end of a start's time for taking down what a failed start brought up.
    int tearDownReserveMs = kTearDownMaxMs;
};

// The Linux tunnel: the kernel module when it is there, otherwise a wireguard-go child that this
// object owns. Lives on its own thread because every step blocks (processes, UAPI, name lookups).
//
// Stages: "disconnected" (nothing of ours exists) → start → "connecting" (interface configured and
// up, no handshake yet) → "connected" (the peer answered a handshake) → stop → "disconnecting"
// (tearing down) → "disconnected". A failed start or a child that dies goes straight back to
// "disconnected" after the tear-down.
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

    // Undoes what an earlier run left behind (child process, interface, routes, DNS, stale control
    // socket), as recorded in the state file and as found by name. Blocking; call before serving.
    static void cleanUpLeftovers(const LinuxTunnelOptions &options);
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

    QString bringUp(const TunnelConfig &config, const QDeadlineTimer &deadline);
    std::optional<quint32> resolveEndpoint(const QString &host, const QDeadlineTimer &deadline,
                                           QString *error);
    QString configureUserspace(const TunnelConfig &config, const QString &endpoint,
                               const QDeadlineTimer &deadline);
    QString configureKernel(const TunnelConfig &config, const QString &endpoint,
                            const QDeadlineTimer &deadline);
    void tearDown();
    void pollHandshake();
    std::optional<qint64> readHandshake();
    void onChildFinished();
    void setStage(const QString &stage);
    void saveState();

    LinuxTunnelOptions m_options;
    QString m_stage;
    bool m_up = false;
    bool m_kernel = false;
    bool m_tearingDown = false;
    std::unique_ptr<QProcess> m_child;
    QJsonObject m_state; // what to undo: "pid", "pidStart", "kernel", "route", "routeVia", "routeDev", "dns"
    QTimer m_poll;
    QElapsedTimer m_connectingFor;
};

} // namespace velmora::tunneld
