/*
 * Hands out strictly rising millisecond stamps by comparing the wall clock with the last value
 * given.
 */
#include "app/database/monotonic_clock.h"

#include <QDateTime>

namespace orv {

MonotonicClock::MonotonicClock(WallClock wall)
    : wall_(wall ? std::move(wall) : WallClock([] { return QDateTime::currentMSecsSinceEpoch(); }))
{
}

void MonotonicClock::seed(qint64 largestStored)
{
    if (largestStored > last_)
        last_ = largestStored;
}

qint64 MonotonicClock::nowMs()
{
    qint64 t = wall_();
    // With last_ at 1000, readings of 990 and then 1000 give 1001 and 1002.
    if (t <= last_)
        t = last_ + 1;
    last_ = t;
    return t;
}

}  // namespace orv
