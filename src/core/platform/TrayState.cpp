/*
 * Derives the tray's icon, tooltip and menu from the connection's status, the chosen location and
 * the signed-in flag each time they are asked for; of these, only the flag is stored here. Status,
 * country, city and sign-in changes all end in changed(), after which whatever draws the state has
 * to read the getters again. A chosen entry comes back through trigger(), which drives the
 * connection or emits a signal for the program.
 */
#include "platform/TrayState.h"

#include "app/AppContext.h"
#include "messages/Messenger.h"
#include "platform/TunnelNotices.h"

namespace velmora {

TrayState::TrayState(AppContext &app, QObject *parent) : QObject(parent), m_app(app) {
    connect(&app.connection(), &TunnelConnection::statusChanged, this, &TrayState::changed);
    HomeController &home = app.home();
    // The tooltip names the location, so a new country or city has to announce a change as well.
    connect(&home, &HomeController::countryIndexChanged, this, &TrayState::changed);
    connect(&home, &HomeController::cityIndexChanged, this, &TrayState::changed);
}

TrayState::Icon TrayState::icon() const {
    switch (m_app.connection().statusCode()) {
    case TunnelConnection::Status::Connecting:
        return Icon::Connecting;
    case TunnelConnection::Status::Connected:
        return Icon::Connected;
    // The menu can offer Disconnect under this icon: menu() offers Connect for Initial and
    // Disconnected alone, while each status not named above lands here.
    default:
        return Icon::Disconnected;
    }
}

QString TrayState::iconName() const {
    switch (icon()) {
    case Icon::Connecting:
        return QStringLiteral("velmora-connecting");
    case Icon::Connected:
        return QStringLiteral("velmora-connected");
    case Icon::Disconnected:
        break;
    }
    return QStringLiteral("velmora-disconnected");
}

QString TrayState::toolTip() const {
    const TunnelConnection &connection = m_app.connection();
    const QString status = connection.status();
    // Raises the first letter only: "connected" with Berlin chosen reads "Velmora VPN: Connected
    // (Berlin, Germany)". An empty status is harmless to left() and mid().
    QString text = QStringLiteral("Velmora VPN: ") + status.left(1).toUpper() + status.mid(1);
    if (icon() != Icon::Disconnected) {
        const QString location = TunnelNotices::location(m_app.home());
        if (!location.isEmpty())
            text += QStringLiteral(" (") + location + QLatin1Char(')');
    }
    return text;
}

QList<TrayState::Action> TrayState::menu() const {
    if (!m_signedIn)
        return {Action::ShowWindow, Action::Quit};
    const auto status = m_app.connection().statusCode();
    // While connecting the entry is Disconnect, which lets the user call off an attempt.
    const bool canConnect =
        status == TunnelConnection::Status::Initial || status == TunnelConnection::Status::Disconnected;
    return {canConnect ? Action::Connect : Action::Disconnect, Action::ShowWindow, Action::Quit};
}

QString TrayState::label(Action action) {
    switch (action) {
    case Action::Connect:
        return QStringLiteral("Connect");
    case Action::Disconnect:
        return QStringLiteral("Disconnect");
    case Action::ShowWindow:
        return QStringLiteral("Show window");
    case Action::Quit:
        break;
    }
    return QStringLiteral("Quit");
}

void TrayState::setSignedIn(bool signedIn) {
    if (signedIn == m_signedIn)
        return;
    m_signedIn = signedIn;
    emit changed();
}

void TrayState::trigger(Action action) {
    // The status may have moved since the menu was drawn: a Connect chosen once connecting has
    // begun is no longer in menu() and is dropped.
    if (!menu().contains(action))
        return;
    switch (action) {
    case Action::Connect: {
        HomeController &home = m_app.home();
        // The closest location is selected before connectWanted(), so that the connection is asked
        // for with a choice in place.
        if (!home.serverSelected()) {
            m_app.messenger().showToast(QStringLiteral("Connecting to closest server"));
            home.changeCountry(home.closestCountryIndex(), home.closestCityIndex());
        }
        m_app.connection().connectWanted();
        break;
    }
    case Action::Disconnect:
        m_app.connection().disconnect();
        break;
    case Action::ShowWindow:
        emit showWindowRequested();
        break;
    case Action::Quit:
        emit quitRequested();
        break;
    }
}

} // namespace velmora
