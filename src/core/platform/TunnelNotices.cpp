#include "platform/TunnelNotices.h"

#include "controllers/HomeController.h"

namespace velmora {

TunnelNotices::TunnelNotices(TunnelConnection &connection, Notifier &notifier,
                             std::function<QString()> location, QObject *parent)
    : QObject(parent), m_connection(connection), m_notifier(notifier), m_location(std::move(location)),
      m_shown(connection.statusCode()) {
    connect(&connection, &TunnelConnection::statusChanged, this, &TunnelNotices::onChanged);
    connect(&connection, &TunnelConnection::replacingChanged, this, &TunnelNotices::onChanged);
}

QString TunnelNotices::title(Notice notice) {
    switch (notice) {
    case Notice::Connected:
        return QStringLiteral("Connected");
    case Notice::Disconnected:
        return QStringLiteral("Disconnected");
    case Notice::Lost:
        return QStringLiteral("Connection lost");
    case Notice::None:
        break;
    }
    return {};
}

QString TunnelNotices::location(const HomeController &home) {
    const auto &countries = home.serverList().countries;
    const int country = home.countryIndex();
    if (country < 0 || country >= countries.size())
        return {};
    const auto &cities = countries[country].cities;
    const int city = home.cityIndex();
    if (city < 0 || city >= cities.size() || cities[city].name.isEmpty())
        return countries[country].name;
    return cities[city].name + QStringLiteral(", ") + countries[country].name;
}

void TunnelNotices::onChanged() {
    using Status = TunnelConnection::Status;
    const Status was = m_shown;
    const Status now = m_connection.statusCode();
    m_shown = now;
    const bool down = now == Status::Disconnected || now == Status::Initial;
    if (m_moving) {
        // A move to another location is told by its outcome alone: the new location, or the end of
        // the tunnel when the move ends without one (its start could not be made, a sign-out).
        if (now == Status::Connected) {
            m_moving = false;
            give(Notice::Connected, m_location ? m_location() : QString());
        } else if (down && !m_connection.replacing()) {
            m_moving = false;
            give(Notice::Disconnected);
        }
        return;
    }
    if (now == was)
        return;
    if (now == Status::Connected) {
        give(Notice::Connected, m_location ? m_location() : QString());
    } else if (was == Status::Connected) {
        // The connection withdraws the user's intent before it shows the stop; a loss keeps it.
        if (m_connection.wanted())
            give(Notice::Lost, QStringLiteral("Reconnecting…"));
        else if (m_connection.replacing())
            m_moving = true;
        else
            give(Notice::Disconnected);
    } else if (m_last == Notice::Lost && down) {
        // The lost tunnel is not coming back (the user stopped it, or it could not be started); or
        // the user moved it to another location, which the next notice tells.
        if (m_connection.replacing())
            m_moving = true;
        else
            give(Notice::Disconnected);
    }
}

void TunnelNotices::give(Notice notice, const QString &body) {
    m_last = notice;
    m_notifier.notify(title(notice), body);
}

} // namespace velmora
