/*
 * Checks that queued coroutine jobs run one at a time in the order they were queued, whatever
 * happens to the jobs around them. Each call to run returns a task that carries that job's own
 * result or exception, while the queue moves on to the next job. The tests often await a later
 * task first, so that the order seen comes from the queue and not from the order of waiting.
 */
#include "app/core/serial_queue.h"
#include "app/core/app_exception.h"
#include "tests/app/core/kit_test_support.h"

#include <gtest/gtest.h>
#include <QCoro/QCoroTimer>
#include <QTimer>

namespace orv {
namespace {

ORV_DECLARE_EXCEPTION(JobFailed, AppException)

QCoro::Task<void> sleepMs(int ms)
{
    // The timer is a local of the coroutine frame, so it stays alive while the coroutine is
    // suspended on it.
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(ms);
    co_await timer;
}

TEST(SerialQueue, KeepsOrderWhenAJobThrows)
{
    SerialQueue queue;
    std::vector<QString> log;
    // Each job sleeps less than the one before, so without the chain they would finish in reverse.
    auto job = [&log](int i, bool fail) {
        // The captures live in the lambda object and not in the coroutine frame, so the queue has
        // to keep the job function alive until its coroutine ends.
        return [&log, i, fail]() -> QCoro::Task<int> {
            log.push_back(QStringLiteral("start %1").arg(i));
            // The jobs sleep 40, 30 and 20 ms.
            co_await sleepMs(40 - i * 10);
            log.push_back(QStringLiteral("end %1").arg(i));
            if (fail)
                throw JobFailed(QStringLiteral("job %1").arg(i));
            co_return i;
        };
    };
    auto a = queue.run<int>(job(0, false));
    auto b = queue.run<int>(job(1, true));
    auto c = queue.run<int>(job(2, false));
    // The count includes the job already running as well as the two behind it.
    EXPECT_EQ(queue.pending(), 3);
    // Once the last job is done the earlier two must be done too, so the waits below only collect
    // stored results, including the stored exception.
    EXPECT_EQ(test::run(std::move(c)), 2);
    EXPECT_EQ(test::run(std::move(a)), 0);
    try {
        test::run(std::move(b));
        FAIL();
    } catch (const JobFailed& e) {
        EXPECT_EQ(e.message(), QStringLiteral("job 1"));  // only its own caller sees it
    }
    EXPECT_EQ(log, (std::vector<QString>{"start 0", "end 0", "start 1", "end 1", "start 2", "end 2"}));
    EXPECT_EQ(queue.pending(), 0);
}

TEST(SerialQueue, ThrowBeforeFirstAwaitAndVoidJobs)
{
    SerialQueue queue;
    int ran = 0;
    auto bad = queue.run<void>([]() -> QCoro::Task<void> {
        throw JobFailed(QStringLiteral("at once"));
        // Makes the lambda a coroutine, so the throw lands in the task and not in the queue's call
        // to the job.
        co_return;
    });
    auto good = queue.run<void>([&ran]() -> QCoro::Task<void> {
        ++ran;
        co_return;
    });
    EXPECT_THROW(test::run(std::move(bad)), JobFailed);
    test::run(std::move(good));
    EXPECT_EQ(ran, 1);
    // An empty job function fails its caller and leaves the chain usable.
    EXPECT_THROW(test::run(queue.run<int>({})), std::bad_function_call);
    EXPECT_EQ(test::run(queue.run<int>([]() -> QCoro::Task<int> { co_return 5; })), 5);
}

TEST(SerialQueue, JobQueuedWhileTurnPassesWaitsItsTurn)
{
    SerialQueue queue;
    std::vector<int> order;
    auto first = queue.run<void>([&]() -> QCoro::Task<void> {
        co_await sleepMs(5);
        order.push_back(1);
    });
    auto second = queue.run<void>([&]() -> QCoro::Task<void> {
        order.push_back(2);
        co_return;
    });
    test::run(std::move(first));
    // Queued after the first finished but before the second ran.
    auto third = queue.run<void>([&]() -> QCoro::Task<void> {
        order.push_back(3);
        co_return;
    });
    // Waiting for the third job before the second would expose a queue that lets a newcomer start
    // as soon as the running job ends.
    test::run(std::move(third));
    test::run(std::move(second));
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(SerialQueue, JobsOutliveTheQueue)
{
    std::vector<int> order;
    QCoro::Task<void> a, b;
    {
        // The queue is destroyed while the first job sleeps and the second has not begun. Both
        // must still run, in order, so the state they need can't belong to the queue object alone.
        SerialQueue queue;
        a = queue.run<void>([&]() -> QCoro::Task<void> {
            co_await sleepMs(5);
            order.push_back(1);
        });
        b = queue.run<void>([&]() -> QCoro::Task<void> {
            order.push_back(2);
            co_return;
        });
    }
    test::run(std::move(b));
    test::run(std::move(a));
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

}  // namespace
}  // namespace orv
