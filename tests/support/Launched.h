#pragma once

// Runs a coroutine without blocking the event loop (so fakes in the same process keep serving)
// and lets the test look at its result once it is done:
//     auto started = launch(service.start(...));
//     QTRY_VERIFY(started->done);
#include <QCoroTask>

#include <memory>
#include <optional>

namespace velmora::test {

template <typename T> struct Outcome {
    std::optional<T> value;
    bool done = false;
};

template <typename T> QCoro::Task<> collect(QCoro::Task<T> task, std::shared_ptr<Outcome<T>> out) {
    out->value = co_await std::move(task);
    out->done = true;
}

template <typename T> std::shared_ptr<Outcome<T>> launch(QCoro::Task<T> task) {
    auto out = std::make_shared<Outcome<T>>();
    collect(std::move(task), out);
    return out;
}

} // namespace velmora::test
