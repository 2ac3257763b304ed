#include "Clock.h"

#include <QTimer>

#include <QCoroSignal>

namespace velmora {

namespace {
// Something a sleeping coroutine can wait on.
class Wake : public QObject {
    Q_OBJECT
signals:
    void fired();
};
} // namespace

QCoro::Task<> Clock::sleep(std::chrono::milliseconds interval) {
    auto *wake = new Wake;
    startTimer(interval, false, [wake] { emit wake->fired(); });
    co_await qCoro(wake, &Wake::fired);
    wake->deleteLater();
}

Clock &Clock::system() {
    static SystemClock clock;
    return clock;
}

QDateTime SystemClock::now() const { return QDateTime::currentDateTime(); }

Clock::TimerId SystemClock::startTimer(std::chrono::milliseconds interval, bool repeating, Callback callback) {
    const TimerId id = m_next++;
    auto *timer = new QTimer(this);
    timer->setTimerType(Qt::PreciseTimer);
    timer->setSingleShot(!repeating);
    timer->setInterval(interval);
    connect(timer, &QTimer::timeout, this, [this, id, repeating, callback = std::move(callback)] {
        if (!repeating)
            cancel(id);
        callback();
    });
    m_timers.insert(id, timer);
    timer->start();
    return id;
}

void SystemClock::cancel(TimerId id) {
    if (QObject *timer = m_timers.take(id))
        timer->deleteLater();
}

} // namespace velmora

#include "Clock.moc"
