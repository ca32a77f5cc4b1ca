/*
 * Jobs pushed under one mutex are popped by a single thread, which runs each one with the lock
 * released, so a job may itself post more. Blocking calls are built on the posting path and
 * therefore wait behind earlier jobs. Destruction raises a flag and joins.
 */
#include "host/audio/dispatch_queue.h"

#include <pthread.h>

namespace orv::host {

DispatchQueue::DispatchQueue(QString label) : label_(std::move(label))
{
    thread_ = std::thread([this] { loop(); });
}

DispatchQueue::~DispatchQueue()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void DispatchQueue::async(std::function<void()> job)
{
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void DispatchQueue::sync(std::function<void()> job)
{
    if (isCurrent()) {
        job();
        return;
    }
    std::mutex doneMutex;
    std::condition_variable doneCv;
    bool done = false;
    async([&] {
        job();
        // Notifying with the mutex held keeps the waiter from returning, and so from destroying
        // these stack locals, before the job has finished with them.
        std::lock_guard lock(doneMutex);
        done = true;
        doneCv.notify_all();
    });
    std::unique_lock lock(doneMutex);
    doneCv.wait(lock, [&] { return done; });
}

bool DispatchQueue::isCurrent() const
{
    return std::this_thread::get_id() == thread_.get_id();
}

void DispatchQueue::loop()
{
    // Thread names are limited to 15 characters; the tail of the label is the telling part.
    QByteArray name = label_.section(QLatin1Char('.'), -1).toUtf8().left(15);
    pthread_setname_np(pthread_self(), name.constData());
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
            // The wait ends with an empty deque only when stopping, so jobs queued before
            // destruction still run first.
            if (jobs_.empty())
                return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // A job's failure is its own; the queue keeps serving the next one.
        try {
            job();
        } catch (...) {
        }
    }
}

}  // namespace orv::host
