/*
 * Lets a plain synchronous test wait for a coroutine. A driver coroutine awaits the task, stores
 * its value or exception in an Outcome and quits the event loop in which runTask() waits, which
 * then returns the value or throws.
 */
#pragma once

// Runs a QCoro task to completion on a nested event loop and rethrows its
// failure. QCoro::waitFor (0.8) never returns when the task throws.

#include <QCoro/QCoroTask>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <exception>
#include <optional>
#include <stdexcept>
#include <type_traits>

namespace orv::test {

namespace detail {

template <typename T> struct Outcome {
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
};
// std::optional<void> is not allowed, so a task without a result needs its own form.
template <> struct Outcome<void> {
    std::exception_ptr error;
    bool done = false;
};

template <typename T>
QCoro::Task<void> drive(QCoro::Task<T>& task, Outcome<T>& out, QEventLoop& loop)
{
    try {
        if constexpr (std::is_void_v<T>)
            co_await task;
        else
            out.value.emplace(co_await task);
    } catch (...) {
        out.error = std::current_exception();
    }
    out.done = true;
    loop.quit();
}

}  // namespace detail

template <typename T> T runTask(QCoro::Task<T> task, int timeoutMs = 30'000)
{
    QEventLoop loop;
    detail::Outcome<T> out;
    auto driver = detail::drive(task, out, loop);
    // QCoro tasks start at once, so the driver may have finished already. Its quit() then came
    // before exec() and had no effect, and entering the loop would wait for the whole timeout.
    if (!out.done) {
        QTimer::singleShot(timeoutMs, &loop, [&loop] { loop.quit(); });
        loop.exec();
    }
    if (!out.done)
        throw std::runtime_error("task did not complete in time");
    if (out.error)
        std::rethrow_exception(out.error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*out.value);
}

template <typename T> T runTask(QCoro::Task<T> task, std::chrono::milliseconds limit)
{
    return runTask(std::move(task), int(limit.count()));
}

}  // namespace orv::test
