#include "platform/TunnelNotices.h"

#include "controllers/HomeController.h"

namespace velmora {

TunnelNotices::TunnelNotices(TunnelConnection &connection, Notifier &notifier,
                             std::function<QString()> location, QObject *parent)
    : QObject(parent), m_connection(connection), m_notifier(notifier), m_location(std::move(location)),
      m_shown(connection.statusCode()) {
    connect(&connection, &TunnelConnection::statusChanged, this, &TunnelNotices::onStatusChanged);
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

void TunnelNotices::onStatusChanged() {
    using Status = TunnelConnection::Status;
    const Status was = m_shown;
    const Status now = m_connection.statusCode();
    if (now == was)
        return;
    m_shown = now;
    if (now == Status::Connected) {
        give(Notice::Connected, m_location ? m_location() : QString());
    } else if (was == Status::Connected) {
        // The connection withdraws the user's intent before it shows the stop; a loss keeps it.
        if (m_connection.wanted())
            give(Notice::Lost, QStringLiteral("Reconnecting…"));
        else
            give(Notice::Disconnected);
    } else if (m_last == Notice::Lost && (now == Status::Disconnected || now == Status::Initial)) {
        // The lost tunnel is not coming back (the user stopped it, or it could not be started).
        give(Notice::Disconnected);
    }
}

void TunnelNotices::give(Notice notice, const QString &body) {
    m_last = notice;
    m_notifier.notify(title(notice), body);
}

} // namespace velmora
