#include "HomeScreenState.h"

#include "controllers/HomeController.h"
#include "log/Log.h"
#include "messages/Messenger.h"
#include "storage/PersistentStore.h"
#include "tunnel/Probe.h"
#include "tunnel/TunnelConfig.h"
#include "tunnel/TunnelService.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace velmora {

namespace {
const QString kIndex = QStringLiteral("index");
const QString kIndex2 = QStringLiteral("index2");

const char *boolText(bool value) { return value ? "true" : "false"; }
} // namespace

// --- TunnelSession ---

TunnelSession::TunnelSession(Services services, QObject *parent)
    : QObject(parent), m_services(std::move(services)) {}

void TunnelSession::toggleEndpointPort() {
    m_port = m_port == QLatin1String("443") ? QStringLiteral("3075") : QStringLiteral("443");
    emit endpointPortChanged();
}

// --- HomeScreenState ---

HomeScreenState::HomeScreenState(TunnelSession &session, QObject *parent)
    : QObject(parent), m_session(session), m_services(session.services()) {}

HomeScreenState::~HomeScreenState() {
    *m_alive = false;
    // Leaving a connection half made would keep a tunnel nobody watches: stop it. A connected tunnel
    // stays up for the next home screen to adopt.
    if (m_status.toLower() == QLatin1String("connecting")) {
        qCInfo(lcLog) << "true dispose";
        m_services.tunnel->stop();
        disconnectDetached(m_services);
    }
}

void HomeScreenState::setStatus(const QString &status) {
    if (m_status == status)
        return;
    m_status = status;
    emit statusChanged();
}

void HomeScreenState::setFoundConnected(bool value) {
    if (m_foundConnected == value)
        return;
    m_foundConnected = value;
    emit foundConnectedChanged();
}

void HomeScreenState::setProbeSucceeded(bool value) {
    if (m_probeSucceeded == value)
        return;
    m_probeSucceeded = value;
    emit probeSucceededChanged();
}

void HomeScreenState::setServerIndex(int value) {
    if (m_serverIndex == value)
        return;
    m_serverIndex = value;
    emit serverIndexChanged();
}

void HomeScreenState::startUp() {
    QObject::connect(m_services.tunnel, &TunnelService::stageEvent, this, [](const QString &text) {
        qCInfo(lcLog).noquote() << "status changed " + tunnelStageName(tunnelStageFromEvent(text));
    });
    m_name = QString::fromLatin1(TunnelService::kTunnelName);
    getStatus();
    initialize();
    connect();
}

void HomeScreenState::power() {
    qCInfo(lcLog).noquote() << m_status;
    if (m_status.toLower() != QLatin1String("disconnected")) {
        disconnect();
        return;
    }
    HomeController &home = *m_services.home;
    if (!home.serverSelected()) {
        m_services.messenger->showToast(QStringLiteral("Connecting to closest server"));
        home.changeCountry(home.closestCountryIndex(), home.closestCityIndex());
    }
    startVpn(false);
}

QCoro::Task<> HomeScreenState::initialize() {
    auto alive = m_alive;
    const TunnelSession::Services services = m_services;
    const QString name = QString::fromLatin1(TunnelService::kTunnelName);
    if (!co_await services.tunnel->initialize(name, name)) {
        qCDebug(lcPrint) << "failed to initialize: the tunnel service did not initialise";
        co_return;
    }
    co_await services.clock->sleep(kSettle);
    if (!*alive)
        co_return;
    getStatus();
    qCDebug(lcPrint).noquote() << "initialize success " + m_name;
}

QCoro::Task<> HomeScreenState::getStatus() {
    auto alive = m_alive;
    const TunnelSession::Services services = m_services;
    qCDebug(lcPrint) << "getting stage";
    const TunnelStage stage = tunnelStageFromQuery(co_await services.tunnel->queryStage());
    if (!*alive)
        co_return;
    HomeController &home = *services.home;

    if (home.locationChanged()) {
        co_await services.store->open();
        if (!*alive)
            co_return;
        const auto index = storedInt(services.store->value(kIndex));
        if (index && *index == home.countryIndex() && stage == TunnelStage::connected)
            setStatus(m_status == QLatin1String("connecting") ? QStringLiteral("connecting")
                                                               : QStringLiteral("connected"));
        co_return;
    }
    if (stage != TunnelStage::connected) {
        storeClose();
        co_return;
    }

    // A tunnel is up that this screen did not start: adopt it.
    setStatus(m_status == QLatin1String("disconnecting") ? QStringLiteral("disconnecting")
                                                         : QStringLiteral("connected"));
    setFoundConnected(true);
    co_await services.store->open();
    if (!*alive)
        co_return;
    const auto country = storedInt(services.store->value(kIndex));
    const auto city = storedInt(services.store->value(kIndex2));
    if (!country || !city)
        co_return;
    home.setCountryIndex(*country);
    home.setCityIndex(*city);
    home.setServerSelected(true);
    co_await services.clock->sleep(kSettle);
    if (!*alive)
        co_return;
    home.startTimer();
    if (const auto close = storedInt(services.store->value(QStringLiteral("close"))))
        home.setClosestCountryIndex(*close);
}

QCoro::Task<> HomeScreenState::storeClose() {
    const TunnelSession::Services services = m_services;
    co_await services.store->open();
    // Only long-lived services from here on: the values are the shared controller's.
    services.store->write(QStringLiteral("close"), QString::number(services.home->closestCountryIndex()));
    services.store->write(QStringLiteral("city"), QString::number(services.home->closestCityIndex()));
}

QCoro::Task<> HomeScreenState::connect() {
    auto alive = m_alive;
    const TunnelSession::Services services = m_services;
    HomeController &home = *services.home;
    qCInfo(lcLog).noquote() << QString::fromLatin1(boolText(home.locationChanged())) + " connect check";
    if (!home.locationChanged())
        co_return;
    co_await services.store->open();
    if (!*alive)
        co_return;
    const auto index = storedInt(services.store->value(kIndex));
    if (!index) {
        co_await disconnect(true);
    } else {
        const auto index2 = storedInt(services.store->value(kIndex2));
        if (*index == home.countryIndex() && index2 && *index2 == home.cityIndex())
            co_return; // the tunnel already serves the chosen location
        co_await disconnect(false);
    }
    if (!*alive)
        co_return;
    co_await services.clock->sleep(kSettle);
    if (!*alive)
        co_return;
    startVpn(false, true);
}

QCoro::Task<> HomeScreenState::startVpn(bool noProbe, bool isConn) { co_await startVpnAttempt(noProbe, isConn, {}); }

QCoro::Task<> HomeScreenState::startVpnAttempt(bool noProbe, bool isConn, std::optional<quint64> retryOf) {
    auto alive = m_alive;
    const TunnelSession::Services services = m_services;
    HomeController &home = *services.home;
    const quint64 disconnectsAtStart = retryOf.value_or(m_disconnects);
    // A retry gives up as soon as the user has disconnected since the first try.
    auto gone = [&] { return !*alive || (retryOf && m_disconnects != *retryOf); };

    setStatus(!m_foundConnected || isConn ? QStringLiteral("connecting") : QStringLiteral("disconnecting"));
    co_await initialize();
    if (gone())
        co_return;

    const Catalogue &catalogue = home.serverList();
    if (catalogue.countries.isEmpty()) {
        services.messenger->showCustomSnackBar(QStringLiteral("Please Select Server"));
        co_return;
    }
    co_await services.store->open();
    if (gone())
        co_return;
    const int country = home.countryIndex();
    const int city = home.cityIndex();
    services.store->write(kIndex, QString::number(country));
    services.store->write(kIndex2, QString::number(city));

    if (country < 0 || country >= catalogue.countries.size() || city < 0 ||
        city >= catalogue.countries[country].cities.size() ||
        catalogue.countries[country].cities[city].servers.isEmpty()) {
        qCWarning(lcLog) << "failed to start the chosen location has no server at that position";
        co_return;
    }
    const auto &servers = catalogue.countries[country].cities[city].servers;
    const int position = services.pick(int(servers.size()));
    const CatalogueServer server = servers[position];
    const QJsonValue rawServer =
        catalogue.raw.at(country)[QStringLiteral("cities")][city][QStringLiteral("servers")][position];
    qCInfo(lcLog).noquote() << "Index==" + QString::number(position);
    qCInfo(lcLog).noquote() << "Server==" +
                                   QString::fromUtf8(QJsonDocument(rawServer.toObject()).toJson(QJsonDocument::Compact));
    setServerIndex(position);

    const QString privateKey = (co_await services.store->read(QStringLiteral("private"))).value_or(QString());
    if (gone())
        co_return;
    const QString address = services.store->value(QStringLiteral("ip")).value_or(QString());
    const TunnelEndpoint endpoint{server.publicKey, server.ip};
    const QString port = m_session.endpointPort();
    // Values from the backend and the store end up in a configuration a privileged service applies.
    if (const QString problem = checkTunnelConfigValues(privateKey, address, endpoint, port); !problem.isEmpty()) {
        qCWarning(lcLog).noquote() << "failed to start " + problem;
        co_return;
    }
    const QString configuration = composeTunnelConfig(privateKey, address, endpoint, port);

    if (!co_await services.tunnel->start(server.ip, configuration, services.providerId)) {
        if (gone())
            co_return;
        qCWarning(lcLog) << "wireguard error the tunnel service refused the start";
        services.messenger->showToast(QStringLiteral("show"));
        // Retry beside this call, but never against the user's wish or for a screen that is gone.
        [](HomeScreenState *self, std::shared_ptr<bool> alive, Clock *clock, bool noProbe,
           quint64 disconnects) -> QCoro::Task<> {
            co_await clock->sleep(kSettle);
            if (*alive && self->m_disconnects == disconnects)
                self->startVpnAttempt(noProbe, false, disconnects);
        }(this, alive, services.clock, noProbe, disconnectsAtStart);
    }
    if (gone())
        co_return;

    qCInfo(lcLog) << "connecttrue";
    if (!m_foundConnected && !isConn)
        setStatus(QStringLiteral("connecting"));
    if (noProbe) {
        if (!m_foundConnected && !isConn)
            setStatus(QStringLiteral("connected"));
        co_return;
    }

    for (int attempt = 0; attempt < kProbeAttempts; ++attempt) {
        if (m_status == QLatin1String("disconnected"))
            co_return;
        qCInfo(lcLog) << boolText(m_probeSucceeded);
        const ProbeResult result = co_await services.pinger->probe();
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
            setProbeSucceeded(true);
            setStatus(QStringLiteral("connected"));
            showBottomSheet();
            co_return;
        }
        if (attempt == kProbeAttempts - 1) {
            disconnect(false);
            m_session.toggleEndpointPort();
        }
    }
}

QCoro::Task<> HomeScreenState::disconnect(bool isConn) {
    auto alive = m_alive;
    const TunnelSession::Services services = m_services;
    ++m_disconnects;
    if (m_foundConnected && !isConn) {
        // An adopted tunnel is started once more with a fresh configuration, then stopped.
        qCInfo(lcLog) << "true";
        co_await startVpn(true);
        if (!*alive)
            co_return;
        co_await services.clock->sleep(kSettle);
        if (!*alive)
            co_return;
    }
    setStatus(QStringLiteral("disconnecting"));
    setFoundConnected(false);
    setProbeSucceeded(false);
    co_await services.store->open();
    if (!*alive)
        co_return;
    services.store->remove(kIndex);
    services.store->remove(kIndex2);
    services.home->setLocationChanged(false);
    services.tunnel->stop();
    setStatus(QStringLiteral("disconnected"));
}

QCoro::Task<> HomeScreenState::disconnectDetached(TunnelSession::Services services) {
    co_await services.store->open();
    services.store->remove(kIndex);
    services.store->remove(kIndex2);
    services.home->setLocationChanged(false);
    services.tunnel->stop();
}

QCoro::Task<> HomeScreenState::showBottomSheet() {
    const TunnelSession::Services services = m_services;
    co_await services.store->open();
    const auto review = services.store->value(QStringLiteral("review"));
    qCInfo(lcLog).noquote() << review.value_or(QStringLiteral("null"));
    if (!review) {
        services.store->write(QStringLiteral("review"), QStringLiteral("0"));
        co_return;
    }
    const auto n = storedInt(review);
    if (!n) {
        qCWarning(lcLog) << "the review counter is not a number; left as it is";
        co_return;
    }
    const QString next = QString::number(*n + 1);
    qCInfo(lcLog).noquote() << next;
    services.store->write(QStringLiteral("review"), next);
    if (*n == 30)
        services.messenger->showReviewDialog();
}

} // namespace velmora
