#pragma once

#include "storage/SecretStore.h"

#include <QCoroTimer>
#include <QHash>

#include <chrono>
#include <deque>

namespace velmora::test {

// In-memory secret storage. Every call answers from the event loop, like a real keychain; a test
// can hand out per-call delays (consumed in call order), make the storage unreachable, or let it
// answer reads while it turns away changes (`writable` false).
class FakeSecretStore final : public SecretStore {
public:
    QHash<QString, QString> entries;
    bool available = true;
    bool writable = true;
    std::deque<int> delaysMs;
    int calls = 0;
    int inFlight = 0;

    QCoro::Task<ReadResult> readSecret(QString key) override {
        const InFlight busy(inFlight);
        co_await answerLater();
        if (!available)
            co_return ReadResult{Status::Unavailable, {}};
        const auto it = entries.constFind(key);
        if (it == entries.constEnd())
            co_return ReadResult{Status::NotFound, {}};
        co_return ReadResult{Status::Ok, *it};
    }

    QCoro::Task<Status> writeSecret(QString key, QString value) override {
        const InFlight busy(inFlight);
        co_await answerLater();
        if (!available || !writable)
            co_return Status::Unavailable;
        entries.insert(key, value);
        co_return Status::Ok;
    }

    QCoro::Task<Status> removeSecret(QString key) override {
        const InFlight busy(inFlight);
        co_await answerLater();
        if (!available || !writable)
            co_return Status::Unavailable;
        co_return entries.remove(key) ? Status::Ok : Status::NotFound;
    }

private:
    struct InFlight {
        int &count;
        explicit InFlight(int &c) : count(c) { ++count; }
        ~InFlight() { --count; }
    };

    QCoro::Task<> answerLater() {
        ++calls;
        int delay = 0;
        if (!delaysMs.empty()) {
            delay = delaysMs.front();
            delaysMs.pop_front();
        }
        co_await QCoro::sleepFor(std::chrono::milliseconds(delay));
    }
};

} // namespace velmora::test
