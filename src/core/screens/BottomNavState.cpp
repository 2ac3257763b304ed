/*
 * Keeps the shell's selected tab in step with the shared home controller and turns application
 * pauses and resumes into stopping and restarting the catalogue timer. Until start() sets m_open,
 * the tab index reads as -1 and tab choices are ignored. A pause writes the current moment to the
 * store; the resume that follows reads it back and compares it with the clock to decide on a
 * fetch.
 */
#include "BottomNavState.h"

#include "controllers/HomeController.h"
#include "log/Log.h"
#include "navigation/Screens.h"
#include "storage/PersistentStore.h"
#include "storage/StoreKeys.h"
#include "time/Clock.h"

#include <QRegularExpression>

namespace velmora {

BottomNavState::~BottomNavState() = default;

void BottomNavState::start() {
    HomeController &home = app().home();
    home.setTabIndex(0);
    m_open = true;
    connect(&home, &HomeController::tabIndexChanged, this, &BottomNavState::tabIndexChanged);
    // Opening turns tabIndex from -1 to 0 even if the controller already stood at 0, so the signal
    // is sent by hand; the link above is made after the reset, which keeps the reset itself from
    // being announced a second time.
    emit tabIndexChanged();
    connect(&app().lifecycle(), &Lifecycle::stateChanged, this, &BottomNavState::lifecycleChanged);
    app().home().startTimer();
    app().home().getUser();
}

QVariantList BottomNavState::tabs() {
    QVariantList out;
    for (const Screen screen : tabScreens()) {
        // Dereferenced unchecked: each screen that tabScreens() lists must have a tab entry in its
        // row.
        const TabItem &tab = *screenRow(screen).tab;
        out << QVariantMap{{QStringLiteral("screen"), screenName(screen)},
                           {QStringLiteral("label"), QString::fromLatin1(tab.label)},
                           {QStringLiteral("selectedIcon"), QString::fromLatin1(tab.selectedIcon)},
                           {QStringLiteral("icon"), QString::fromLatin1(tab.icon)}};
    }
    return out;
}

int BottomNavState::tabIndex() const {
    return m_open ? app().home().tabIndex() : -1;
}

QString BottomNavState::currentTab() const {
    const QList<Screen> screens = tabScreens();
    const int index = tabIndex();
    return index >= 0 && index < screens.size() ? screenName(screens[index]) : QString();
}

void BottomNavState::selectTab(int index) {
    if (m_open && index >= 0 && index < tabScreens().size())
        app().home().setTabIndex(index);
}

bool BottomNavState::backRequest() {
    if (!context())
        return false;
    HomeController &home = app().home();
    if (home.tabIndex() != 0)
        home.setTabIndex(0);
    else
        emit leaveRequested();
    return false;
}

void BottomNavState::lifecycleChanged(LifecycleState state) {
    qCInfo(lcLog).noquote() << lifecycleStateName(state);
    switch (state) {
    case LifecycleState::resumed:
        // On the desktop a window regains focus far more often than it comes back from being
        // minimised or hidden: only the latter is a return from a pause.
        if (m_pausedSinceResume) {
            // Cleared before the work starts, so a second resumed notification without a new pause
            // in between does not run it again.
            m_pausedSinceResume = false;
            resumed();
        }
        break;
    case LifecycleState::paused:
        paused();
        break;
    case LifecycleState::inactive:
    case LifecycleState::hidden:
    case LifecycleState::detached:
        break;
    }
}

QCoro::Task<> BottomNavState::resumed() {
    qCInfo(lcLog) << "online";
    const AliveGuard alive = m_lifetime.guard();
    PersistentStore &store = app().store();
    HomeController &home = app().home();
    Clock &clock = app().clock();
    // The shell may be gone by the time the store is open, so the services are fetched beforehand
    // and the guard is checked before going on.
    co_await store.open();
    if (!alive)
        co_return;
    const std::optional<QString> text = store.value(keys::lastTime);
    if (!text)
        co_return;
    home.startTimer();
    const std::optional<QDateTime> then = parseLastTime(*text);
    if (!then) {
        // Not a moment this program wrote: nothing to compare against.
        qCWarning(lcLog) << "lastTime is not a recorded moment; no refresh";
        co_return;
    }
    const qint64 elapsedMs = then->msecsTo(clock.now());
    // Whole seconds and whole minutes, truncated toward zero.
    qCInfo(lcLog).noquote() << QString::number(elapsedMs / 1000);
    // Integer division drops the started minute: 3,659,000 ms (60 min 59 s) gives 60 and no
    // refresh, 3,660,000 ms gives 61 and refreshes. A clock set back gives a negative value, which
    // does not refresh.
    if (elapsedMs / 60000 > 60) {
        qCInfo(lcLog) << "refresh";
        co_await home.getServers(true, true);
    }
}

void BottomNavState::paused() {
    m_pausedSinceResume = true;
    qCInfo(lcLog) << "offline";
    const QDateTime now = app().clock().now();
    app().home().stopTimer();
    const QString text = lastTimeText(now);
    qCInfo(lcLog).noquote() << text;
    // The text must keep the form parseLastTime() accepts, or the next resume ends without
    // comparing the times.
    app().store().write(keys::lastTime, text);
}

QString BottomNavState::lastTimeText(const QDateTime &moment) {
    return moment.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

std::optional<QDateTime> BottomNavState::parseLastTime(const QString &text) {
    static const QRegularExpression form(
        QStringLiteral(R"(^(\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2}):(\d{2})\.(\d{3})(\d{3})?$)"));
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt(),
                     m.captured(7).toInt());
    // The pattern only counts digits, so month 13 or hour 25 gets this far and is refused here.
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    // The microseconds below the millisecond are dropped (QDateTime holds milliseconds).
    return QDateTime(date, time, Qt::LocalTime);
}

} // namespace velmora
