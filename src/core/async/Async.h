#pragma once

// The async toolkit of the whole code base: how a coroutine knows that its owner still exists, how
// it waits for something another part of the program completes, and how it waits for a signal.
// Everything else builds on these; do not hand-write guards or awaiters elsewhere.
//
// Resumption is always queued on the event loop, never run inside the stack of whoever completed
// the wait: a coroutine resumed from inside a signal emission could delete the very object that
// is still emitting.
//
// Compiler notes (g++ 12, the compiler of Debian 12):
//  - A temporary awaiter inside a co_await expression may be destroyed twice. Every awaiter here is
//    therefore trivially destructible (it holds a raw pointer into state that something else keeps
//    alive), so a second destruction does nothing; and a Completion, which owns shared state,
//    cannot be awaited as a temporary (name it first).
//  - co_await inside the conditional operator (?:) is miscompiled: write an if/else instead.
//  - A braced initializer list inside a co_await expression is rejected: build the value first.
//  - QCoro 0.8's signal awaiter must not be used for a signal that may fire twice before the
//    waiting coroutine resumes (the second delivery reaches a destroyed awaiter); use firstSignal().

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <QCoroTask>

#include <chrono>
#include <coroutine>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace velmora {

class Lifetime;

// A coroutine's view of its owner: true while the owner exists. Take one before the first wait and
// test it after every wait; it stays valid (and false) after the owner is gone.
class AliveGuard {
public:
    explicit operator bool() const { return *m_alive; }

private:
    friend class Lifetime;
    explicit AliveGuard(std::shared_ptr<const bool> alive) : m_alive(std::move(alive)) {}
    std::shared_ptr<const bool> m_alive;
};

// Held as a member by every object whose coroutines outlive a wait. It ends with the owner; an owner
// whose destructor does more than release members calls end() first, so nothing that resumes while
// the destructor runs mistakes a half-destroyed owner for a live one.
class Lifetime {
public:
    Lifetime() = default;
    ~Lifetime() { end(); }
    Lifetime(const Lifetime &) = delete;
    Lifetime &operator=(const Lifetime &) = delete;

    void end() { *m_alive = false; }
    bool alive() const { return *m_alive; }
    AliveGuard guard() const { return AliveGuard(m_alive); }

private:
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

namespace detail {
// Resumes `handle` from the event loop. With a context, the resumption is dropped when the context
// is destroyed before the event loop gets to it (the coroutine then stays suspended for good).
inline void resumeLater(std::coroutine_handle<> handle, QObject *context) {
    QObject *target = context ? context : QCoreApplication::instance();
    QMetaObject::invokeMethod(
        target, [handle] { handle.resume(); }, Qt::QueuedConnection);
}

template <typename T> struct CompletionState {
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    std::coroutine_handle<> waiter;
    QPointer<QObject> context;
    bool hasContext = false;
};
} // namespace detail

// A value that one side completes and one coroutine waits for. Copies share the same state, so the
// completing side keeps a copy and the waiting coroutine names its own:
//     Completion<int> answer;
//     pending.insert(id, answer);          // somebody calls answer.complete(42) later
//     const int value = co_await answer;   // resumed from the event loop
// The first complete() wins; later ones are ignored. Only one coroutine may wait on it.
template <typename T = void> class Completion {
    using State = detail::CompletionState<T>;

public:
    // With a context object, a completion that arrives after the context is gone resumes nothing.
    explicit Completion(QObject *context = nullptr) : m_state(std::make_shared<State>()) {
        m_state->context = context;
        m_state->hasContext = context != nullptr;
    }

    bool isDone() const { return m_state->value.has_value(); }

    template <typename U = T>
    requires(!std::is_void_v<U>) void complete(U value) const {
        if (isDone())
            return;
        m_state->value.emplace(std::move(value));
        wake();
    }
    template <typename U = T>
    requires std::is_void_v<U>
    void complete() const {
        if (isDone())
            return;
        m_state->value.emplace(true);
        wake();
    }

    struct Awaiter {
        State *state;
        bool await_ready() const noexcept { return state->value.has_value(); }
        void await_suspend(std::coroutine_handle<> handle) noexcept { state->waiter = handle; }
        T await_resume() const {
            if constexpr (!std::is_void_v<T>)
                return *state->value;
        }
    };
    Awaiter operator co_await() const &noexcept { return Awaiter{m_state.get()}; }
    Awaiter operator co_await() const && = delete; // name it first (see the compiler notes)

private:
    void wake() const {
        auto handle = std::exchange(m_state->waiter, {});
        if (!handle)
            return;
        if (m_state->hasContext && !m_state->context)
            return;
        detail::resumeLater(handle, m_state->context.data());
    }

    std::shared_ptr<State> m_state;
};

// Any number of coroutines parked until their owner wakes them all (for example "the store has
// finished opening"). Wakes are resumed from the event loop and dropped when the owner (the context)
// is destroyed first.
class WaitList {
public:
    explicit WaitList(QObject *context) : m_context(context) {}

    struct Awaiter {
        WaitList *list;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle) { list->m_waiters.push_back(handle); }
        void await_resume() const noexcept {}
    };
    Awaiter wait() { return Awaiter{this}; }

    void wakeAll() {
        for (const std::coroutine_handle<> handle : std::exchange(m_waiters, {}))
            detail::resumeLater(handle, m_context);
    }
    bool isEmpty() const { return m_waiters.empty(); }

private:
    QObject *m_context;
    std::vector<std::coroutine_handle<>> m_waiters;
};

// True at the first emission of `signal` after the call, false when `timeout` passed first or the
// sender was destroyed. Safe for signals that fire repeatedly: only the first emission counts.
template <typename Sender, typename Signal>
QCoro::Task<bool> firstSignal(Sender *sender, Signal signal,
                              std::optional<std::chrono::milliseconds> timeout = std::nullopt) {
    Completion<bool> fired;
    const QMetaObject::Connection emitted =
        QObject::connect(sender, signal, sender, [fired] { fired.complete(true); });
    const QMetaObject::Connection destroyed =
        QObject::connect(sender, &QObject::destroyed, [fired] { fired.complete(false); });
    QTimer timer;
    if (timeout) {
        timer.setSingleShot(true);
        timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer, &QTimer::timeout, [fired] { fired.complete(false); });
        timer.start(*timeout);
    }
    const bool result = co_await fired;
    QObject::disconnect(emitted);
    QObject::disconnect(destroyed);
    co_return result;
}

} // namespace velmora
