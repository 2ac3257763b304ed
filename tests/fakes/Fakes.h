#pragma once

// Stand-ins for the seams, for driving the logic without a window, a network or an OS.
#include "messages/Messenger.h"
#include "navigation/Navigator.h"
#include "platform/Connectivity.h"
#include "time/Clock.h"
#include "tunnel/TunnelService.h"

#include <QCoroTimer>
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
    void showCustomSnackBar(const QString &message) override { snackBars << message; }
    void showToast(const QString &text) override { toasts << text; }
};

// Time that moves only when the test says so.
class FakeClock : public Clock {
public:
    QDateTime start = QDateTime(QDate(2026, 1, 1), QTime(12, 0));
    qint64 elapsedMs = 0;

    QDateTime now() const override { return start.addMSecs(elapsedMs); }

    TimerId startTimer(std::chrono::milliseconds interval, bool repeating, Callback callback) override {
        const TimerId id = m_next++;
        m_timers.push_back({id, elapsedMs + interval.count(), interval.count(), repeating, std::move(callback)});
        return id;
    }

    void cancel(TimerId id) override {
        std::erase_if(m_timers, [id](const Timer &t) { return t.id == id; });
    }

    int activeTimers() const { return int(m_timers.size()); }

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

    QCoro::Task<bool> initialize(QString description, QString serviceName) override {
        calls << QStringLiteral("initialize:") + description + QLatin1Char('/') + serviceName;
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        co_return initializeWorks;
    }
    QCoro::Task<bool> start(QString serverAddress, QString configuration, QString providerId) override {
        calls << QStringLiteral("start:") + serverAddress + QLatin1Char('/') + providerId;
        configurations << configuration;
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        co_return startWorks;
    }
    void stop() override { calls << QStringLiteral("stop"); }
    QCoro::Task<std::optional<QString>> queryStage() override {
        calls << QStringLiteral("stage");
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        co_return stage;
    }
};

} // namespace velmora::test
