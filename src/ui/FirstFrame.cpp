#include "FirstFrame.h"

#include <QQuickWindow>
#include <QTimer>

namespace velmora::ui {

namespace {
bool notDrawnSoon(const QWindow &window) {
    return window.visibility() == QWindow::Minimized || window.visibility() == QWindow::Hidden;
}
} // namespace

void FirstFrameGate::watch(QQuickWindow *window, std::chrono::milliseconds deadline) {
    if (m_passed || !window || window == m_window)
        return;
    if (m_window)
        m_window->disconnect(this);
    m_window = window;
    // Not "hidden" yet while the root is still being built: only a window that was shown and then
    // minimised or hidden counts as one that will not draw.
    if (window->visibility() == QWindow::Minimized) {
        pass();
        return;
    }
    // Queued: the frame is on screen once the swap that announces it has returned (with a render
    // thread, the signal comes from there).
    connect(window, &QQuickWindow::frameSwapped, this, &FirstFrameGate::pass, Qt::QueuedConnection);
    connect(window, &QWindow::visibilityChanged, this, [this, window] {
        if (notDrawnSoon(*window))
            pass();
    });
    QTimer::singleShot(deadline, this, &FirstFrameGate::pass);
}

void FirstFrameGate::pass() {
    if (m_passed)
        return;
    m_passed = true;
    if (m_window)
        m_window->disconnect(this);
    emit passedChanged();
}

FirstFrameWatch::FirstFrameWatch(QQuickItem *parent) : QQuickItem(parent) {
    connect(&m_gate, &FirstFrameGate::passedChanged, this, &FirstFrameWatch::passedChanged);
}

void FirstFrameWatch::itemChange(ItemChange change, const ItemChangeData &value) {
    QQuickItem::itemChange(change, value);
    if (change == ItemSceneChange)
        m_gate.watch(value.window);
}

} // namespace velmora::ui
