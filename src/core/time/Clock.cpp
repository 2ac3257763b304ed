/*
 * Keeps QTimers in a table by handle until they are cancelled or, when single-shot, fire; sleep()
 * awaits one such single-shot timer.
 */
#include "Clock.h"

#include "async/Async.h"

#include <QTimer>

namespace velmora {

QCoro::Task<> Clock::sleep(std::chrono::milliseconds interval) {
    Completion<> elapsed;
    startTimer(interval, false, [elapsed] { elapsed.complete(); });
    co_await elapsed;
}

Clock &Clock::system() {
    static SystemClock clock;
    return clock;
}

QDateTime SystemClock::now() const {
    return QDateTime::currentDateTime();
}

Clock::TimerId SystemClock::startTimer(std::chrono::milliseconds interval, bool repeating,
                                       Callback callback) {
    const TimerId id = m_next++;
    auto *timer = new QTimer(this);
    timer->setTimerType(Qt::PreciseTimer);
    timer->setSingleShot(!repeating);
    timer->setInterval(interval);
    connect(timer, &QTimer::timeout, this, [this, id, repeating, callback = std::move(callback)] {
        // Forgotten before the callback runs, so a callback that cancels its own handle changes
        // nothing.
        if (!repeating)
            cancel(id);
        callback();
    });
    m_timers.insert(id, timer);
    timer->start();
    return id;
}

void SystemClock::cancel(TimerId id) {
    // take() yields null for an unknown handle. Deletion is deferred because this can run inside
    // the timer's own timeout signal.
    if (QObject *timer = m_timers.take(id))
        timer->deleteLater();
}

} // namespace velmora
