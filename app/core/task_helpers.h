#pragma once

#include "app/core/worker_promise.h"

#include <QCoro/QCoroTask>
#include <chrono>

namespace orv {

// An asynchronous operation that does nothing: a default callback.
QCoro::Task<void> noopAsync();
template <typename T> QCoro::Task<void> noopAsync(T)
{
    co_return;
}

// Runs a task to its end without anyone awaiting it; a failure is dropped
// (the task logs its own).
QCoro::Task<void> detach(QCoro::Task<void> task);

// Completes when `done` completes or the limit has passed, whichever is first.
QCoro::Task<void> waitAtMost(Promise<void> done, std::chrono::milliseconds limit);

}  // namespace orv
