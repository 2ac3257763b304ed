#pragma once

// Stand-ins for the seams, for driving the logic without a window, a network or an OS.
#include "messages/Messenger.h"
#include "navigation/Navigator.h"
#include "platform/Connectivity.h"
#include "time/Clock.h"
#include "tunnel/TunnelService.h"

#include <QCoroTimer>
#include <QTimer>
#include "tunnel/Probe.h"
#include <QStringList>

#include <algorithm>
#include <vector>

namespace velmora::test {

// Records every move as "push:X", "back" or "replaceAll:X".
class FakeNavigator : public Navigator {
public:
    QStringList moves;
    void push(const QString &screen) override { moves << QStringLiteral("push:") + screen; }
    void back() override { moves << QStringLiteral("back"); }
    void replaceAll(const QString &screen) override { moves << QStringLiteral("replaceAll:") + screen; }
};

class FakeMessenger : public Messenger {
public:
    QStringList snackBars;
    QStringList toasts;
    int reviewDialogs = 0;
    void showCustomSnackBar(const QString &message) override { snackBars << message; }
    void showToast(const QString &text) override { toasts << text; }
    void showReviewDialog() override { ++reviewDialogs; }
};

// Time that moves only when the test says so.
class FakeClock : public Clock {
public:
    QDateTime start = QDateTime(QDate(2026, 1, 1), QTime(12, 0));
    qint64 elapsedMs = 0;

    // When set, short one-shot waits (a few seconds) pass on the next turn of the event loop, as if
    // the time had gone by; long timers still wait for advance().
    bool settleShortWaits = false;

    QDateTime now() const override { return start.addMSecs(elapsedMs); }

    TimerId startTimer(std::chrono::milliseconds interval, bool repeating, Callback callback) override {
        const TimerId id = m_next++;
        m_timers.push_back({id, elapsedMs + interval.count(), interval.count(), repeating, std::move(callback)});
        if (settleShortWaits && !repeating && interval <= std::chrono::seconds(5))
            QTimer::singleShot(0, [this, id] { fire(id); });
        return id;
    }

    void cancel(TimerId id) override {
        std::erase_if(m_timers, [id](const Timer &t) { return t.id == id; });
    }

    int activeTimers() const { return int(m_timers.size()); }

    void fire(TimerId id) {
        auto it = std::find_if(m_timers.begin(), m_timers.end(), [id](const Timer &t) { return t.id == id; });
        if (it == m_timers.end())
            return;
        elapsedMs = std::max(elapsedMs, it->due);
        Callback callback = it->callback;
        m_timers.erase(it);
        callback();
    }

    // Moves time forward, firing every timer that falls due, in order.
    void advance(std::chrono::milliseconds by) {
        const qint64 target = elapsedMs + by.count();
        for (;;) {
            auto due = std::min_element(m_timers.begin(), m_timers.end(),
                                        [](const Timer &a, const Timer &b) { return a.due < b.due; });
            if (due == m_timers.end() || due->due > target)
                break;
            elapsedMs = due->due;
            Callback callback = due->callback;
            if (due->repeating)
                due->due += due->interval;
            else
                m_timers.erase(due);
            callback();
        }
        elapsedMs = target;
    }

private:
    struct Timer {
        TimerId id;
        qint64 due;
        qint64 interval;
        bool repeating;
        Callback callback;
    };
    TimerId m_next = 1;
    std::vector<Timer> m_timers;
};

// Answers each probe with the next scripted result (the last one repeats), from the event loop.
class FakePinger : public Pinger {
public:
    QList<ProbeResult> script;
    int probes = 0;
    std::function<void()> onProbe; // runs as each probe starts

    static ProbeResult reply() { return {ProbeSummary{1, 1, {}}}; }
    static ProbeResult timeout() { return {ProbeSummary{1, 0, {QStringLiteral("Request timed out.")}}}; }
    static ProbeResult silent() { return {std::nullopt}; }

    QCoro::Task<ProbeResult> probe() override {
        const int n = probes++;
        if (onProbe)
            onProbe();
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        co_return script.isEmpty() ? silent() : script.at(std::min<int>(n, int(script.size()) - 1));
    }
};

class FakeConnectivity : public Connectivity {
public:
    std::optional<QList<ConnectionKind>> kinds = QList<ConnectionKind>{ConnectionKind::Wifi};
    int queries = 0;
    QCoro::Task<std::optional<QList<ConnectionKind>>> activeConnections() override {
        ++queries;
        co_return kinds;
    }
};

// Answers from the event loop, like the real service.
class FakeTunnelService : public TunnelService {
public:
    bool initializeWorks = true;
    std::optional<QString> stage = QStringLiteral("disconnected");
    bool startWorks = true;
    QStringList calls;
    QStringList configurations;
    FakeClock *clock = nullptr; // when set, each call's virtual time is kept in `stamps`
    QList<qint64> stamps;

    QCoro::Task<bool> initialize(QString description, QString serviceName) override {
        record(QStringLiteral("initialize:") + description + QLatin1Char('/') + serviceName);
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        co_return initializeWorks;
    }
    QCoro::Task<bool> start(QString serverAddress, QString configuration, QString providerId) override {
        record(QStringLiteral("start:") + serverAddress + QLatin1Char('/') + providerId);
        configurations << configuration;
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        co_return startWorks;
    }
    void stop() override { record(QStringLiteral("stop")); }
    QCoro::Task<std::optional<QString>> queryStage() override {
        record(QStringLiteral("stage"));
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        co_return stage;
    }

private:
    void record(const QString &call) {
        calls << call;
        stamps << (clock ? clock->elapsedMs : 0);
    }
};

} // namespace velmora::test
