/*
 * Presents the shared tunnel connection and the chosen location to the view, holding little state
 * besides the last card drawn. Status getters read through to the connection and fall back to
 * neutral values while there is no context. Signals of the connection and the home controller are
 * passed on or lead to updateCard(), which announces a new card only when it differs. start()
 * makes these links before it reports the screen as opened, and the destructor cuts the
 * connection's links before it reports the screen as closed.
 */
#include "HomeScreenState.h"

#include "app/AppContext.h"
#include "controllers/HomeController.h"
#include "log/Log.h"
#include "messages/Messenger.h"
#include "navigation/Screens.h"
#include "tunnel/TunnelService.h"

namespace velmora {

QString HomeScreenState::statusLabel() const {
    const QString text = status();
    return text.isEmpty() ? text : text.left(1).toUpper() + text.mid(1).toLower();
}

HomeScreenState::Tone HomeScreenState::tone() const {
    // Every status is listed and there is no default, so a compiler that warns about unhandled
    // enum values points here when one is added.
    switch (statusCode()) {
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
    // The order matters: each index is checked before the next test uses it to reach a list. With
    // two countries, country 2 stops at the size check and no cities are read; -1 stops even
    // earlier.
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

TunnelConnection *HomeScreenState::connection() const {
    return context() ? &app().connection() : nullptr;
}

// Without a context this is Initial, so the pill is red and canConnect() is true, while power()
// still does nothing.
HomeScreenState::Status HomeScreenState::statusCode() const {
    return connection() ? connection()->statusCode() : Status::Initial;
}

bool HomeScreenState::canConnect() const {
    const Status status = statusCode();
    return status == Status::Initial || status == Status::Disconnected;
}

bool HomeScreenState::foundConnected() const {
    return connection() && connection()->foundConnected();
}

bool HomeScreenState::probeSucceeded() const {
    return connection() && connection()->probeSucceeded();
}

int HomeScreenState::serverIndex() const {
    return connection() ? connection()->serverIndex() : 0;
}

void HomeScreenState::updateCard() {
    if (!context())
        return;
    const HomeController &home = app().home();
    ServerCard card = serverCard(home.serverList(), home.serverSelected(), home.countryIndex(),
                                 home.cityIndex(), serverIndex(), connection()->endpointPort());
    if (card == m_card)
        return;
    m_card = std::move(card);
    emit cardChanged();
}

HomeScreenState::HomeScreenState(QObject *parent) : ScreenState(parent) {}

HomeScreenState::~HomeScreenState() {
    // Only a started screen opened the connection's steps; it alone closes them.
    if (m_name.isEmpty() || !context())
        return;
    // A screen being destroyed draws nothing more.
    QObject::disconnect(&app().connection(), nullptr, this, nullptr);
    app().connection().screenClosed();
}

void HomeScreenState::start() {
    m_name = QString::fromLatin1(TunnelService::kTunnelName);
    TunnelConnection *tunnel = &app().connection();
    QObject::connect(tunnel, &TunnelConnection::statusChanged, this, &HomeScreenState::statusChanged);
    QObject::connect(tunnel, &TunnelConnection::foundConnectedChanged, this,
                     &HomeScreenState::foundConnectedChanged);
    QObject::connect(tunnel, &TunnelConnection::probeSucceededChanged, this,
                     &HomeScreenState::probeSucceededChanged);
    QObject::connect(tunnel, &TunnelConnection::serverIndexChanged, this,
                     &HomeScreenState::serverIndexChanged);
    HomeController *home = &app().home();
    // The four signals share one member pointer type, which is what lets them sit in one list; a
    // signal with other parameters needs its own connect.
    for (auto changed : {&HomeController::serverListChanged, &HomeController::serverSelectedChanged,
                         &HomeController::countryIndexChanged, &HomeController::cityIndexChanged})
        QObject::connect(home, changed, this, &HomeScreenState::updateCard);
    QObject::connect(tunnel, &TunnelConnection::endpointPortChanged, this, &HomeScreenState::updateCard);
    // Second link for the same signal: the first only forwards the index, this one rebuilds the
    // card, whose address depends on it.
    QObject::connect(tunnel, &TunnelConnection::serverIndexChanged, this, &HomeScreenState::updateCard);
    updateCard();
    // A screen opened on a connection that is already under way draws it as it is.
    emit statusChanged();
    // Comes last, so that whatever the opening steps change already reaches the view through the
    // links above.
    tunnel->screenOpened();
}

void HomeScreenState::chooseServer() {
    if (!context())
        return;
    // indexOf() gives -1 when the screen is no tab, and the selection then stays as it is.
    const qsizetype tab = tabScreens().indexOf(Screen::SelectCountryScreen);
    if (tab >= 0)
        app().home().setTabIndex(int(tab));
}

void HomeScreenState::power() {
    if (!context())
        return;
    qCInfo(lcLog).noquote() << status();
    // Connecting and Disconnecting land here as well as Connected, so a press during an attempt
    // asks to disconnect rather than starting a second one.
    if (!canConnect()) {
        app().connection().disconnect();
        return;
    }
    HomeController &home = app().home();
    if (!home.serverSelected()) {
        app().messenger().showToast(QStringLiteral("Connecting to closest server"));
        home.changeCountry(home.closestCountryIndex(), home.closestCityIndex());
    }
    app().connection().connectWanted();
}

} // namespace velmora
