#pragma once

#include <QtGlobal>
#include <functional>

namespace orv {

// Milliseconds since the epoch that only ever increase: the wall clock, or
// one more than the previous value when the wall clock is not later. Seeded
// with the largest value already stored, the order also holds across
// restarts and after the clock was set back.
class MonotonicClock {
public:
    using WallClock = std::function<qint64()>;
    explicit MonotonicClock(WallClock wall = {});

    void seed(qint64 largestStored);
    qint64 nowMs();
    qint64 last() const { return last_; }

private:
    WallClock wall_;
    qint64 last_ = 0;
};

}  // namespace orv
