#include "HomeScreenState.h"

#include "app/AppContext.h"
#include "controllers/HomeController.h"
#include "log/Log.h"
#include "messages/Messenger.h"
#include "storage/PersistentStore.h"
#include "storage/StoreKeys.h"
#include "time/Clock.h"
#include "tunnel/Probe.h"
#include "tunnel/TunnelConfig.h"
#include "tunnel/TunnelService.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace velmora {

namespace {

const char *boolText(bool value) {
    return value ? "true" : "false";
}
} // namespace

QString HomeScreenState::statusText(Status status) {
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

QString HomeScreenState::statusLabel() const {
    const QString text = status();
    return text.isEmpty() ? text : text.left(1).toUpper() + text.mid(1).toLower();
}

HomeScreenState::Tone HomeScreenState::tone() const {
    switch (m_status) {
    case Status::Connected:
        return Tone::Green;
    case Status::Connecting:
        return Tone::Orange;
    case Status::Initial:
    case Status::Disconnecting:
    case Status::Disconnected:
        break;
    }
    return Tone::Red;
}

HomeScreenState::ServerCard HomeScreenState::serverCard(const Catalogue &catalogue, bool selected,
                                                        int country, int city, int server,
                                                        const QString &port) {
    ServerCard card;
    if (!selected)
        return card;
    card.shown = true;
    const auto &countries = catalogue.countries;
    const bool addressed = country >= 0 && country < countries.size() && city >= 0 &&
                           city < countries[country].cities.size() && server >= 0 &&
                           server < countries[country].cities[city].servers.size();
    if (!addressed) {
        card.country = QStringLiteral("Select Server");
        card.city = QStringLiteral("Select fastest server");
        card.address = QStringLiteral("IP 0.0.0.0.0 : ") + port;
        return card;
    }
    const CatalogueCountry &entry = countries[country];
    card.flag = entry.code;
    card.country = entry.name;
    card.city = entry.cities[city].name;
    card.address =
        QStringLiteral("IP ") + entry.cities[city].servers[server].ip + QStringLiteral(" : ") + port;
    return card;
}

void HomeScreenState::updateCard() {
    if (!context())
        return;
    const HomeController &home = app().home();
    ServerCard card = serverCard(home.serverList(), home.serverSelected(), home.countryIndex(),
                                 home.cityIndex(), m_serverIndex, app().session().endpointPort());
    if (card == m_card)
        return;
    m_card = std::move(card);
    emit cardChanged();
}

HomeScreenState::HomeScreenState(QObject *parent) : ScreenState(parent) {}

HomeScreenState::~HomeScreenState() {
    m_lifetime.end();
    if (!context())
        return;
    // Leaving a connection half made would keep a tunnel nobody watches: stop it. A connected tunnel
    // stays up for the next home screen to adopt.
    if (m_status == Status::Connecting) {
        qCInfo(lcLog) << "true dispose";
        app().tunnel().stop();
        disconnectDetached(context());
    }
}

void HomeScreenState::wantUp() {
    m_intent.up = true;
    ++m_intent.id;
}

void HomeScreenState::withdrawIntent() {
    m_intent.up = false;
    ++m_intent.id;
}

void HomeScreenState::setStatus(Status status) {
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

void HomeScreenState::start() {
    QObject::connect(&app().tunnel(), &TunnelService::stageEvent, this, [](const QString &text) {
        qCInfo(lcLog).noquote() << "status changed " + tunnelStageName(tunnelStageFromEvent(text));
    });
    m_name = QString::fromLatin1(TunnelService::kTunnelName);
    HomeController *home = &app().home();
    for (auto changed : {&HomeController::serverListChanged, &HomeController::serverSelectedChanged,
                         &HomeController::countryIndexChanged, &HomeController::cityIndexChanged})
        QObject::connect(home, changed, this, &HomeScreenState::updateCard);
    QObject::connect(&app().session(), &TunnelSession::endpointPortChanged, this,
                     &HomeScreenState::updateCard);
    QObject::connect(this, &HomeScreenState::serverIndexChanged, this, &HomeScreenState::updateCard);
    updateCard();
    getStatus();
    initialize();
    connect();
}

void HomeScreenState::power() {
    if (!context())
        return;
    qCInfo(lcLog).noquote() << status();
    if (!canConnect()) {
        disconnect();
        return;
    }
    HomeController &home = app().home();
    if (!home.serverSelected()) {
        app().messenger().showToast(QStringLiteral("Connecting to closest server"));
        home.changeCountry(home.closestCountryIndex(), home.closestCityIndex());
    }
    wantUp();
    startVpn(false);
}

QCoro::Task<> HomeScreenState::initialize() {
    const AliveGuard alive = m_lifetime.guard();
    AppContext *services = context();
    const QString name = QString::fromLatin1(TunnelService::kTunnelName);
    if (!co_await services->tunnel().initialize(name, name)) {
        qCDebug(lcPrint) << "failed to initialize: the tunnel service did not initialise";
        co_return;
    }
    co_await services->clock().sleep(kSettle);
    if (!alive)
        co_return;
    getStatus();
    qCDebug(lcPrint).noquote() << "initialize success " + m_name;
}

QCoro::Task<> HomeScreenState::getStatus() {
    const AliveGuard alive = m_lifetime.guard();
    AppContext *services = context();
    qCDebug(lcPrint) << "getting stage";
    const TunnelStage stage = tunnelStageFromQuery(co_await services->tunnel().queryStage());
    if (!alive)
        co_return;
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
    if (stage != TunnelStage::connected) {
        storeClose();
        co_return;
    }

    // A tunnel is up that this screen did not start: adopt it.
    setStatus(m_status == Status::Disconnecting ? Status::Disconnecting : Status::Connected);
    setFoundConnected(true);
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

QCoro::Task<> HomeScreenState::storeClose() {
    AppContext *services = context();
    co_await services->store().open();
    // Only long-lived services from here on: the values are the shared controller's.
    services->store().write(keys::close, QString::number(services->home().closestCountryIndex()));
    services->store().write(keys::city, QString::number(services->home().closestCityIndex()));
}

QCoro::Task<> HomeScreenState::connect() {
    const AliveGuard alive = m_lifetime.guard();
    AppContext *services = context();
    HomeController &home = services->home();
    qCInfo(lcLog).noquote() << QString::fromLatin1(boolText(home.locationChanged())) + " connect check";
    if (!home.locationChanged())
        co_return;
    co_await services->store().open();
    if (!alive)
        co_return;
    const auto index = storedInt(services->store().value(keys::index));
    if (!index) {
        co_await disconnect(true);
    } else {
        const auto index2 = storedInt(services->store().value(keys::index2));
        if (*index == home.countryIndex() && index2 && *index2 == home.cityIndex())
            co_return; // the tunnel already serves the chosen location
        co_await disconnect(false);
    }
    if (!alive)
        co_return;
    co_await services->clock().sleep(kSettle);
    if (!alive)
        co_return;
    wantUp();
    startVpn(false, true);
}

QCoro::Task<> HomeScreenState::startVpn(bool noProbe, bool isConn) {
    co_await startVpnAttempt(noProbe, isConn, {});
}

QCoro::Task<> HomeScreenState::startVpnAttempt(bool noProbe, bool isConn, std::optional<quint64> retryOf) {
    const AliveGuard alive = m_lifetime.guard();
    AppContext *services = context();
    HomeController &home = services->home();
    // The intent this attempt serves: the one it retries, or the one standing when it began. A
    // restart on the way to a stop (an adopted tunnel's disconnect) serves none.
    std::optional<quint64> serves = retryOf;
    if (!serves && m_intent.up && !noProbe)
        serves = m_intent.id;
    // Gone: the screen is, or the user withdrew the intent this attempt serves.
    auto gone = [&] { return !alive || (serves && !(m_intent.up && m_intent.id == *serves)); };

    setStatus(!m_foundConnected || isConn ? Status::Connecting : Status::Disconnecting);
    co_await initialize();
    if (gone())
        co_return;

    const Catalogue &catalogue = home.serverList();
    if (catalogue.countries.isEmpty()) {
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
        qCWarning(lcLog) << "failed to start the chosen location has no server at that position";
        co_return;
    }
    const auto &servers = catalogue.countries[country].cities[city].servers;
    const int position = services->pick(int(servers.size()));
    const CatalogueServer server = servers[position];
    const QJsonValue rawServer =
        catalogue.raw.at(country)[QStringLiteral("cities")][city][QStringLiteral("servers")][position];
    qCInfo(lcLog).noquote() << "Index==" + QString::number(position);
    qCInfo(lcLog).noquote() << "Server==" +
                                   QString::fromUtf8(
                                       QJsonDocument(rawServer.toObject()).toJson(QJsonDocument::Compact));
    setServerIndex(position);

    const QString privateKey = (co_await services->store().read(keys::privateKey)).value_or(QString());
    if (gone())
        co_return;
    const QString address = services->store().value(keys::ip).value_or(QString());
    const TunnelEndpoint endpoint{server.publicKey, server.ip};
    const QString port = services->session().endpointPort();
    // Values from the backend and the store end up in a configuration a privileged service applies.
    if (const QString problem = checkTunnelConfigValues(privateKey, address, endpoint, port);
        !problem.isEmpty()) {
        qCWarning(lcLog).noquote() << "failed to start " + problem;
        co_return;
    }
    const QString configuration = composeTunnelConfig(privateKey, address, endpoint, port);

    if (!co_await services->tunnel().start(server.ip, configuration, services->settings().providerId)) {
        if (gone())
            co_return;
        qCWarning(lcLog) << "wireguard error the tunnel service refused the start";
        services->messenger().showToast(QStringLiteral("show"));
        // Retried while the intent it serves stands; this attempt ends here, so a refused start
        // never adds a probe run of its own.
        if (serves)
            retryAfterSettle(noProbe, *serves);
        co_return;
    }
    if (gone())
        co_return;

    qCInfo(lcLog) << "connecttrue";
    if (!m_foundConnected && !isConn)
        setStatus(Status::Connecting);
    if (noProbe) {
        if (!m_foundConnected && !isConn)
            setStatus(Status::Connected);
        co_return;
    }

    for (int attempt = 0; attempt < kProbeAttempts; ++attempt) {
        if (m_status == Status::Disconnected)
            co_return;
        qCInfo(lcLog) << boolText(m_probeSucceeded);
        const ProbeResult result = co_await services->pinger().probe();
        if (!alive)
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
            setStatus(Status::Connected);
            showBottomSheet();
            co_return;
        }
        if (attempt == kProbeAttempts - 1) {
            disconnect(false);
            services->session().toggleEndpointPort();
        }
    }
}

QCoro::Task<> HomeScreenState::retryAfterSettle(bool noProbe, quint64 intent) {
    const AliveGuard alive = m_lifetime.guard();
    co_await context()->clock().sleep(kSettle);
    if (alive && m_intent.up && m_intent.id == intent)
        startVpnAttempt(noProbe, false, intent);
}

QCoro::Task<> HomeScreenState::disconnect(bool isConn) {
    const AliveGuard alive = m_lifetime.guard();
    AppContext *services = context();
    withdrawIntent();
    if (m_foundConnected && !isConn) {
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
    services->tunnel().stop();
    setStatus(Status::Disconnected);
}

QCoro::Task<> HomeScreenState::disconnectDetached(AppContext *app) {
    co_await app->store().open();
    app->store().remove(keys::index);
    app->store().remove(keys::index2);
    app->home().setLocationChanged(false);
    app->tunnel().stop();
}

QCoro::Task<> HomeScreenState::showBottomSheet() {
    AppContext *services = context();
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
