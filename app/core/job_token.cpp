/*
 * Implements the one-way cancellation of a background job and its optional pausing. cancel() sets
 * the flag, runs the attached callbacks, then schedules the coroutines waiting on cancellation();
 * a job can also poll with throwIfCancelled. There are no locks, so everything relies on staying
 * on one thread.
 */
#include "app/core/job_token.h"

#include <QCoreApplication>
#include <QDebug>
#include <QMetaObject>
#include <algorithm>

namespace orv {

bool isJobCancelled(const std::exception_ptr& error)
{
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const JobCancelled&) {
        return true;
    } catch (...) {
        return false;
    }
}

JobToken::JobToken(Options options)
    : gate_(std::move(options.gate)), pauseTest_(std::move(options.pauseTest))
{
}

JobToken::~JobToken() = default;

void JobToken::cancel()
{
    if (cancelled_)
        return;
    // Set before the callbacks run, so a nested cancel() returns at once and a callback attached
    // meanwhile runs immediately instead of being stored and forgotten.
    cancelled_ = true;
    // Taken out first: a callback may attach or remove others.
    auto callbacks = std::exchange(callbacks_, {});
    for (auto& [id, callback] : callbacks) {
        try {
            callback();
        } catch (const std::exception& e) {
            // cancel() runs from stop and dispose paths and must not throw.
            qWarning().noquote() << "[JobToken] cancel callback failed:" << e.what();
        } catch (...) {
            qWarning().noquote() << "[JobToken] cancel callback failed";
        }
    }
    auto waiters = std::exchange(waiters_, {});
    for (auto handle : waiters) {
        // Queued so that a resumed coroutine does not run inside cancel()'s caller; without an
        // application there is no queue, and it resumes here.
        if (auto* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(app, [handle] { handle.resume(); }, Qt::QueuedConnection);
        else
            handle.resume();
    }
}

void JobToken::throwIfCancelled() const
{
    if (cancelled_)
        throw JobCancelled();
}

bool JobToken::isPaused() const
{
    return pauseTest_ ? pauseTest_() : false;
}

QCoro::Task<void> JobToken::waitUntilResumed() const
{
    if (gate_) {
        Gate gate = gate_;  // the token may be dropped while we wait
        co_await gate();
    }
}

int JobToken::onCancelled(std::function<void()> callback)
{
    if (!callback)
        return 0;
    if (cancelled_) {
        callback();
        return 0;
    }
    // Ids start at 1, so passing the 0 of a callback that was not stored to removeCancelCallback
    // removes nothing.
    const int id = nextCallbackId_++;
    callbacks_.emplace_back(id, std::move(callback));
    return id;
}

void JobToken::removeCancelCallback(int id)
{
    std::erase_if(callbacks_, [id](const auto& entry) { return entry.first == id; });
}

void JobToken::CancelAwaiter::await_suspend(std::coroutine_handle<> handle)
{
    token_.waiters_.push_back(handle);
}

}  // namespace orv
