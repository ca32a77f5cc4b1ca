/*
 * Supplies real and test-driven waits, a time limit for a task, and a join for a list of tasks.
 * The last two start helper coroutines without awaiting them: the helpers report through a shared
 * Promise, which the caller awaits. This works because a QCoro task runs as soon as it is called,
 * up to its first suspension.
 */
#include "app/startup/clock.h"

#include <QDateTime>
#include <QTimer>
#include <algorithm>
#include <memory>

namespace orv {

namespace {

class SystemClock : public Clock {
public:
    int64_t nowMs() const override { return QDateTime::currentMSecsSinceEpoch(); }
    QCoro::Task<void> sleep(std::chrono::milliseconds duration) override
    {
        Promise<void> done;
        QTimer::singleShot(duration, [done]() mutable { done.resolve(); });
        co_await done;
    }
};

QCoro::Task<void> forwardVoid(QCoro::Task<void> task, Promise<bool> done)
{
    try {
        co_await task;
        done.resolve(true);
    } catch (...) {
        done.reject(std::current_exception());
    }
}

QCoro::Task<void> wakeAfter(Clock& clock, std::chrono::milliseconds limit, Promise<bool> done)
{
    auto wait = clock.sleep(limit);
    co_await wait;
    done.resolve(false);
}

struct JoinState {
    int left = 0;
    std::vector<std::exception_ptr> errors;
    Promise<void> done;
};

QCoro::Task<void> joinOne(QCoro::Task<void> task, std::shared_ptr<JoinState> state, size_t index)
{
    try {
        co_await task;
    } catch (...) {
        state->errors[index] = std::current_exception();
    }
    if (--state->left == 0)
        state->done.resolve();
}

}  // namespace

Clock& systemClock()
{
    static SystemClock clock;
    return clock;
}

QCoro::Task<void> ManualClock::sleep(std::chrono::milliseconds duration)
{
    Promise<void> wake;
    if (duration.count() <= 0)
        co_return;
    sleepers_.push_back({now_ + duration.count(), wake});
    co_await wake;
}

void ManualClock::advance(std::chrono::milliseconds by)
{
    now_ += by.count();
    std::stable_sort(sleepers_.begin(), sleepers_.end(),
                     [](const Sleeper& a, const Sleeper& b) { return a.deadline < b.deadline; });
    // Needs the sort above. With now_ at 1000 and sleeps of 50, 20 and 100, advancing by 50 wakes
    // deadlines 1020 and 1050, as an equal deadline counts as due, and leaves 1100.
    auto due = std::partition_point(sleepers_.begin(), sleepers_.end(),
                                    [this](const Sleeper& s) { return s.deadline <= now_; });
    std::vector<Sleeper> woken(sleepers_.begin(), due);
    sleepers_.erase(sleepers_.begin(), due);
    for (auto& s : woken)
        s.wake.resolve();
}

QCoro::Task<bool> finishesWithin(Clock& clock, QCoro::Task<void> task, std::chrono::milliseconds limit)
{
    Promise<bool> done;
    forwardVoid(std::move(task), done);
    // A task that ended without suspending has already settled the promise, so no wait is started.
    if (!done.isDone())
        wakeAfter(clock, limit, done);
    const bool finished = co_await done;
    co_return finished;
}

QCoro::Task<void> whenAll(std::vector<QCoro::Task<void>> tasks)
{
    auto state = std::make_shared<JoinState>();
    // Set in full before the loop, since a task may end inside its joinOne call; counting up there
    // would let the first one resolve the join early.
    state->left = int(tasks.size());
    state->errors.resize(tasks.size());
    // With no tasks nothing would resolve the promise, and awaiting it would hang.
    if (tasks.empty())
        co_return;
    for (size_t i = 0; i < tasks.size(); ++i)
        joinOne(std::move(tasks[i]), state, i);
    Promise<void> done = state->done;
    co_await done;
    for (auto& e : state->errors)
        if (e)
            std::rethrow_exception(e);
}

}  // namespace orv
