/*
 * Runs tasks without waiting for them, and bounds a wait by letting two detached coroutines race
 * to resolve one promise.
 */
#include "app/core/task_helpers.h"

#include <QCoro/QCoroTimer>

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

namespace {

QCoro::Task<void> relay(Promise<void> from, Promise<void> to)
{
    co_await from;
    to.resolve();
}

QCoro::Task<void> resolveAfter(std::chrono::milliseconds limit, Promise<void> to)
{
    co_await QCoro::sleepFor(limit);
    to.resolve();
}

}  // namespace

QCoro::Task<void> waitAtMost(Promise<void> done, std::chrono::milliseconds limit)
{
    Promise<void> either;
    // If awaiting done throws, detach swallows the exception and the wait lasts until the limit
    // passes.
    detach(relay(done, either));
    detach(resolveAfter(limit, either));
    co_await either;
}

}  // namespace orv
