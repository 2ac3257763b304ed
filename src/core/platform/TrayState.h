#pragma once

#include "tunnel/TunnelConnection.h"

#include <QList>
#include <QObject>
#include <QString>

namespace velmora {

class AppContext;

// What the tray icon shows and offers, whatever draws it:
//   - an icon per state: disconnected (nothing asked, stopped, stopping), connecting, connected;
//   - a tooltip with the state and, while connecting or connected, the location;
//   - a menu: signed in, Connect (when the power button would connect) or Disconnect, then Show
//     window and Quit; signed out, Show window and Quit alone.
// Connect and Disconnect take the power button's steps on the run's connection (no chosen
// location: the closest, with the same toast). Show window and Quit are left to the program
// (signals); Quit leaves the tunnel to the service.
class TrayState : public QObject {
    Q_OBJECT
public:
    enum class Icon { Disconnected, Connecting, Connected };
    Q_ENUM(Icon)
    enum class Action { Connect, Disconnect, ShowWindow, Quit };
    Q_ENUM(Action)

    explicit TrayState(AppContext &app, QObject *parent = nullptr);

    Icon icon() const;
    // The icon's theme name: "velmora-disconnected", "velmora-connecting", "velmora-connected".
    QString iconName() const;
    QString toolTip() const;
    QList<Action> menu() const;
    static QString label(Action action);

    bool signedIn() const { return m_signedIn; }
    void setSignedIn(bool signedIn);

    // A menu entry chosen; one the menu does not offer now does nothing.
    void trigger(Action action);

signals:
    // The icon, the tooltip or the menu changed.
    void changed();
    void showWindowRequested();
    void quitRequested();

private:
    AppContext &m_app;
    bool m_signedIn = false;
};

} // namespace velmora
