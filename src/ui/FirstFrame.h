#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

class QQuickWindow;

namespace velmora::ui {

// The moment from which start-up work may run without holding up the first frame: the window has
// swapped its first frame, or it will not draw one soon (it was minimised or hidden, as when started
// minimised at login). Passed once; what the window does later changes nothing.
class FirstFrameGate : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Follows `window` from now on; a window that is minimised already passes at once.
    void watch(QQuickWindow *window);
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
