#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

#include <chrono>

class QQuickWindow;

namespace velmora::ui {

// The moment from which start-up work may run without holding up the first frame: the window has
// swapped its first frame, or it will not draw one soon (it was minimised or hidden, as when started
// minimised at login). Passed once; what the window does later changes nothing. A window that draws
// nothing for another reason (never exposed: on another workspace, covered, a stalled renderer)
// holds the work back no longer than the deadline.
class FirstFrameGate : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    static constexpr std::chrono::milliseconds kDeadline{1000};

    // Follows `window` from now on; a window that is minimised already passes at once, any other
    // passes with its first frame or after `deadline`, whichever comes first.
    void watch(QQuickWindow *window, std::chrono::milliseconds deadline = kDeadline);
    bool passed() const { return m_passed; }

signals:
    void passedChanged();

private:
    void pass();

    QPointer<QQuickWindow> m_window;
    bool m_passed = false;
};

// The gate in a view, for the window the view is in:
//
//     FirstFrameWatch { id: firstFrame }
//     SplashState { context: App; shown: firstFrame.passed }
class FirstFrameWatch : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool passed READ passed NOTIFY passedChanged)
public:
    explicit FirstFrameWatch(QQuickItem *parent = nullptr);
    bool passed() const { return m_gate.passed(); }

signals:
    void passedChanged();

protected:
    void itemChange(ItemChange change, const ItemChangeData &value) override;

private:
    FirstFrameGate m_gate;
};

} // namespace velmora::ui
