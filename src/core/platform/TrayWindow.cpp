/*
 * Decides whether the window hides to the tray, closes or comes back, from events and signals
 * alone. The event filter sees the window's close and the application's quit, hostChanged()
 * follows the tray, and showWindowRequested leads to bringUp(). m_startHidden carries a minimised
 * start until a tray appears or the window is brought up, whichever is first.
 */
#include "platform/TrayWindow.h"

#include "log/Log.h"
#include "platform/TrayIcon.h"
#include "platform/TrayState.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWindow>

namespace velmora {

TrayWindow::TrayWindow(QWindow &window, TrayState &state, TrayIcon &icon, bool startedMinimized,
                       QObject *parent)
    : QObject(parent), m_window(window), m_state(state), m_icon(icon), m_startHidden(startedMinimized) {
    window.installEventFilter(this);
    // Ending the program closes every window first, and a window that refuses stops it: once the
    // program quits, a close is a close.
    if (QCoreApplication *app = QCoreApplication::instance())
        app->installEventFilter(this);
    connect(&state, &TrayState::showWindowRequested, this, [this] {
        qCInfo(lcLog) << "showing the window from the tray";
        m_startHidden = false;
        bringUp(m_window);
    });
    connect(&icon, &TrayIcon::hostAvailableChanged, this, &TrayWindow::hostChanged);
    connect(&window, &QWindow::visibilityChanged, this, [this](QWindow::Visibility visibility) {
        // Any other visibility means the window is on screen, so a tray that arrives later must
        // not hide it.
        if (visibility != QWindow::Minimized && visibility != QWindow::Hidden)
            m_startHidden = false;
    });
    // A tray that is already there may send no change signal, so its presence is handled here,
    // after the connections are made.
    if (icon.hostAvailable())
        hostChanged(true);
}

void TrayWindow::bringUp(QWindow &window) {
    // showNormal() is kept to a window out of sight; a maximised one would lose its size by it.
    if (window.visibility() == QWindow::Minimized || !window.isVisible())
        window.showNormal();
    window.raise();
    window.requestActivate();
}

bool TrayWindow::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() == QEvent::Quit && watched == QCoreApplication::instance())
        m_quitting = true;
    if (watched == &m_window && event->type() == QEvent::Close && !m_quitting && m_state.signedIn() &&
        m_icon.hostAvailable()) {
        qCInfo(lcLog) << "window closed: hidden to the tray";
        // Returning true keeps the event from the window itself, which would otherwise go on to
        // close.
        event->ignore();
        m_window.hide();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void TrayWindow::hostChanged(bool available) {
    if (available && m_startHidden) {
        m_startHidden = false;
        // The wish to start hidden is used up above even if the window is not minimised; it is
        // then left as it is.
        if (m_window.visibility() == QWindow::Minimized) {
            qCInfo(lcLog) << "started minimised: the window waits in the tray";
            m_window.hide();
        }
    } else if (!available && !m_window.isVisible()) {
        qCInfo(lcLog) << "the tray went away: the window comes back minimised";
        m_window.showMinimized();
    }
}

} // namespace velmora
