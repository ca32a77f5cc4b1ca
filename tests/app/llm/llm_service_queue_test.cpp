/*
 * Checks how LlmService orders, isolates and cancels its jobs, using a host whose worker never
 * starts, so no model is needed. The queue tests first schedule a job that waits on a gate
 * promise; everything scheduled after it stays queued and can be inspected until the gate is
 * resolved. The jobs refer to locals of the test, so a test must wait for its tasks before it
 * returns.
 */
#include "app/core/worker_promise.h"
#include "app/llm/llm_exception.h"
#include "app/llm/llm_service.h"
#include "app/llm/llm_worker_host.h"

#include "tests/support/run_task.h"
#include <QCoro/QCoroTask>
#include <gtest/gtest.h>

namespace orv {
namespace {

// QCoro::waitFor (0.8) never returns when a task throws.
template <typename T>
T waitTask(QCoro::Task<T> task) {
    return test::runTask(std::move(task), 60000);
}

using P = LlmPriority;

struct Case {
    // Becomes part of the test's name, where GoogleTest accepts only letters, digits and
    // underscores.
    const char* name;
    std::vector<std::pair<QString, P>> queued;  // queued, in order, while a job runs
    // Leaves out the blocking job, whose own entry the test puts in front.
    QStringList expectedOrder;
};

class Queue : public ::testing::TestWithParam<Case> {};

TEST_P(Queue, RunsOneJobAtATimeNormalBeforeBackgroundFifoWithin) {
    LlmService service(new LlmWorkerHost());
    QStringList ran;
    Promise<void> gate;
    // Takes the only job slot until the gate opens. Without it the first queued job could start at
    // once, and a later normal job would have nothing to overtake.
    auto blocker = service.schedule<void>([&]() -> QCoro::Task<void> {
        ran << "running";
        co_await gate;
    });
    std::vector<QCoro::Task<void>> tasks;
    int concurrent = 0, maxConcurrent = 0;
    for (const auto& [name, priority] : GetParam().queued) {
        // The name is copied into the job because the job runs only after this loop has moved on.
        tasks.push_back(service.schedule<void>(
            [&, name]() -> QCoro::Task<void> {
                maxConcurrent = std::max(maxConcurrent, ++concurrent);
                ran << name;
                --concurrent;
                co_return;
            },
            priority));
    }
    // The running job counts as pending as well: four queued jobs and the blocker make 5.
    EXPECT_EQ(service.pendingJobs(), int(GetParam().queued.size()) + 1);
    gate.resolve();
    waitTask(std::move(blocker));
    // Waiting in the order of scheduling is fine even though the jobs run in another order: a
    // finished task keeps its result, and the order is read from the recorded names.
    for (auto& t : tasks)
        waitTask(std::move(t));
    QStringList expected{"running"};
    expected += GetParam().expectedOrder;
    EXPECT_EQ(ran, expected);
    EXPECT_EQ(maxConcurrent, 1);
    EXPECT_EQ(service.pendingJobs(), 0);
}

// In the first case B1, N1, N2, B2 arrive in that order. Both normal jobs pass B1 but keep their
// own order, and B2 stays behind B1, which gives N1, N2, B1, B2.
INSTANTIATE_TEST_SUITE_P(
    Orders, Queue,
    ::testing::Values(
        Case{"NormalJumpsBackground", {{"B1", P::background}, {"N1", P::normal}, {"N2", P::normal}, {"B2", P::background}},
             {"N1", "N2", "B1", "B2"}},
        Case{"NormalsKeepTheirOrder", {{"N1", P::normal}, {"B1", P::background}, {"N2", P::normal}}, {"N1", "N2", "B1"}},
        Case{"BackgroundIsFifo", {{"B1", P::background}, {"B2", P::background}, {"B3", P::background}},
             {"B1", "B2", "B3"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LlmServiceQueue, WaitingHigherPriorityAndQueueTable) {
    LlmService service(new LlmWorkerHost());
    Promise<void> gate;
    auto blocker = service.schedule<void>([&]() -> QCoro::Task<void> { co_await gate; }, P::background);
    auto b1 = service.schedule<int>([]() -> QCoro::Task<int> { co_return 1; }, P::background);
    // Only b1 is waiting, and an equal priority does not count as a higher one.
    EXPECT_FALSE(service.hasWaitingHigherPriority(P::background));
    auto n1 = service.schedule<int>([]() -> QCoro::Task<int> { co_return 2; }, P::normal);
    auto n2 = service.schedule<int>([]() -> QCoro::Task<int> { co_return 3; }, P::normal);
    auto b2 = service.schedule<int>([]() -> QCoro::Task<int> { co_return 4; }, P::background);
    // The list is in running order, not arrival order, and leaves out the blocker, which is
    // already running.
    EXPECT_EQ(service.queuedPriorities(), (QList<P>{P::normal, P::normal, P::background, P::background}));
    EXPECT_TRUE(service.hasWaitingHigherPriority(P::background));
    EXPECT_FALSE(service.hasWaitingHigherPriority(P::normal));
    gate.resolve();
    waitTask(std::move(blocker));
    EXPECT_EQ(waitTask(std::move(b1)), 1);
    EXPECT_EQ(waitTask(std::move(n1)), 2);
    EXPECT_EQ(waitTask(std::move(n2)), 3);
    EXPECT_EQ(waitTask(std::move(b2)), 4);
}

TEST(LlmServiceQueue, AFailureReachesOnlyItsCaller) {
    LlmService service(new LlmWorkerHost());
    auto bad = service.schedule<int>([]() -> QCoro::Task<int> {
        throw LlmException("boom");
        // Never reached, but it makes the lambda a coroutine, so the exception is stored in the
        // task instead of being thrown straight out of the call.
        co_return 0;
    });
    // Scheduled behind the failing job, so its result also shows that a failure does not stall the
    // queue.
    auto good = service.schedule<int>([]() -> QCoro::Task<int> { co_return 7; });
    try {
        waitTask(std::move(bad));
        FAIL();
    } catch (const LlmException& e) {
        EXPECT_EQ(e.toString(), "LlmException: boom");
    }
    EXPECT_EQ(waitTask(std::move(good)), 7);
}

TEST(LlmServiceQueue, AReplyCancelledBeforeItsJobSendsNothing) {
    LlmService service(new LlmWorkerHost());
    Promise<void> gate;
    auto blocker = service.schedule<void>([&]() -> QCoro::Task<void> { co_await gate; });
    bool statsCalled = false;
    // The host has no worker: a send would fail with "backend not loaded".
    auto stream = service.streamReply(LlmConversation(service.host(), 1), "hi",
                                      [&](GenerationStats) { statsCalled = true; });
    // The gate is still closed, so the reply's job has not started when it is cancelled.
    stream->cancel();
    gate.resolve();
    waitTask(std::move(blocker));
    // An empty result without an exception is the proof that nothing was sent, since a send would
    // have failed here.
    EXPECT_TRUE(waitTask(stream->readAll()).isEmpty());
    EXPECT_FALSE(statsCalled);
    EXPECT_EQ(service.status(), LlmStatus::unloaded);
}

TEST(LlmServiceQueue, WithoutAWorkerEverythingFailsWithBackendNotLoaded) {
    LlmService service(new LlmWorkerHost());
    try {
        waitTask(service.countTokens("abc"));
        FAIL();
    } catch (const LlmException& e) {
        EXPECT_EQ(e.message(), "backend not loaded");
    }
    // Goes straight to the host, past the service's queue: the host itself must also report the
    // missing worker through the stream.
    auto stream = service.host()->sendMessage(LlmConversation(service.host(), 1), "x");
    EXPECT_THROW(waitTask(stream->readAll()), LlmException);
    // Disposing a host that never started does nothing.
    waitTask(service.host()->dispose());
    EXPECT_FALSE(service.host()->isStarted());
}

TEST(SamplingParams, DefaultsAndSettings) {
    // Compares by exact equality, so a change to one of these defaults has to be made here too.
    EXPECT_EQ(SamplingParams::defaults(), (SamplingParams{0.4, 40, 0.9, 1.05}));
}

}  // namespace
}  // namespace orv
