#pragma once

#include <QObject>

class QWindow;

namespace velmora {

class TrayIcon;
class TrayState;

// The window beside the tray icon:
//   - closing it while signed in, with a tray showing the icon, hides it and the program runs on;
//     otherwise a close is the window's own (the last window closed ends the program, as without
//     a tray); the closes of a program that quits are never refused;
//   - started minimised (at login), it goes to the tray as soon as a tray shows the icon, unless
//     the user brought it up meanwhile;
//   - Show window and a click on the icon bring it up: shown, raised, activated;
//   - when the tray goes away while the window is hidden, the window comes back minimised, so it is
//     never out of reach.
class TrayWindow : public QObject {
    Q_OBJECT
public:
    TrayWindow(QWindow &window, TrayState &state, TrayIcon &icon, bool startedMinimized,
               QObject *parent = nullptr);

    // Shows, raises and activates a window, from hidden or minimised alike.
    static void bringUp(QWindow &window);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void hostChanged(bool available);

    QWindow &m_window;
    TrayState &m_state;
    TrayIcon &m_icon;
    // Started minimised and not yet sent to the tray nor brought up by the user.
    bool m_startHidden;
    bool m_quitting = false;
};

} // namespace velmora
