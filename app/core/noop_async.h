#pragma once

#include <QCoro/QCoroTask>

namespace orv {

// An asynchronous operation that does nothing: a default callback.
QCoro::Task<void> noopAsync();
template <typename T> QCoro::Task<void> noopAsync(T)
{
    co_return;
}

}  // namespace orv
