#pragma once

#include "tunnel/TunnelConnection.h"

#include <QObject>
#include <QString>

#include <functional>

namespace velmora {

// Where the desktop's notifications go (platform/<os>/).
class Notifier {
public:
    virtual ~Notifier() = default;
    // A short notice: its title and an optional line below it.
    virtual void notify(const QString &title, const QString &body) = 0;
};

// Tells the desktop when the tunnel the window shows changes in a way the user should hear of
// while the window is out of sight:
//   - "Connected" (with the location) each time the window comes to show "Connected";
//   - "Disconnected" when it leaves "Connected" because the user asked (a stop, a sign-out), or when
//     a tunnel announced as lost ends without coming back;
//   - "Connection lost" when it leaves "Connected" while the user still wants the tunnel up (the
//     service lost it, the connection is bringing it back).
// Each change is told once: the steps in between (disconnecting, connecting again) say nothing. A
// move to another location is told by its outcome alone: "Connected" with the new location, or
// "Disconnected" when it ends without a tunnel.
class HomeController;

class TunnelNotices : public QObject {
    Q_OBJECT
public:
    enum class Notice { None, Connected, Disconnected, Lost };
    Q_ENUM(Notice)

    // location: the location the tunnel serves, as the user reads it ("Frankfurt, Germany").
    TunnelNotices(TunnelConnection &connection, Notifier &notifier, std::function<QString()> location,
                  QObject *parent = nullptr);

    // The last notice given.
    Notice lastNotice() const { return m_last; }

    static QString title(Notice notice);
    // The chosen location as the user reads it: "Berlin, Germany" (the country alone without a
    // city; empty when the choice is not in the catalogue).
    static QString location(const HomeController &home);

private:
    void onChanged();
    void give(Notice notice, const QString &body = {});

    TunnelConnection &m_connection;
    Notifier &m_notifier;
    std::function<QString()> m_location;
    TunnelConnection::Status m_shown;
    Notice m_last = Notice::None;
    // The tunnel left "Connected" for a move to another location; its outcome is not told yet.
    bool m_moving = false;
};

} // namespace velmora
