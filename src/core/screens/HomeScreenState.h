#pragma once

#include "time/Clock.h"

#include <QObject>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <memory>

namespace velmora {

class HomeController;
class PersistentStore;
class TunnelService;
class Pinger;
class Messenger;

// What outlives every home screen: the endpoint port ("443" at every start of the program, toggled
// to "3075" and back after a probe run that failed through), and the services the home screen's
// work needs even after the screen is gone.
class TunnelSession : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString endpointPort READ endpointPort NOTIFY endpointPortChanged)
public:
    struct Services {
        HomeController *home = nullptr;
        PersistentStore *store = nullptr;
        TunnelService *tunnel = nullptr;
        Pinger *pinger = nullptr;
        Messenger *messenger = nullptr;
        Clock *clock = nullptr;
        QString providerId;
        // Picks a server position in [0, count); uniformly random in production.
        std::function<int(int count)> pick;
    };

    explicit TunnelSession(Services services, QObject *parent = nullptr);

    const Services &services() const { return m_services; }
    QString endpointPort() const { return m_port; }
    void toggleEndpointPort();

signals:
    void endpointPortChanged();

private:
    Services m_services;
    QString m_port = QStringLiteral("443");
};

// The home screen's tunnel steps: one instance per home screen, created with it and discarded with it.
//
// `status` (the text the screen shows):
//   "Disconnected"   initial value of every new home screen (tunnel down, or not yet known)
//   "connecting"     a start was requested; probing until a reply comes back
//   "connected"      a probe got a reply, or a running tunnel was found and adopted
//   "disconnecting"  a stop is being prepared (or an adopted tunnel is being restarted to be stopped)
//   "disconnected"   the stop was requested
// `foundConnected` marks an adopted tunnel (found up, not started by this screen); `probeSucceeded`
// marks a successful probe run of this screen.
//
// Work started by a screen never touches it once it is gone: every step checks an alive token
// after each wait. The tear-down's own work runs on the long-lived services only.
class HomeScreenState : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString status READ status NOTIFY statusChanged)
    Q_PROPERTY(QString name READ name CONSTANT)
    Q_PROPERTY(bool foundConnected READ foundConnected NOTIFY foundConnectedChanged)
    Q_PROPERTY(bool probeSucceeded READ probeSucceeded NOTIFY probeSucceededChanged)
    Q_PROPERTY(int serverIndex READ serverIndex NOTIFY serverIndexChanged)
public:
    static constexpr std::chrono::seconds kSettle{1};
    static constexpr int kProbeAttempts = 11;

    explicit HomeScreenState(TunnelSession &session, QObject *parent = nullptr);
    // The tear-down.
    ~HomeScreenState() override;

    QString status() const { return m_status; }
    QString name() const { return m_name; }
    bool foundConnected() const { return m_foundConnected; }
    bool probeSucceeded() const { return m_probeSucceeded; }
    int serverIndex() const { return m_serverIndex; }

    // Run when the screen is created.
    void startUp();
    // The power button.
    Q_INVOKABLE void power();

    QCoro::Task<> initialize();
    QCoro::Task<> getStatus();
    QCoro::Task<> storeClose();
    QCoro::Task<> connect();
    QCoro::Task<> startVpn(bool noProbe, bool isConn = false);
    QCoro::Task<> disconnect(bool isConn = false);
    QCoro::Task<> showBottomSheet();

signals:
    void statusChanged();
    void foundConnectedChanged();
    void probeSucceededChanged();
    void serverIndexChanged();

private:
    void setStatus(const QString &status);
    void setFoundConnected(bool value);
    void setProbeSucceeded(bool value);
    void setServerIndex(int value);
    // startVpn; `retryOf` is set on a retry after a failed start (the disconnect count of the first try).
    QCoro::Task<> startVpnAttempt(bool noProbe, bool isConn, std::optional<quint64> retryOf);
    // What the tear-down leaves running after the screen is gone.
    static QCoro::Task<> disconnectDetached(TunnelSession::Services services);

    TunnelSession &m_session;
    TunnelSession::Services m_services;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    QString m_status = QStringLiteral("Disconnected");
    QString m_name;
    bool m_foundConnected = false;
    bool m_probeSucceeded = false;
    int m_serverIndex = 0;
    // Counts disconnects, so a failing start stops retrying once the user has disconnected.
    quint64 m_disconnects = 0;
};

} // namespace velmora
