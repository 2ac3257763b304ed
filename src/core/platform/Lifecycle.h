#pragma once

#include <QObject>
#include <QString>

namespace velmora {

// The application's lifecycle as the main shell sees it.
enum class LifecycleState { resumed, inactive, hidden, paused, detached };
QString lifecycleStateName(LifecycleState state);

// Lifecycle notifications. Production feeds it from the window (WindowLifecycle in the views'
// library); tests emit them directly.
class Lifecycle : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    LifecycleState state() const { return m_state; }

signals:
    void stateChanged(velmora::LifecycleState state);

protected:
    void setState(LifecycleState state);

private:
    LifecycleState m_state = LifecycleState::resumed;
};

// Turns what the desktop window does into the lifecycle's ordered steps: focus lost → inactive;
// minimised or hidden → inactive, hidden, paused (each step only once, in that order); shown again
// or restored → hidden, inactive, resumed as far as needed; focus back → resumed.
class WindowLifecycleTracker : public Lifecycle {
    Q_OBJECT
public:
    using Lifecycle::Lifecycle;
    // The window's facts after a change: whether it is shown (visible and not minimised) and active.
    void windowChanged(bool shown, bool active);
    // For tests: emits one notification as the platform would.
    void emitState(LifecycleState state) { setState(state); }
};

} // namespace velmora
