#include "app/core/task_helpers.h"

namespace orv {

QCoro::Task<void> noopAsync()
{
    co_return;
}

QCoro::Task<void> detach(QCoro::Task<void> task)
{
    try {
        co_await task;
    } catch (...) {
    }
}

}  // namespace orv
