#pragma once

#include <QObject>

#include <memory>

namespace velmora {

class TrayState;

// The icon in the desktop's tray that draws a TrayState: its icon, tooltip and menu. An entry
// chosen in the menu is the state's trigger(); activating the icon (a left click) asks for the
// window (TrayState::showWindowRequested).
class TrayIcon : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Whether a tray shows the icon now. A tray may come later than the program (a client started
    // at login before the panel), go away and come back.
    virtual bool hostAvailable() const = 0;

signals:
    void hostAvailableChanged(bool available);
};

namespace platform {

// The tray icon of this user's desktop session, drawing `state` (which must outlive it). Never
// null: where no tray can be offered it reports no host.
std::unique_ptr<TrayIcon> makeTrayIcon(TrayState &state);

} // namespace platform

} // namespace velmora
