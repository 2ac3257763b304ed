#pragma once

#include "TunnelBackend.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>
#include <QTimer>

#include <memory>
#include <optional>

namespace velmora::tunneld {

struct LinuxTunnelOptions {
    QString interfaceName = QStringLiteral("my_wg_vpn");
    QString ipPath;            // absolute path of iproute2's `ip`
    QString wgPath;            // wireguard-tools' `wg`, only for the kernel module
    QString wireguardGoPath;   // the userspace implementation
    QString resolvectlPath;    // empty: never touch DNS
    QString stateFile;         // what is up right now, so the next run can undo a crash
    int keepaliveSeconds = 25; // also makes the first handshake happen without waiting for traffic
    bool tryKernel = true;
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

    void start(const TunnelConfig &config) override;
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
    static Command run(const QString &program, const QStringList &arguments, const QByteArray &input = {});

    QString bringUp(const TunnelConfig &config);
    QString configureUserspace(const TunnelConfig &config, const QString &endpoint);
    QString configureKernel(const TunnelConfig &config, const QString &endpoint);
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
