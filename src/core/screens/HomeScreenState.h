#pragma once

#include "async/Async.h"
#include "screens/ScreenState.h"
#include "screens/TunnelSession.h"
#include "utils/BackendProtocol.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

#include <chrono>
#include <optional>

namespace velmora {

// The home screen's tunnel steps: one instance per home screen, created with its view and
// destroyed with it (the destructor is the tear-down).
//
// `status` (the text the screen shows), one value of Status:
//   Initial       "Disconnected"   every new home screen (tunnel down, or not yet known)
//   Connecting    "connecting"     a start was requested; probing until a reply comes back
//   Connected     "connected"      a probe got a reply, or a running tunnel was found and adopted
//   Disconnecting "disconnecting"  a stop is being prepared (or an adopted tunnel restarted to be stopped)
//   Disconnected  "disconnected"   the stop was requested
// `foundConnected` marks an adopted tunnel (found up, not started by this screen); `probeSucceeded`
// marks a successful probe run of this screen.
//
// The user's intent: a press of the power button (or a location change) that starts a connection
// means "I want the tunnel up"; every disconnect withdraws it. A refused start is retried only while
// that same intent stands, so nothing brings a tunnel back after the user said no.
//
// Work started by a screen never touches it once it is gone: every step checks the screen's alive
// guard after each wait. The tear-down's own work runs on the context's long-lived services only.
class HomeScreenState : public ScreenState {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString status READ status NOTIFY statusChanged)
    Q_PROPERTY(velmora::HomeScreenState::Status statusCode READ statusCode NOTIFY statusChanged)
    // The power button connects (rather than disconnects) in this status.
    Q_PROPERTY(bool canConnect READ canConnect NOTIFY statusChanged)
    Q_PROPERTY(QString name READ name CONSTANT)
    Q_PROPERTY(bool foundConnected READ foundConnected NOTIFY foundConnectedChanged)
    Q_PROPERTY(bool probeSucceeded READ probeSucceeded NOTIFY probeSucceededChanged)
    Q_PROPERTY(int serverIndex READ serverIndex NOTIFY serverIndexChanged)
    // The status pill: the status with its first letter in upper case and the rest in lower case,
    // and its colour.
    Q_PROPERTY(QString statusLabel READ statusLabel NOTIFY statusChanged)
    Q_PROPERTY(velmora::HomeScreenState::Tone tone READ tone NOTIFY statusChanged)
    // The server card (see ServerCard).
    Q_PROPERTY(bool cardShown READ cardShown NOTIFY cardChanged)
    Q_PROPERTY(QString cardFlag READ cardFlag NOTIFY cardChanged)
    Q_PROPERTY(QString cardCountry READ cardCountry NOTIFY cardChanged)
    Q_PROPERTY(QString cardCity READ cardCity NOTIFY cardChanged)
    Q_PROPERTY(QString cardAddress READ cardAddress NOTIFY cardChanged)
public:
    enum class Status { Initial, Connecting, Connected, Disconnecting, Disconnected };
    Q_ENUM(Status)
    // The exact text shown for a status.
    static QString statusText(Status status);
    // Green while connected, orange while connecting, red otherwise.
    enum class Tone { Green, Orange, Red };
    Q_ENUM(Tone)

    // What the server card shows: nothing (60 high empty space) until a location is chosen; then the
    // chosen country's flag code and name, the city's name and "IP <address> : <port>". With an
    // empty catalogue, or indexes that address no entry of it, the card's placeholder texts and no
    // flag.
    struct ServerCard {
        bool shown = false;
        QString flag;
        QString country;
        QString city;
        QString address;
        friend bool operator==(const ServerCard &, const ServerCard &) = default;
    };
    static ServerCard serverCard(const Catalogue &catalogue, bool selected, int country, int city, int server,
                                 const QString &port);

    static constexpr std::chrono::seconds kSettle{1};
    static constexpr int kProbeAttempts = 11;

    explicit HomeScreenState(QObject *parent = nullptr);
    // The tear-down.
    ~HomeScreenState() override;

    QString status() const { return statusText(m_status); }
    Status statusCode() const { return m_status; }
    bool canConnect() const { return m_status == Status::Initial || m_status == Status::Disconnected; }
    QString name() const { return m_name; }
    bool foundConnected() const { return m_foundConnected; }
    bool probeSucceeded() const { return m_probeSucceeded; }
    int serverIndex() const { return m_serverIndex; }
    QString statusLabel() const;
    Tone tone() const;
    bool cardShown() const { return m_card.shown; }
    QString cardFlag() const { return m_card.flag; }
    QString cardCountry() const { return m_card.country; }
    QString cardCity() const { return m_card.city; }
    QString cardAddress() const { return m_card.address; }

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
    void cardChanged();

protected:
    // The start-up steps.
    void start() override;

private:
    struct Intent {
        bool up = false;
        quint64 id = 0;
    };
    void wantUp();
    void withdrawIntent();

    void setStatus(Status status);
    void setFoundConnected(bool value);
    void setProbeSucceeded(bool value);
    void setServerIndex(int value);
    void updateCard();
    // startVpn; `retryOf` is set on a retry after a refused start: the intent it serves.
    QCoro::Task<> startVpnAttempt(bool noProbe, bool isConn, std::optional<quint64> retryOf);
    QCoro::Task<> retryAfterSettle(bool noProbe, quint64 intent);
    // What the tear-down leaves running after the screen is gone.
    static QCoro::Task<> disconnectDetached(AppContext *app);

    Lifetime m_lifetime;
    Status m_status = Status::Initial;
    QString m_name;
    bool m_foundConnected = false;
    bool m_probeSucceeded = false;
    int m_serverIndex = 0;
    ServerCard m_card;
    Intent m_intent;
};

} // namespace velmora
