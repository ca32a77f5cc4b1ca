#pragma once

#include "app/core/worker_promise.h"

#include <QCoro/QCoroTask>
#include <chrono>
#include <cstdint>
#include <vector>

namespace orv {

// Time as the start-up and shutdown code sees it: wall-clock milliseconds and
// waits. The app uses the system clock; tests drive a ManualClock so limits of
// many seconds pass at once.
class Clock {
public:
    virtual ~Clock() = default;
    virtual int64_t nowMs() const = 0;
    virtual QCoro::Task<void> sleep(std::chrono::milliseconds duration) = 0;
};

// The process-wide system clock (QTimer waits on the calling thread).
Clock& systemClock();

// A clock that moves only when told. Sleepers whose deadline has come resume
// from the event loop, in deadline order.
class ManualClock : public Clock {
public:
    explicit ManualClock(int64_t startMs = 1'700'000'000'000) : now_(startMs) {}
    int64_t nowMs() const override { return now_; }
    QCoro::Task<void> sleep(std::chrono::milliseconds duration) override;
    void advance(std::chrono::milliseconds by);
    int sleepers() const { return int(sleepers_.size()); }

private:
    struct Sleeper {
        int64_t deadline;
        Promise<void> wake;
    };
    int64_t now_;
    std::vector<Sleeper> sleepers_;
};

// Awaits the task for at most the limit on the clock: true when it finished,
// false when the limit passed first (the task keeps running on its own). A
// failure of the task within the limit reaches the caller.
QCoro::Task<bool> finishesWithin(Clock& clock, QCoro::Task<void> task, std::chrono::milliseconds limit);

// Runs every task at once and completes when all have ended; the first
// failure (in list order) is rethrown after that.
QCoro::Task<void> whenAll(std::vector<QCoro::Task<void>> tasks);

}  // namespace orv
