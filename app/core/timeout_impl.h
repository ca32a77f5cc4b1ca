#pragma once

// Template part of withTimeout; included by timeout.h only.

#include "app/core/worker_promise.h"

#include <QTimer>
#include <memory>

namespace orv {

namespace detail {

// Keeps the task alive and running after a time-out; its late result is dropped.
template <typename T>
QCoro::Task<void> forwardTask(QCoro::Task<T> task, Promise<std::optional<T>> done)
{
    try {
        done.resolve(std::optional<T>(co_await task));
    } catch (...) {
        done.reject(std::current_exception());
    }
}

}  // namespace detail

template <typename T>
QCoro::Task<std::optional<T>> withTimeout(QCoro::Task<T> task, std::chrono::milliseconds limit,
                                          QString step, LogFn log, QString prefix)
{
    Promise<std::optional<T>> done;
    auto timedOut = std::make_shared<bool>(false);
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, [done, timedOut]() mutable {
        if (done.resolve(std::nullopt))
            *timedOut = true;
    });
    timer.start(limit);
    detail::forwardTask<T>(std::move(task), done);
    std::optional<T> result = co_await done;
    if (*timedOut && log)
        log(prefix + timedOutText(step, limit));
    co_return result;
}

}  // namespace orv
