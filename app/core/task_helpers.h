#pragma once

#include <QCoro/QCoroTask>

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

}  // namespace orv
