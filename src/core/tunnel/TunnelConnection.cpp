#include "TunnelConnection.h"

#include "Probe.h"
#include "TunnelConfig.h"
#include "app/AppContext.h"
#include "controllers/HomeController.h"
#include "log/Log.h"
#include "messages/Messenger.h"
#include "storage/PersistentStore.h"
#include "storage/StoreKeys.h"
#include "utils/BackendProtocol.h"

#include <QScopeGuard>

namespace velmora {

namespace {

const char *boolText(bool value) {
    return value ? "true" : "false";
}

// The user can do something about each of these; none quotes a value (one is a private key).
const QString kNoLocation =
    QStringLiteral("The chosen location is no longer offered. Please choose another server.");
const QString kNoKeys = QStringLiteral("This device has no tunnel keys yet. Please sign in again.");

QString refusedConfiguration(const QString &problem) {
    return QStringLiteral("This server cannot be used (%1). Please choose another server.").arg(problem);
}

} // namespace

QString TunnelConnection::statusText(Status status) {
    switch (status) {
    case Status::Initial:
        return QStringLiteral("Disconnected");
    case Status::Connecting:
        return QStringLiteral("connecting");
    case Status::Connected:
        return QStringLiteral("connected");
    case Status::Disconnecting:
        return QStringLiteral("disconnecting");
    case Status::Disconnected:
        return QStringLiteral("disconnected");
    }
    return QStringLiteral("Disconnected");
}

std::chrono::milliseconds TunnelConnection::backoff(int failures) {
    const std::chrono::seconds wait{failures >= 5 ? kMaxBackoff.count() : (1LL << qMax(failures, 0))};
    return std::min<std::chrono::milliseconds>(wait, kMaxBackoff);
}

TunnelConnection::TunnelConnection(QObject *parent) : QObject(parent) {}

TunnelConnection::~TunnelConnection() {
    m_lifetime.end();
    cancelRetry();
}

void TunnelConnection::attach(AppContext *app) {
    if (m_app || !app)
        return;
    m_app = app;
    m_clock = &app->clock();
    TunnelService *tunnel = &app->tunnel();
    QObject::connect(tunnel, &TunnelService::stageEvent, this, &TunnelConnection::onStageEvent);
    QObject::connect(tunnel, &TunnelService::serviceLost, this, [this] {
        m_lastStage.reset();
        lost("the tunnel service went away");
    });
    QObject::connect(tunnel, &TunnelService::serviceReached, this, [this] {
        // The service is back: a recovery waiting for its time need not wait any longer.
        if (m_intent.up && m_retryTimer != 0 && m_attempts == 0) {
            const quint64 intent = m_intent.id;
            cancelRetry();
            startVpnAttempt(false, false, intent);
        }
    });
}

void TunnelConnection::toggleEndpointPort() {
    m_port = m_port == QLatin1String("443") ? QStringLiteral("3075") : QStringLiteral("443");
    emit endpointPortChanged();
}

void TunnelConnection::wantUp() {
    cancelRetry();
    const bool was = m_intent.up;
    m_intent.up = true;
    ++m_intent.id;
    m_recovering = false;
    m_failures = 0;
    m_refusalShown = false;
    if (!was)
        emit wantedChanged();
}

void TunnelConnection::withdrawIntent() {
    cancelRetry();
    const bool was = m_intent.up;
    m_intent.up = false;
    ++m_intent.id;
    m_recovering = false;
    if (was)
        emit wantedChanged();
}

void TunnelConnection::cancelRetry() {
    if (m_retryTimer != 0 && m_clock)
        m_clock->cancel(m_retryTimer);
    m_retryTimer = 0;
}

void TunnelConnection::scheduleRetry(quint64 intent) {
    if (!serving(intent) || m_retryTimer != 0)
        return;
    const auto wait = backoff(m_failures++);
    qCInfo(lcLog).noquote() << QStringLiteral("trying again in %1 ms").arg(wait.count());
    m_retryTimer = m_clock->startTimer(wait, false, [this, intent, alive = m_lifetime.guard()] {
        if (!alive)
            return;
        m_retryTimer = 0;
        if (serving(intent))
            startVpnAttempt(false, false, intent);
    });
}

void TunnelConnection::setStatus(Status status) {
    if (m_status == status)
        return;
    m_status = status;
    emit statusChanged();
}

void TunnelConnection::setReplacing(bool value) {
    if (m_replacing == value)
        return;
    m_replacing = value;
    emit replacingChanged();
}

void TunnelConnection::setFoundConnected(bool value) {
    if (m_foundConnected == value)
        return;
    m_foundConnected = value;
    emit foundConnectedChanged();
}

void TunnelConnection::setProbeSucceeded(bool value) {
    if (m_probeSucceeded == value)
        return;
    m_probeSucceeded = value;
    emit probeSucceededChanged();
}

void TunnelConnection::setServerIndex(int value) {
    if (m_serverIndex == value)
        return;
    m_serverIndex = value;
    emit serverIndexChanged();
}

void TunnelConnection::onStageEvent(const QString &text) {
    const TunnelStage stage = tunnelStageFromEvent(text);
    qCInfo(lcLog).noquote() << "status changed " + tunnelStageName(stage);
    m_lastStage = stage;
    switch (stage) {
    case TunnelStage::noConnection:
    case TunnelStage::reconnect:
    case TunnelStage::disconnected:
        lost("the tunnel service reports the tunnel down");
        break;
    default:
        break;
    }
}

void TunnelConnection::lost(const char *why) {
    // Stages reported while an attempt runs are its own steps; the attempt's outcome decides.
    if (!m_intent.up || m_attempts > 0 || m_retryTimer != 0)
        return;
    qCInfo(lcLog) << why << "; bringing the tunnel back";
    m_recovering = true;
    // From here on it is a tunnel of this run, started afresh and stopped like one.
    setFoundConnected(false);
    setProbeSucceeded(false);
    setStatus(Status::Connecting);
    scheduleRetry(m_intent.id);
}

void TunnelConnection::screenOpened() {
    if (!m_app)
        return;
    getStatus();
    initialize();
    connect();
}

void TunnelConnection::screenClosed() {
    if (!m_app)
        return;
    // A connection half made by the user's own start would go on unwatched by any screen: stop it.
    // One being brought back after a loss goes on: the user has not asked for a stop.
    if (m_status != Status::Connecting || m_recovering)
        return;
    qCInfo(lcLog) << "true dispose";
    withdrawIntent();
    setStatus(Status::Disconnected);
    setFoundConnected(false);
    setProbeSucceeded(false);
    stopTunnel();
    stopDetached(true, false);
}

void TunnelConnection::connectWanted() {
    if (!m_app)
        return;
    wantUp();
    startVpn(false);
}

QCoro::Task<> TunnelConnection::initialize() {
    if (!m_app)
        co_return;
    const AliveGuard alive = m_lifetime.guard();
    const QString name = QString::fromLatin1(TunnelService::kTunnelName);
    if (!co_await m_app->tunnel().initialize(name, name)) {
        qCDebug(lcPrint) << "failed to initialize: the tunnel service did not initialise";
        co_return;
    }
    if (!alive)
        co_return;
    co_await m_app->clock().sleep(kSettle);
    if (!alive)
        co_return;
    getStatus();
    qCDebug(lcPrint).noquote() << "initialize success " + name;
}

QCoro::Task<> TunnelConnection::getStatus() {
    if (!m_app)
        co_return;
    const AliveGuard alive = m_lifetime.guard();
    AppContext *services = m_app;
    qCDebug(lcPrint) << "getting stage";
    const quint64 moves = m_moves;
    const TunnelStage stage = tunnelStageFromQuery(co_await services->tunnel().queryStage());
    if (!alive)
        co_return;
    // A start or stop was sent while the question was out: the answer describes a tunnel that is
    // no more (adopting it would bring back one the user just stopped). The service's events say
    // what followed.
    if (moves != m_moves)
        co_return;
    m_lastStage = stage;
    HomeController &home = services->home();

    if (home.locationChanged()) {
        co_await services->store().open();
        if (!alive)
            co_return;
        const auto index = storedInt(services->store().value(keys::index));
        if (index && *index == home.countryIndex() && stage == TunnelStage::connected)
            setStatus(m_status == Status::Connecting ? Status::Connecting : Status::Connected);
        co_return;
    }
    if (m_intent.up) {
        // Our own tunnel: what the service says about it is followed like its events.
        if (stage != TunnelStage::connected && m_status == Status::Connected)
            lost("the tunnel service reports the tunnel down");
        co_return;
    }
    if (stage != TunnelStage::connected) {
        storeClose();
        co_return;
    }
    // On its way down (an adopted tunnel restarted to be stopped): nothing to adopt.
    if (m_status == Status::Disconnecting)
        co_return;

    // A tunnel is up that this run did not start: adopt it, and with it the wish to have it up.
    setStatus(Status::Connected);
    setFoundConnected(true);
    wantUp();
    m_recovering = true;
    co_await services->store().open();
    if (!alive)
        co_return;
    const auto country = storedInt(services->store().value(keys::index));
    const auto city = storedInt(services->store().value(keys::index2));
    if (!country || !city)
        co_return;
    home.setCountryIndex(*country);
    home.setCityIndex(*city);
    home.setServerSelected(true);
    co_await services->clock().sleep(kSettle);
    if (!alive)
        co_return;
    home.startTimer();
    if (const auto close = storedInt(services->store().value(keys::close)))
        home.setClosestCountryIndex(*close);
}

void TunnelConnection::stopTunnel() {
    ++m_moves;
    m_app->tunnel().stop();
}

QCoro::Task<> TunnelConnection::storeClose() {
    if (!m_app)
        co_return;
    AppContext *services = m_app;
    co_await services->store().open();
    services->store().write(keys::close, QString::number(services->home().closestCountryIndex()));
    services->store().write(keys::city, QString::number(services->home().closestCityIndex()));
}

QCoro::Task<> TunnelConnection::connect() {
    if (!m_app)
        co_return;
    const AliveGuard alive = m_lifetime.guard();
    AppContext *services = m_app;
    HomeController &home = services->home();
    qCInfo(lcLog).noquote() << QString::fromLatin1(boolText(home.locationChanged())) + " connect check";
    if (!home.locationChanged())
        co_return;
    // A sign-out on the way calls the start off: nothing may come up for an account that left.
    const quint64 signOuts = m_signOuts;
    const auto calledOff = [&] { return !alive || m_signOuts != signOuts; };
    co_await services->store().open();
    if (calledOff())
        co_return;
    const auto index = storedInt(services->store().value(keys::index));
    if (!index) {
        co_await disconnect(true);
    } else {
        const auto index2 = storedInt(services->store().value(keys::index2));
        if (*index == home.countryIndex() && index2 && *index2 == home.cityIndex())
            co_return; // the tunnel already serves the chosen location
        co_await disconnect(false, true);
    }
    if (calledOff())
        co_return;
    co_await services->clock().sleep(kSettle);
    if (calledOff())
        co_return;
    wantUp();
    startVpn(false, true);
}

QCoro::Task<> TunnelConnection::startVpn(bool noProbe, bool isConn) {
    if (!m_app)
        co_return;
    // The intent this start serves: the one standing when it began. A restart on the way to a stop
    // (an adopted tunnel's disconnect) serves none.
    std::optional<quint64> serves;
    if (m_intent.up && !noProbe)
        serves = m_intent.id;
    co_await startVpnAttempt(noProbe, isConn, serves);
}

QCoro::Task<> TunnelConnection::giveUp(QString message) {
    const AliveGuard alive = m_lifetime.guard();
    AppContext *services = m_app;
    qCWarning(lcLog).noquote() << "failed to start " + message;
    services->messenger().showCustomSnackBar(message);
    const bool wasRecovering = m_recovering;
    withdrawIntent();
    setStatus(Status::Disconnected);
    setFoundConnected(false);
    setProbeSucceeded(false);
    // A tunnel that was up for this intent (or left for a move) is stopped, block included: nothing
    // will bring it back.
    if (wasRecovering || m_replacing)
        stopTunnel();
    setReplacing(false);
    co_await services->store().open();
    if (!alive)
        co_return;
    services->store().remove(keys::index);
    services->store().remove(keys::index2);
    services->home().setLocationChanged(false);
}

QCoro::Task<> TunnelConnection::startVpnAttempt(bool noProbe, bool isConn, std::optional<quint64> serves) {
    const AliveGuard alive = m_lifetime.guard();
    AppContext *services = m_app;
    HomeController &home = services->home();
    // Gone: this connection is, or the user withdrew the intent this attempt serves.
    auto gone = [&] { return !alive || (serves && !serving(*serves)); };
    if (serves)
        ++m_attempts;
    const auto done = qScopeGuard([&] {
        if (alive && serves)
            --m_attempts;
    });

    setStatus(!m_foundConnected || isConn ? Status::Connecting : Status::Disconnecting);
    co_await initialize();
    if (gone())
        co_return;

    const Catalogue &catalogue = home.serverList();
    if (catalogue.countries.isEmpty()) {
        if (serves)
            co_await giveUp(QStringLiteral("Please Select Server"));
        else
            services->messenger().showCustomSnackBar(QStringLiteral("Please Select Server"));
        co_return;
    }
    co_await services->store().open();
    if (gone())
        co_return;
    const int country = home.countryIndex();
    const int city = home.cityIndex();
    services->store().write(keys::index, QString::number(country));
    services->store().write(keys::index2, QString::number(city));

    if (country < 0 || country >= catalogue.countries.size() || city < 0 ||
        city >= catalogue.countries[country].cities.size() ||
        catalogue.countries[country].cities[city].servers.isEmpty()) {
        if (serves)
            co_await giveUp(kNoLocation);
        else
            qCWarning(lcLog) << "failed to start the chosen location has no server at that position";
        co_return;
    }
    const auto &servers = catalogue.countries[country].cities[city].servers;
    const int position = qBound(0, services->pick(int(servers.size())), int(servers.size()) - 1);
    const CatalogueServer server = servers[position];
    qCInfo(lcLog).noquote() << "Index==" + QString::number(position);
    qCInfo(lcLog).noquote() << "Server==" + serverEntryText(catalogue, country, city, position);
    setServerIndex(position);

    const QString privateKey = (co_await services->store().read(keys::privateKey)).value_or(QString());
    if (gone())
        co_return;
    const QString address = services->store().value(keys::ip).value_or(QString());
    const TunnelEndpoint endpoint{server.publicKey, server.ip};
    // Values from the backend and the store end up in a configuration a privileged service applies.
    QString problem;
    if (privateKey.isEmpty() || address.isEmpty())
        problem = kNoKeys;
    else if (const QString refused = checkTunnelConfigValues(privateKey, address, endpoint, m_port);
             !refused.isEmpty())
        problem = refusedConfiguration(refused);
    if (!problem.isEmpty()) {
        if (serves)
            co_await giveUp(problem);
        else
            qCWarning(lcLog).noquote() << "failed to start " + problem;
        co_return;
    }
    const QString configuration = composeTunnelConfig(privateKey, address, endpoint, m_port);

    setReplacing(false); // this start replaces whatever tunnel the service runs
    ++m_moves;
    const bool started =
        co_await services->tunnel().start(server.ip, configuration, services->settings().providerId);
    if (gone())
        co_return;
    if (!started) {
        const QString reason = services->tunnel().startError();
        qCWarning(lcLog).noquote() << "wireguard error " + reason;
        // Said once per intent; the tries after it say nothing new.
        if (!serves || !m_refusalShown)
            services->messenger().showCustomSnackBar(reason);
        if (serves) {
            m_refusalShown = true;
            scheduleRetry(*serves);
        }
        co_return;
    }

    qCInfo(lcLog) << "connecttrue";
    if (!m_foundConnected && !isConn)
        setStatus(Status::Connecting);
    if (noProbe) {
        if (!m_foundConnected && !isConn)
            setStatus(Status::Connected);
        co_return;
    }

    for (int attempt = 0; attempt < kProbeAttempts; ++attempt) {
        if (m_status == Status::Disconnected || gone())
            co_return;
        qCInfo(lcLog) << boolText(m_probeSucceeded);
        const ProbeResult result = co_await services->pinger().probe();
        if (gone())
            co_return;
        if (!result.summary)
            continue;
        if (result.summary->errors.isEmpty()) {
            qCInfo(lcLog).noquote() << QStringLiteral("got true  %1 or %2")
                                           .arg(QLatin1String(boolText(m_foundConnected)),
                                                QLatin1String(boolText(isConn)));
            if (m_foundConnected && !isConn)
                co_return;
            qCInfo(lcLog) << "connect true";
            // Only the user's own connections count towards the review question, not a tunnel
            // brought back after a loss.
            const bool recovered = m_recovering;
            m_failures = 0;
            m_recovering = true;
            setProbeSucceeded(true);
            setStatus(Status::Connected);
            if (!recovered)
                showBottomSheet();
            co_return;
        }
        if (attempt == kProbeAttempts - 1) {
            toggleEndpointPort();
            if (serves && m_recovering) {
                // Bringing back a tunnel the user still wants: the other port, after the backoff.
                scheduleRetry(*serves);
            } else {
                disconnect(false);
            }
        }
    }
}

QCoro::Task<> TunnelConnection::disconnect(bool isConn, bool replacing) {
    if (!m_app)
        co_return;
    const AliveGuard alive = m_lifetime.guard();
    AppContext *services = m_app;
    withdrawIntent();
    // A move is one from here on: the window's steps down are the way to the new location.
    if (replacing)
        setReplacing(true);
    if (m_foundConnected && !isConn && !replacing) {
        // An adopted tunnel is started once more with a fresh configuration, then stopped.
        qCInfo(lcLog) << "true";
        co_await startVpn(true);
        if (!alive)
            co_return;
        co_await services->clock().sleep(kSettle);
        if (!alive)
            co_return;
    }
    setStatus(Status::Disconnecting);
    setFoundConnected(false);
    setProbeSucceeded(false);
    co_await services->store().open();
    if (!alive)
        co_return;
    services->store().remove(keys::index);
    services->store().remove(keys::index2);
    services->home().setLocationChanged(false);
    // A move set its mark at its first step; a sign-out or a start since then has ended it.
    if (!replacing) {
        setReplacing(false);
        stopTunnel();
    }
    setStatus(Status::Disconnected);
}

QCoro::Task<> TunnelConnection::stopDetached(bool forgetIndex2, bool stopRefresh) {
    AppContext *services = m_app;
    const AliveGuard alive = m_lifetime.guard();
    co_await services->store().open();
    if (!alive)
        co_return;
    services->store().remove(keys::index);
    if (forgetIndex2) {
        services->store().remove(keys::index2);
        services->home().setLocationChanged(false);
    }
    if (stopRefresh)
        services->home().stopTimer();
}

void TunnelConnection::signOut() {
    if (!m_app)
        return;
    ++m_signOuts;
    const bool ours =
        m_intent.up || m_replacing || (m_status != Status::Initial && m_status != Status::Disconnected);
    withdrawIntent();
    const bool reportedUp = m_lastStage && *m_lastStage != TunnelStage::disconnected;
    if (ours || reportedUp) {
        qCDebug(lcPrint) << "signing out: stopping the tunnel";
        setReplacing(false);
        setStatus(Status::Disconnected);
        setFoundConnected(false);
        setProbeSucceeded(false);
        stopTunnel();
        stopDetached(false, true);
        return;
    }
    signOutCheck();
}

QCoro::Task<> TunnelConnection::signOutCheck() {
    const AliveGuard alive = m_lifetime.guard();
    AppContext *services = m_app;
    qCDebug(lcPrint) << "getting stage";
    const auto text = co_await services->tunnel().queryStage();
    if (!alive)
        co_return;
    if (!text)
        qCWarning(lcLog) << "the tunnel service did not report its stage";
    const TunnelStage stage = tunnelStageFromQuery(text);
    qCDebug(lcPrint).noquote() << "stage: " + tunnelStageName(stage);
    // Any stage but disconnected may hold the block (connecting, reconnect, no_connection …): a
    // signed-out user must not be left behind it with no control to lift it.
    if (stage == TunnelStage::disconnected)
        co_return;
    stopTunnel();
    co_await stopDetached(false, true);
}

QCoro::Task<> TunnelConnection::showBottomSheet() {
    if (!m_app)
        co_return;
    AppContext *services = m_app;
    co_await services->store().open();
    const auto review = services->store().value(keys::review);
    qCInfo(lcLog).noquote() << review.value_or(QStringLiteral("null"));
    if (!review) {
        services->store().write(keys::review, QStringLiteral("0"));
        co_return;
    }
    const auto n = storedInt(review);
    if (!n) {
        qCWarning(lcLog) << "the review counter is not a number; left as it is";
        co_return;
    }
    const QString next = QString::number(*n + 1);
    qCInfo(lcLog).noquote() << next;
    services->store().write(keys::review, next);
    if (*n == 30)
        services->messenger().showReviewDialog();
}

} // namespace velmora
