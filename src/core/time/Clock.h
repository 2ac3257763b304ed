#pragma once

#include <QDateTime>
#include <QObject>

#include <QCoroTask>

#include <chrono>
#include <functional>

namespace velmora {

// Time as the logic sees it: "now", timers and waits. Tests replace it with a clock they advance.
class Clock : public QObject {
    Q_OBJECT
public:
    using TimerId = quint64;
    using Callback = std::function<void()>;

    using QObject::QObject;

    virtual QDateTime now() const = 0;
    // Starts a timer that calls `callback` after `interval`, and again every `interval` when
    // `repeating`. Returns a handle for cancel(); never 0.
    virtual TimerId startTimer(std::chrono::milliseconds interval, bool repeating, Callback callback) = 0;
    // Stops a timer; unknown or finished handles are ignored.
    virtual void cancel(TimerId id) = 0;

    // Completes after `interval`.
    QCoro::Task<> sleep(std::chrono::milliseconds interval);

    // The clock production code uses.
    static Clock &system();
};

// Real time, on QTimer.
class SystemClock : public Clock {
    Q_OBJECT
public:
    using Clock::Clock;
    QDateTime now() const override;
    TimerId startTimer(std::chrono::milliseconds interval, bool repeating, Callback callback) override;
    void cancel(TimerId id) override;

private:
    TimerId m_next = 1;
    QHash<TimerId, QObject *> m_timers;
};

} // namespace velmora
