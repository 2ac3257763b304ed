#include "PasswordWorker.h"

#include <QMutex>

#ifdef Q_OS_LINUX
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <coroutine>
#include <functional>
#include <memory>

namespace velmora::backend {

namespace {

// Hashing yields to answering: the worker threads run at a lower priority than the event loop, so
// a full pool of argon2id jobs does not delay the catalogue and the pages (they need little CPU,
// but need it at once). On Linux a thread's nice value is its own.
void lowerThisThreadsPriority() {
#ifdef Q_OS_LINUX
    thread_local bool lowered = false;
    if (!lowered) {
        lowered = true;
        setpriority(PRIO_PROCESS, id_t(gettid()), 10);
    }
#endif
}

// One job on the pool, awaited by one coroutine on the thread that started it. It is awaited by
// name (co_await job), never as a temporary: g++ 12 may destroy a temporary awaiter twice, and
// this one owns shared state. The coroutine resumes through the event loop of the thread of
// `context`; resumptions still queued when `context` is deleted are dropped with it.
template <typename T> class Job {
public:
    template <typename Work>
    Job(QThreadPool &pool, QObject *context, Work work, std::function<void()> done) : m_state(new State) {
        m_state->context = context;
        pool.start([state = m_state, work = std::move(work), done = std::move(done)]() mutable {
            lowerThisThreadsPriority();
            T result = work();
            QMutexLocker lock(&state->mutex);
            state->result = std::move(result);
            state->finished = true;
            if (state->waiter) {
                const std::coroutine_handle<> waiter = state->waiter;
                QMetaObject::invokeMethod(
                    state->context, [waiter] { waiter.resume(); }, Qt::QueuedConnection);
            }
            lock.unlock();
            done();
        });
    }

    bool await_ready() {
        QMutexLocker lock(&m_state->mutex);
        return m_state->finished;
    }
    bool await_suspend(std::coroutine_handle<> waiter) {
        QMutexLocker lock(&m_state->mutex);
        if (m_state->finished)
            return false;
        m_state->waiter = waiter;
        return true;
    }
    T await_resume() {
        QMutexLocker lock(&m_state->mutex);
        return std::move(*m_state->result);
    }

private:
    struct State {
        QMutex mutex;
        std::optional<T> result;
        bool finished = false;
        std::coroutine_handle<> waiter;
        QObject *context = nullptr;
    };
    std::shared_ptr<State> m_state;
};

} // namespace

PasswordWorker::PasswordWorker(PasswordHashing hashing, int threads, int maxWaiting)
    : m_hashing(hashing), m_maxWaiting(maxWaiting) {
    m_pool.setMaxThreadCount(threads > 0 ? threads : QThread::idealThreadCount());
    m_pool.setExpiryTimeout(-1); // argon2id's memory is the cost, not the threads: keep them
    m_dummyHash = m_hashing.hash(randomToken()).value_or(QString());
}

PasswordWorker::~PasswordWorker() {
    // Every job done first: none can post to the context while it goes. The coroutines still
    // waiting for one are then never resumed (their owners are gone before us).
    m_pool.waitForDone();
    m_context.reset();
}

bool PasswordWorker::reserve() {
    // Jobs running plus waiting; the running ones are at most the pool's threads.
    const int cap = m_pool.maxThreadCount() + m_maxWaiting;
    int current = m_queued.load();
    do {
        if (current >= cap)
            return false;
    } while (!m_queued.compare_exchange_weak(current, current + 1));
    return true;
}

QCoro::Task<PasswordWorker::Outcome> PasswordWorker::verify(QString hash, QString password) {
    if (!reserve())
        co_return Outcome::Busy;
    const bool known = !hash.isEmpty();
    const QString against = known ? hash : m_dummyHash;
    Job<bool> job(
        m_pool, m_context.get(),
        [against, password] { return !against.isEmpty() && PasswordHashing::verify(against, password); },
        [this] { --m_queued; });
    const bool match = co_await job;
    co_return known &&match ? Outcome::Match : Outcome::NoMatch;
}

QCoro::Task<std::optional<QString>> PasswordWorker::hash(QString password) {
    if (!reserve())
        co_return std::nullopt;
    const PasswordHashing hashing = m_hashing;
    Job<std::optional<QString>> job(
        m_pool, m_context.get(), [hashing, password] { return hashing.hash(password); },
        [this] { --m_queued; });
    const std::optional<QString> hashed = co_await job;
    co_return hashed;
}

} // namespace velmora::backend
