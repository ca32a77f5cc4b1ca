/*
 * Supplies the event-loop clock and the sleep() that works on top of startTimer() of whichever
 * clock it is called on.
 */
#include "app/knowledge/helper/supervisor_clock.h"

#include <QCoro/QCoroSignal>
#include <QTimer>

namespace orv {
namespace {

class QtClockTimer final : public ClockTimer {
public:
    QtClockTimer(std::chrono::milliseconds interval, bool repeat, std::function<void()> callback)
    {
        timer_.setInterval(interval);
        timer_.setSingleShot(!repeat);
        QObject::connect(&timer_, &QTimer::timeout, &timer_, std::move(callback));
        timer_.start();
    }

private:
    QTimer timer_;
};

class QtClock final : public SupervisorClock {
public:
    std::unique_ptr<ClockTimer> startTimer(
        std::chrono::milliseconds interval, bool repeat, std::function<void()> callback) override
    {
        return std::make_unique<QtClockTimer>(interval, repeat, std::move(callback));
    }
};

} // namespace

QCoro::Task<void> SupervisorClock::sleep(std::chrono::milliseconds duration)
{
    auto waker = std::make_shared<ClockWaker>();
    // The callback may run inside startTimer() itself, before anything waits for woken(). The flag
    // records that, and without it the coroutine would wait for a signal already sent.
    auto fired = std::make_shared<bool>(false);
    // Held in the coroutine until sleep() ends, because destroying the timer cancels it.
    auto timer = startTimer(duration, false, [waker, fired] {
        *fired = true;
        Q_EMIT waker->woken();
    });
    if (!*fired)
        co_await qCoro(waker.get(), &ClockWaker::woken);
}

SupervisorClock& SupervisorClock::system()
{
    static QtClock clock;
    return clock;
}

} // namespace orv
