#pragma once

#include "Crypto.h"

#include <QString>
#include <QThreadPool>

#include <QCoroTask>

#include <QObject>

#include <atomic>
#include <memory>
#include <optional>

namespace velmora::backend {

// Hashes and checks passwords on a pool of its own threads, so the event loop keeps answering
// while argon2id runs. The pool has a fixed number of threads and a cap on the jobs waiting for
// one: past it, a request is turned away at once instead of queueing for minutes. Used from the
// thread that made it (coroutines resume there); outlives the coroutines that wait on it, or
// those are never resumed.
class PasswordWorker {
public:
    // threads <= 0: one per core.
    PasswordWorker(PasswordHashing hashing, int threads = 0, int maxWaiting = 256);
    ~PasswordWorker();
    PasswordWorker(const PasswordWorker &) = delete;
    PasswordWorker &operator=(const PasswordWorker &) = delete;

    enum class Outcome { Match, NoMatch, Busy };
    // Checks `password` against `hash`; an empty hash checks against a throw-away one instead, so
    // that an unknown address takes as long as a known one, and never matches.
    QCoro::Task<Outcome> verify(QString hash, QString password);
    // Absent when the pool is full or hashing failed.
    QCoro::Task<std::optional<QString>> hash(QString password);

    const PasswordHashing &hashing() const { return m_hashing; }
    int threads() const { return m_pool.maxThreadCount(); }

private:
    bool reserve();

    PasswordHashing m_hashing;
    QString m_dummyHash;
    int m_maxWaiting;
    std::atomic<int> m_queued{0}; // started and not yet finished
    QThreadPool m_pool;
    std::unique_ptr<QObject> m_context = std::make_unique<QObject>(); // where waiting coroutines resume
};

} // namespace velmora::backend
