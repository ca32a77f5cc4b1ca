#pragma once

// Template members of SerialQueue; included by serial_queue.h only.

#include <type_traits>
#include <utility>

namespace orv {

template <typename T> QCoro::Task<T> SerialQueue::run(std::function<QCoro::Task<T>()> job)
{
    std::shared_ptr<Impl> d = this->d;
    co_await acquire(d);
    // Hands the turn on however the job ends, even when it throws.
    struct Turn {
        std::shared_ptr<Impl> d;
        ~Turn() { SerialQueue::release(d); }
    } turn{std::move(d)};
    if constexpr (std::is_void_v<T>) {
        co_await job();
    } else {
        co_return co_await job();
    }
}

}  // namespace orv
