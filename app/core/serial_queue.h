#pragma once

#include <QCoro/QCoroTask>
#include <functional>
#include <memory>

namespace orv {

// Runs asynchronous jobs one after another in the order they were queued.
// A job that throws fails only its own caller; the next job still runs.
class SerialQueue {
public:
    SerialQueue();
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    template <typename T>
    QCoro::Task<T> run(std::function<QCoro::Task<T>()> job);

    // Jobs queued or running.
    int pending() const;

private:
    struct Impl;
    // Static so a job that outlives the queue object still hands the turn on.
    static QCoro::Task<void> acquire(std::shared_ptr<Impl> d);
    static void release(const std::shared_ptr<Impl>& d);
    std::shared_ptr<Impl> d;
};

}  // namespace orv

#include "app/core/serial_queue_impl.h"
