#pragma once

#include "async/Async.h"
#include "platform/Lifecycle.h"
#include "screens/ScreenState.h"

#include <QDateTime>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

#include <optional>

namespace velmora {

// The main shell a signed-in user lives in: three tabs (Home, Locations, Settings) selected by the
// shared controller's `tabIndex` alone, and the one place that follows the application's lifecycle.
// On creation it registers for lifecycle notifications, starts the catalogue refresh and runs the
// account check without waiting. Being paused stops the refresh and records the moment in
// `lastTime`; being resumed restarts it and, after more than 60 whole minutes away, refreshes the
// catalogue. The shell's own route is never popped by a back request.
class BottomNavState : public ScreenState {
    Q_OBJECT
    QML_ELEMENT
public:
    using ScreenState::ScreenState;
    ~BottomNavState() override;

    // The back request while the shell is current: another tab goes back to Home; at Home the
    // application is left (leaveRequested). Always false: the shell's route is not popped.
    Q_INVOKABLE bool backRequest();

    // `lastTime` text: local "yyyy-MM-dd HH:mm:ss.zzz", followed by three more microsecond digits
    // only when they are not zero. QDateTime holds milliseconds, so the moments this program records
    // always end with the milliseconds; the longer form is still read (its microseconds dropped).
    static QString lastTimeText(const QDateTime &moment);
    static std::optional<QDateTime> parseLastTime(const QString &text);

    // A resumed notification's work; public for tests that await it.
    QCoro::Task<> resumed();
    void paused();

signals:
    // Leave the application the desktop way: the view minimises the window (the program and the
    // tunnel keep running).
    void leaveRequested();

protected:
    void start() override;

private:
    void lifecycleChanged(LifecycleState state);

    Lifetime m_lifetime;
};

} // namespace velmora
