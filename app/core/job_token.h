#pragma once

#include "app/core/app_exception.h"

#include <QCoro/QCoroTask>
#include <coroutine>
#include <functional>
#include <vector>

namespace orv {

// What a background job throws when it stops because its token was
// cancelled. Its text form is only "취소됨", without a type name.
class JobCancelled : public AppException {
public:
    JobCancelled() : AppException(QStringLiteral("취소됨")) {}
    QString typeName() const override { return QStringLiteral("JobCancelled"); }
    QString toString() const override { return message(); }
};

// Whether the failure is a JobCancelled (a stop, not an error to report).
bool isJobCancelled(const std::exception_ptr& error);

// Cancellation and pause token of one run of one background job. Main thread
// only. It goes from not cancelled to cancelled once. Not copyable: the
// service and its job share one token (hold it in a std::shared_ptr).
class JobToken {
public:
    // Completes when the job may run its next unit of work.
    using Gate = std::function<QCoro::Task<void>()>;
    // True when the job should yield now.
    using PauseTest = std::function<bool()>;

    struct Options {
        Gate gate = {};
        PauseTest pauseTest = {};
    };

    JobToken() = default;
    // JobToken({.gate = ..., .pauseTest = ...}); both may be left out.
    explicit JobToken(Options options);
    JobToken(const JobToken&) = delete;
    JobToken& operator=(const JobToken&) = delete;
    ~JobToken();

    // Completes the cancellation once; later calls do nothing. Callbacks run
    // here, in the order they were attached; waiters resume on the next turn
    // of the event loop.
    void cancel();
    bool isCancelled() const { return cancelled_; }
    void throwIfCancelled() const;

    bool hasGate() const { return bool(gate_); }
    bool hasPauseTest() const { return bool(pauseTest_); }
    // The pause test evaluated now; false without one.
    bool isPaused() const;
    // Awaits the gate when there is one; completes at once otherwise.
    QCoro::Task<void> waitUntilResumed() const;

    // Runs the callback when the token is cancelled, at once when it already
    // is. Returns an id for removeCancelCallback (0 when it ran at once).
    int onCancelled(std::function<void()> callback);
    void removeCancelCallback(int id);

    // co_await token.cancellation(): resumes once the token is cancelled. The
    // token must outlive the wait; a token dropped uncancelled never resumes it.
    class CancelAwaiter {
    public:
        explicit CancelAwaiter(JobToken& token) : token_(token) {}
        bool await_ready() const noexcept { return token_.isCancelled(); }
        void await_suspend(std::coroutine_handle<> handle);
        void await_resume() const noexcept {}

    private:
        JobToken& token_;
    };
    CancelAwaiter cancellation() { return CancelAwaiter(*this); }

private:
    Gate gate_;
    PauseTest pauseTest_;
    bool cancelled_ = false;
    int nextCallbackId_ = 1;
    std::vector<std::pair<int, std::function<void()>>> callbacks_;
    std::vector<std::coroutine_handle<>> waiters_;
};

}  // namespace orv
