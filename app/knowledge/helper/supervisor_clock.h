#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <chrono>
#include <functional>
#include <memory>

namespace orv {

// A running timer; destroying it cancels it.
class ClockTimer {
public:
    virtual ~ClockTimer() = default;
};

// Time as the supervisor sees it: pauses and periodic checks. Tests drive a
// fake one by hand.
class SupervisorClock {
public:
    virtual ~SupervisorClock() = default;
    virtual std::unique_ptr<ClockTimer> startTimer(
        std::chrono::milliseconds interval, bool repeat, std::function<void()> callback)
        = 0;
    // Completes after `duration`.
    QCoro::Task<void> sleep(std::chrono::milliseconds duration);

    // The real clock (QTimer on the calling thread's event loop).
    static SupervisorClock& system();
};

// Wakes a waiting coroutine from a timer or another callback.
class ClockWaker : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void woken();
};

} // namespace orv
