#pragma once

// Stand-ins for the seams, for driving the logic without a window, a network or an OS.
#include "async/Async.h"
#include "messages/Messenger.h"
#include "navigation/Navigator.h"
#include "platform/Connectivity.h"
#include "platform/Lifecycle.h"
#include "platform/UrlLauncher.h"
#include "time/Clock.h"
#include "tunnel/Probe.h"
#include "tunnel/TunnelService.h"

#include <QCoroTimer>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <vector>

namespace velmora::test {

// Records every move as "push:X", "back" or "replaceAll:X", and the arguments of each.
class FakeNavigator : public Navigator {
public:
    QStringList moves;
    QList<QVariantMap> arguments;
    void push(Screen screen, const QVariantMap &args = {}) override {
        record(QStringLiteral("push:"), screen, args);
    }
    void back() override {
        moves << QStringLiteral("back");
        arguments << QVariantMap{};
    }
    void replaceAll(Screen screen, const QVariantMap &args = {}) override {
        record(QStringLiteral("replaceAll:"), screen, args);
    }

private:
    void record(const QString &kind, Screen screen, const QVariantMap &args) {
        // A move the real navigator would refuse is a fault of the caller.
        const QString problem = checkScreenArguments(screen, args);
        moves << kind + screenName(screen) +
                     (problem.isEmpty() ? QString() : QStringLiteral(" (refused: ") + problem + u')');
        arguments << args;
    }
};

class FakeUrlLauncher : public UrlLauncher {
public:
    QList<QUrl> opened;
    void openUrl(const QUrl &url) override { opened << url; }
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
        const bool settles = settleShortWaits && !repeating && interval <= std::chrono::seconds(5);
        m_timers.push_back(
            {id, elapsedMs + interval.count(), interval.count(), repeating, std::move(callback), settles});
        if (settles)
            QTimer::singleShot(0, [this, id] { fire(id); });
        return id;
    }

    void cancel(TimerId id) override {
        std::erase_if(m_timers, [id](const Timer &t) { return t.id == id; });
    }

    int activeTimers() const { return int(m_timers.size()); }
    // When the earliest timer falls due; absent when none runs.
    std::optional<qint64> nextDue() const {
        if (m_timers.empty())
            return std::nullopt;
        return std::min_element(m_timers.begin(), m_timers.end(),
                                [](const Timer &a, const Timer &b) { return a.due < b.due; })
            ->due;
    }
    // Short waits that settleShortWaits will let pass on the next turn of the event loop.
    int pendingShortWaits() const {
        return int(std::count_if(m_timers.begin(), m_timers.end(), [](const Timer &t) { return t.settles; }));
    }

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
        bool settles = false;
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

    int inFlight = 0;

    QCoro::Task<ProbeResult> probe() override {
        const int n = probes++;
        ++inFlight;
        if (onProbe)
            onProbe();
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        --inFlight;
        co_return script.isEmpty() ? silent() : script.at(std::min<int>(n, int(script.size()) - 1));
    }
};

// Lifecycle notifications a test emits by hand.
class FakeLifecycle : public Lifecycle {
public:
    void emitState(LifecycleState state) { setState(state); }
};

class FakeConnectivity : public Connectivity {
public:
    std::optional<QList<ConnectionKind>> kinds = QList<ConnectionKind>{ConnectionKind::Wifi};
    int queries = 0;
    // When set, every query waits until release() (a screen that must stay put while a test looks).
    bool gated = false;
    void release() { m_gate.complete(); }

    QCoro::Task<std::optional<QList<ConnectionKind>>> activeConnections() override {
        ++queries;
        if (gated) {
            const Completion<> gate = m_gate;
            co_await gate;
        }
        std::optional<QList<ConnectionKind>> answer = kinds; // a copy, as in FakeTunnelService
        co_return answer;
    }

private:
    Completion<> m_gate;
};

// Answers from the event loop, like the real service.
class FakeTunnelService : public TunnelService {
public:
    bool initializeWorks = true;
    std::optional<QString> stage = QStringLiteral("disconnected");
    bool startWorks = true;
    // The reason a refused start gives (startError()).
    QString startRefusal = QStringLiteral("The tunnel service refused to start the tunnel: no route");
    QStringList calls;
    QStringList configurations;
    FakeClock *clock = nullptr; // when set, each call's virtual time is kept in `stamps`
    QList<qint64> stamps;

    // Calls started and not yet answered.
    int inFlight = 0;

    QCoro::Task<bool> initialize(QString description, QString serviceName) override {
        record(QStringLiteral("initialize:") + description + QLatin1Char('/') + serviceName);
        co_await answerLater();
        co_return initializeWorks;
    }
    QCoro::Task<bool> start(QString serverAddress, QString configuration, QString providerId) override {
        record(QStringLiteral("start:") + serverAddress + QLatin1Char('/') + providerId);
        configurations << configuration;
        co_await answerLater();
        if (!startWorks)
            setStartError(startRefusal);
        co_return startWorks;
    }
    void stop() override { record(QStringLiteral("stop")); }
    QCoro::Task<std::optional<QString>> queryStage() override {
        record(QStringLiteral("stage"));
        co_await answerLater();
        // A copy: QCoro 0.8 moves from an lvalue handed to co_return, which would empty `stage`.
        std::optional<QString> answer = stage;
        co_return answer;
    }

    // What the real service pushes: a stage text, the connection lost and made again.
    void pushStage(const QString &text) { emit stageEvent(text); }
    void goAway() { emit serviceLost(); }
    void comeBack() { emit serviceReached(); }

private:
    void record(const QString &call) {
        calls << call;
        stamps << (clock ? clock->elapsedMs : 0);
    }
    QCoro::Task<> answerLater() {
        ++inFlight;
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        --inFlight;
    }
};

} // namespace velmora::test
