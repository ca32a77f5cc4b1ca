/*
 * Gives callers a task that completes without awaiting anything.
 */
#include "app/core/noop_async.h"

namespace orv {

QCoro::Task<void> noopAsync()
{
    co_return;
}

}  // namespace orv
