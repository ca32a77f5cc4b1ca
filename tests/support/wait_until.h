#pragma once

// Runs the event loop until a condition holds (coroutines awaiting signals
// and timers resume from it); false once the time is up.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <chrono>

namespace orv::test {

template <typename F> bool waitUntil(F condition, int timeoutMs = 5000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

template <typename F> bool waitUntil(F condition, std::chrono::milliseconds limit)
{
    return waitUntil(std::move(condition), int(limit.count()));
}

// A few turns of the event loop, for work that is queued but not awaited.
inline void pumpEvents(int rounds = 20)
{
    for (int i = 0; i < rounds; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

}  // namespace orv::test
