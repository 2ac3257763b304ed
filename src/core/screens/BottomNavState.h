#pragma once

#include "async/Async.h"
#include "platform/Lifecycle.h"
#include "screens/ScreenState.h"

#include <QDateTime>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

#include <optional>

namespace velmora {

// The main shell a signed-in user lives in: three tabs (Home, Locations, Settings) selected by the
// shared controller's `tabIndex` alone, and the one place that follows the application's lifecycle.
// On creation it registers for lifecycle notifications, starts the catalogue refresh and runs the
// account check without waiting. Being paused (minimised or hidden) stops the refresh and records
// the moment in `lastTime`; the next resume restarts it and, after more than 60 whole minutes away,
// refreshes the catalogue. A resume that follows no pause of this shell (the window only lost and
// regained focus) does nothing: the refresh kept running meanwhile. The shell's own route is never popped by
// a back request.
//
// The shell always opens at Home, whatever tab the previous shell (a previous account's, after a
// sign-out from Settings) left selected; only the selected tab's view exists, and none before the
// shell has started.
class BottomNavState : public ScreenState {
    Q_OBJECT
    QML_ELEMENT
    // The tab bar, from the screen table: per tab a map of `screen` (its name), `label`,
    // `selectedIcon` and `icon` (entries of the theme's icon table).
    Q_PROPERTY(QVariantList tabs READ tabs CONSTANT)
    // The shared controller's `tabIndex`, as the bar draws it.
    Q_PROPERTY(int tabIndex READ tabIndex NOTIFY tabIndexChanged)
    // The name of the screen the selected tab shows; empty until the shell has started and for a
    // position that is no tab.
    Q_PROPERTY(QString currentTab READ currentTab NOTIFY tabIndexChanged)
public:
    using ScreenState::ScreenState;
    ~BottomNavState() override;

    static QVariantList tabs();
    int tabIndex() const;
    QString currentTab() const;
    // A tab of the bar chosen (click, key or assistive technology).
    Q_INVOKABLE void selectTab(int index);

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
    void tabIndexChanged();
    // Leave the application the desktop way: the view minimises the window (the program and the
    // tunnel keep running).
    void leaveRequested();

protected:
    void start() override;

private:
    void lifecycleChanged(LifecycleState state);

    Lifetime m_lifetime;
    bool m_pausedSinceResume = false;
    bool m_open = false; // started: the tabs follow `tabIndex`
};

} // namespace velmora
