#pragma once

#include "TunnelService.h"
#include "async/Async.h"
#include "time/Clock.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

#include <chrono>
#include <optional>

namespace velmora {

class AppContext;

// The one connection of the run: it outlives every home screen, owns what the user wants of the
// tunnel and follows what the tunnel service reports. Screens only draw it.
//
// `status` (the text the home screen shows), one value of Status:
//   Initial       "Disconnected"   nothing asked for yet in this run (tunnel down, or not yet known)
//   Connecting    "connecting"     a start was requested and is being probed, or a tunnel the user
//                                  wants up was lost and is being brought back
//   Connected     "connected"      a probe got a reply, or a running tunnel was found and adopted
//   Disconnecting "disconnecting"  a stop is being prepared (or an adopted tunnel restarted to be stopped)
//   Disconnected  "disconnected"   the stop was requested, or a start could not be made
// `foundConnected` marks an adopted tunnel (found up, not started in this run); `probeSucceeded`
// marks a successful probe run.
//
// The intent: a press of the power button (or a location change, or adopting a running tunnel)
// means "I want the tunnel up"; a disconnect, a sign-out, a start that cannot be made and a probe
// run of the user's own start that fails through withdraw it. While it stands:
//   - a stage event saying the tunnel is not up (no_connection, reconnect, disconnected) or the
//     service going away turns "connected" into "connecting" at once and brings the tunnel back;
//   - a start the service refuses, and a recovery whose probe run fails, are tried again after a
//     backoff of 1, 2, 4 … 30 s (reset by a successful probe run); the service's reason is shown
//     once per intent.
// Nothing started for an intent carries on once it is withdrawn: every step checks the intent it
// serves after each wait.
class TunnelConnection : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The one connection comes from App.connection.")
    Q_PROPERTY(QString endpointPort READ endpointPort NOTIFY endpointPortChanged)
    Q_PROPERTY(QString status READ status NOTIFY statusChanged)
    Q_PROPERTY(bool wanted READ wanted NOTIFY wantedChanged)
public:
    enum class Status { Initial, Connecting, Connected, Disconnecting, Disconnected };
    Q_ENUM(Status)
    static QString statusText(Status status);

    static constexpr std::chrono::seconds kSettle{1};
    static constexpr int kProbeAttempts = 11;
    static constexpr std::chrono::seconds kMaxBackoff{30};
    // The wait before the retry that follows `failures` failed tries in a row: 1, 2, 4 … 30 s.
    static std::chrono::milliseconds backoff(int failures);

    explicit TunnelConnection(QObject *parent = nullptr);
    ~TunnelConnection() override;

    // Called by the context that holds this connection: from then on it follows the context's
    // tunnel service. Before that, every operation does nothing.
    void attach(AppContext *app);

    QString status() const { return statusText(m_status); }
    Status statusCode() const { return m_status; }
    bool wanted() const { return m_intent.up; }
    // A move to another location is under way: from its start until the new tunnel's start replaces
    // the old one, or the old one is stopped.
    bool replacing() const { return m_replacing; }
    bool foundConnected() const { return m_foundConnected; }
    bool probeSucceeded() const { return m_probeSucceeded; }
    int serverIndex() const { return m_serverIndex; }
    QString endpointPort() const { return m_port; }
    void toggleEndpointPort();
    // A retry is waiting for its time.
    bool retryPending() const { return m_retryTimer != 0; }

    // The home screen's start-up steps (getStatus, initialize and connect, none waited for) and its
    // tear-down: a connection that the user started and that has not come up yet is stopped with the
    // screen; a connected tunnel, or one being brought back after a loss, stays.
    void screenOpened();
    void screenClosed();

    // The user's start from the power button: the intent, then startVpn.
    void connectWanted();

    QCoro::Task<> initialize();
    QCoro::Task<> getStatus();
    QCoro::Task<> storeClose();
    QCoro::Task<> connect();
    QCoro::Task<> startVpn(bool noProbe, bool isConn = false);
    // With `replacing`, the tunnel is being moved to another location: the service keeps the old
    // tunnel (and its block) until the next start replaces it, so nothing leaves in the clear on
    // the way.
    QCoro::Task<> disconnect(bool isConn = false, bool replacing = false);
    QCoro::Task<> showBottomSheet();

    // Both sign-outs: withdraws the intent and stops the tunnel unless it is known to be down. When
    // this connection knows of a tunnel (its own status or the last stage the service reported), the
    // stop is requested before this returns; otherwise the service is asked for its stage first and
    // any stage but `disconnected` is stopped.
    void signOut();

signals:
    void statusChanged();
    void wantedChanged();
    void replacingChanged();
    void foundConnectedChanged();
    void probeSucceededChanged();
    void serverIndexChanged();
    void endpointPortChanged();

private:
    struct Intent {
        bool up = false;
        quint64 id = 0;
    };
    void wantUp();
    void withdrawIntent();
    bool serving(quint64 intent) const { return m_intent.up && m_intent.id == intent; }

    void setStatus(Status status);
    void setReplacing(bool value);
    void setFoundConnected(bool value);
    void setProbeSucceeded(bool value);
    void setServerIndex(int value);

    void onStageEvent(const QString &text);
    // The tunnel the user wants is not up (a stage event, the service gone): show "connecting" and
    // bring it back, unless an attempt or a retry is already on its way.
    void lost(const char *why);
    void scheduleRetry(quint64 intent);
    void cancelRetry();
    // A start that cannot be made: said in the message bar; the intent ends, nothing is retried.
    QCoro::Task<> giveUp(QString message);
    // Every stop this connection sends goes through here.
    void stopTunnel();
    // What a stop for a sign-out or a discarded screen leaves: the stored location, the stop itself.
    QCoro::Task<> stopDetached(bool forgetIndex2, bool stopRefresh);
    QCoro::Task<> signOutCheck();

    QCoro::Task<> startVpnAttempt(bool noProbe, bool isConn, std::optional<quint64> serves);

    AppContext *m_app = nullptr;
    // Kept apart from the context, which may be gone before this connection is.
    Clock *m_clock = nullptr;
    Lifetime m_lifetime;
    Status m_status = Status::Initial;
    bool m_foundConnected = false;
    bool m_probeSucceeded = false;
    int m_serverIndex = 0;
    QString m_port = QStringLiteral("443");
    Intent m_intent;
    // The tunnel of the standing intent was up once (or was adopted): a later loss is a recovery,
    // which leaving the screen does not stop and a failed probe run does not end.
    bool m_recovering = false;
    // Attempts (start and probe run) of the standing intent in progress.
    int m_attempts = 0;
    // Failed tries in a row since the last success or the user's start.
    int m_failures = 0;
    Clock::TimerId m_retryTimer = 0;
    // The service's reason for a refused start was shown for this intent.
    bool m_refusalShown = false;
    // Starts and stops sent to the service: a stage answer asked for before the last of them is stale.
    quint64 m_moves = 0;
    // Sign-outs so far: a start waiting for its turn when one comes is called off.
    quint64 m_signOuts = 0;
    // A move to another location is under way: it leaves the old tunnel with the service, for the
    // next start to replace; an attempt that ends without a start stops it.
    bool m_replacing = false;
    // The last stage the service reported (event or query) since it was last reached.
    std::optional<TunnelStage> m_lastStage;
};

} // namespace velmora
