#include "app/core/serial_queue.h"

#include "app/core/worker_promise.h"

#include <deque>

namespace orv {

struct SerialQueue::Impl {
    int pending = 0;  // queued or running
    bool busy = false;
    std::deque<Promise<void>> waiting;
};

SerialQueue::SerialQueue() : d(std::make_shared<Impl>()) {}
SerialQueue::~SerialQueue() = default;

int SerialQueue::pending() const { return d->pending; }

QCoro::Task<void> SerialQueue::acquire(std::shared_ptr<Impl> d)
{
    ++d->pending;
    if (!d->busy) {
        d->busy = true;
        co_return;
    }
    Promise<void> turn;
    d->waiting.push_back(turn);
    co_await turn;
}

void SerialQueue::release(const std::shared_ptr<Impl>& d)
{
    --d->pending;
    if (d->waiting.empty()) {
        d->busy = false;
        return;
    }
    // The turn passes straight to the next job; busy stays set so a job queued
    // meanwhile cannot jump ahead of it.
    Promise<void> next = std::move(d->waiting.front());
    d->waiting.pop_front();
    next.resolve();
}

}  // namespace orv
