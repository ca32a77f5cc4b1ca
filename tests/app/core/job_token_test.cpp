/*
 * Tests the token through which a long job notices cancellation and waits while it should pause.
 * Cancelling sets a flag that stays set, runs the registered callbacks and resumes coroutines that
 * await it; pausing rests on two optional hooks, a pause test and a gate to await. The last test
 * combines them in the loop a job runs. Several checks rely on QCoro tasks starting at once: the
 * body runs during the call, up to its first suspension.
 */
#include "app/core/job_token.h"

#include <QCoro/QCoroTimer>
#include <QTimer>
#include <QElapsedTimer>
#include <QCoreApplication>
#include "tests/support/run_task.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

using orv::JobCancelled;
using orv::JobToken;

TEST(JobCancelled, TextFormHasNoTypeName)
{
    // Here toString leaves out the type name and gives the bare text, though typeName still
    // returns it.
    const JobCancelled e;
    EXPECT_EQ(e.toString(), QStringLiteral("취소됨"));
    EXPECT_EQ(QString::fromUtf8(e.what()), QStringLiteral("취소됨"));
    EXPECT_EQ(e.typeName(), QStringLiteral("JobCancelled"));
}

TEST(JobToken, CancelIsOneWayAndIdempotent)
{
    JobToken token;
    EXPECT_FALSE(token.isCancelled());
    EXPECT_NO_THROW(token.throwIfCancelled());
    token.cancel();
    token.cancel();
    EXPECT_TRUE(token.isCancelled());
    EXPECT_THROW(token.throwIfCancelled(), JobCancelled);
}

TEST(JobToken, WithoutGateOrPauseTestNeverWaitsOrYields)
{
    JobToken token;
    EXPECT_FALSE(token.hasGate());
    EXPECT_FALSE(token.hasPauseTest());
    EXPECT_FALSE(token.isPaused());
    bool done = false;
    auto task = [&]() -> QCoro::Task<void> {
        co_await token.waitUntilResumed();
        done = true;
    }();
    // Completes without an event-loop turn.
    EXPECT_TRUE(done);
    orv::test::runTask(std::move(task));
}

TEST(JobToken, PauseTestIsEvaluatedAtEveryUse)
{
    bool meetingActive = false;
    int calls = 0;
    JobToken token({.pauseTest = [&] {
        ++calls;
        return meetingActive;
    }});
    EXPECT_FALSE(token.isPaused());
    meetingActive = true;
    EXPECT_TRUE(token.isPaused());
    meetingActive = false;
    EXPECT_FALSE(token.isPaused());
    // Three questions make three calls, so the answer is not cached and a job sees a change at its
    // next check.
    EXPECT_EQ(calls, 3);
}

TEST(JobToken, WaitUntilResumedAwaitsTheGate)
{
    int gateRuns = 0;
    bool released = false;
    // The gate suspends for 20 ms, so released is true afterwards only if waitUntilResumed waited
    // for its end, not just its start.
    JobToken token({.gate = [&]() -> QCoro::Task<void> {
        ++gateRuns;
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(std::chrono::milliseconds(20));
        co_await timer;
        released = true;
    }});
    EXPECT_TRUE(token.hasGate());
    orv::test::runTask(token.waitUntilResumed());
    EXPECT_TRUE(released);
    orv::test::runTask(token.waitUntilResumed());
    // Each wait starts the gate afresh, even though an earlier one has finished.
    EXPECT_EQ(gateRuns, 2);
}

TEST(JobToken, CancelCallbacksRunOnceInOrder)
{
    JobToken token;
    QStringList seen;
    token.onCancelled([&] { seen << "a"; });
    const int removed = token.onCancelled([&] { seen << "removed"; });
    // An exception from one callback must neither escape from cancel nor keep the later ones from
    // running, so b is still recorded.
    token.onCancelled([&] { throw std::runtime_error("conversation already gone"); });
    token.onCancelled([&] {
        // The flag is set before the callbacks run, so they already see the token as cancelled.
        EXPECT_TRUE(token.isCancelled());
        seen << "b";
    });
    token.removeCancelCallback(removed);
    EXPECT_NO_THROW(token.cancel());
    token.cancel();
    EXPECT_EQ(seen, (QStringList{"a", "b"}));
    // Attached after the fact: runs at once.
    token.onCancelled([&] { seen << "late"; });
    EXPECT_EQ(seen, (QStringList{"a", "b", "late"}));
}

TEST(JobToken, CancellationCanBeAwaited)
{
    auto token = std::make_shared<JobToken>();
    bool resumed = false;
    // The token and flag are parameters because parameters are kept in the coroutine frame.
    // Captures would vanish with this temporary lambda while the coroutine is still suspended.
    auto waiter = [](std::shared_ptr<JobToken> t, bool& flag) -> QCoro::Task<void> {
        co_await t->cancellation();
        flag = true;
    }(token, resumed);
    EXPECT_FALSE(resumed);
    QTimer::singleShot(10, [token] { token->cancel(); });
    orv::test::runTask(std::move(waiter));
    EXPECT_TRUE(resumed);

    // Already cancelled: no suspension at all.
    bool immediate = false;
    auto again = [](std::shared_ptr<JobToken> t, bool& flag) -> QCoro::Task<void> {
        co_await t->cancellation();
        flag = true;
    }(token, immediate);
    EXPECT_TRUE(immediate);
    orv::test::runTask(std::move(again));
}

// The job contract: check, await the gate, check again; a cancel during the
// gate stops the job with JobCancelled.
TEST(JobToken, CancelDuringTheGateStopsTheJob)
{
    auto token = std::make_shared<JobToken>(JobToken::Options{.gate = []() -> QCoro::Task<void> {
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(std::chrono::milliseconds(30));
        co_await timer;
    }});
    int units = 0;
    auto job = [](std::shared_ptr<JobToken> t, int& done) -> QCoro::Task<void> {
        for (int i = 0; i < 3; ++i) {
            t->throwIfCancelled();
            co_await t->waitUntilResumed();
            // The cancel after 5 ms falls inside the 30 ms gate, when the first check has already
            // passed. Without this second check the job would finish one unit before noticing, and
            // units would be 1.
            t->throwIfCancelled();
            ++done;
        }
    };
    // The timer can fire only while runTask turns the event loop, so it is set before the job
    // starts.
    QTimer::singleShot(5, [token] { token->cancel(); });
    EXPECT_THROW(orv::test::runTask(job(token, units)), JobCancelled);
    EXPECT_EQ(units, 0);
}
