/*
 * Drives a ProcessWorker against real child processes and checks how start, request, post and
 * dispose behave when the child answers, crashes, exits, hangs or never becomes ready. A test
 * picks its child by the name given to options(), awaits each coroutine with run(), reads a failed
 * request as text through failureOf() and collects died signals in a DeathLog. Requests follow a
 * finished start, except where the refusal itself is tested. Whether a child is really gone is
 * asked of the kernel by pid, so the pid has to be taken before the worker forgets it.
 */
#include "app/core/worker.h"
#include "tests/app/core/kit_test_support.h"
#include "tests/support/test_env.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cerrno>
#include <csignal>

namespace orv {
namespace {

using namespace std::chrono_literals;
using test::run;

Value map(std::initializer_list<std::pair<const QString, Value>> items) { return Value(ValueMap(items)); }

ProcessWorker::Options options(const char* name)
{
    ProcessWorker::Options o;
    o.name = QString::fromUtf8(name);
    return o;
}

// Signal 0 delivers nothing and only asks whether the pid exists. A zombie still exists for the
// kernel, so this turns true only once the child has ended and been reaped. Any error other than
// ESRCH, such as a lack of permission, does not count as gone.
bool processGone(qint64 pid) { return ::kill(pid_t(pid), 0) != 0 && errno == ESRCH; }

// Awaits the task and returns the message of the WorkerException that ended it; other exceptions
// pass through and fail the test. A task that succeeds yields a text no test expects, so the
// comparison fails readably.
QString failureOf(QCoro::Task<Value>&& task)
{
    try {
        run(std::move(task));
    } catch (const WorkerException& e) {
        return e.message();
    }
    return QStringLiteral("(no failure)");
}

// Records died() and checks no death is reported twice.
struct DeathLog {
    std::vector<QString> messages;
    // The connection has no context object and the lambda holds this, so it lasts as long as the
    // worker. The log must therefore stay at its address: no copy, no move, and no died signal
    // once it is gone.
    explicit DeathLog(Worker& worker)
    {
        QObject::connect(&worker, &Worker::died, [this](const QString& m) { messages.push_back(m); });
    }
};

TEST(ProcessWorker, FindsTheWorkerBesideTheExecutable)
{
    // The expected path is the default one, so a run that names another executable is skipped
    // rather than failed.
    if (!qEnvironmentVariableIsEmpty("ORVANE_WORKER_EXE"))
        GTEST_SKIP() << "ORVANE_WORKER_EXE is set";
    EXPECT_EQ(workerExecutablePath(), QDir(test::binDir()).filePath(QStringLiteral("orvane-worker")));
}

TEST(ProcessWorker, EchoesEveryKindAndLargeFrames)
{
    ProcessWorker worker(options("test_echo"));
    EXPECT_EQ(worker.processId(), 0);
    run(worker.start());
    EXPECT_TRUE(worker.isRunning());
    EXPECT_GT(worker.processId(), 0);
    // The entries reach for edges: -1 shifted by 40 does not fit 32 bits, the bytes 0 and 255 are
    // the ends of their range, and one list is empty. The fractions 0.25, 0.5 and 1.5 are exact in
    // binary, so plain equality is enough.
    const Value values[] = {
        Value(),
        Value(true),
        Value(int64_t(-1) << 40),
        Value(0.25),
        Value(QStringLiteral("회의록 ✓")),
        Value(std::vector<uint8_t>{0, 255}),
        Value(std::vector<int32_t>{-7}),
        Value(std::vector<int64_t>{}),
        Value(std::vector<float>(1600, 0.5f)),
        Value(std::vector<double>{1.5}),
        Value(ValueList{Value(1), Value(ValueMap{{QStringLiteral("k"), Value("v")}})}),
    };
    for (const Value& v : values)
        EXPECT_EQ(run(worker.request(v)), v);

    // 50 MiB each way: written as the socket takes it, read into one buffer.
    std::vector<float> big(50 * 1024 * 1024 / 4);
    // The pattern repeats after 1000 elements, so lost or shifted data shows up in the comparison,
    // which an all-zero buffer would hide.
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = float(i % 1000) * 0.001f;
    const Value bigValue(big);
    // EXPECT_TRUE on the comparison keeps a mismatch from printing 13,107,200 floats.
    EXPECT_TRUE(run(worker.request(bigValue), 60s) == bigValue);
    run(worker.dispose(2s));
}

TEST(ProcessWorker, RepliesAreMatchedById)
{
    ProcessWorker worker(options("test_echo"));
    run(worker.start());
    std::vector<QCoro::Task<Value>> tasks;
    // All 200 requests are outstanding before the first is awaited. Every seventh, from 0 to 196,
    // asks for a failure that carries its own index, so an answer or error handed to the wrong
    // request is noticed.
    for (int i = 0; i < 200; ++i)
        tasks.push_back(worker.request(i % 7 == 0 ? map({{QStringLiteral("fail"), Value(QString::number(i))}})
                                                  : Value(i)));
    for (int i = 0; i < 200; ++i) {
        if (i % 7 == 0)
            EXPECT_EQ(failureOf(std::move(tasks[size_t(i)])), QString::number(i));
        else
            EXPECT_EQ(run(std::move(tasks[size_t(i)])), Value(i));
    }
    // The worker survives its handler's failures.
    EXPECT_EQ(run(worker.request(Value("after"))), Value("after"));
}

TEST(ProcessWorker, RequestWhileNotRunningFails)
{
    ProcessWorker worker(options("test_echo"));
    // The refusal has to arrive through the task. A throw from request() itself would happen while
    // the argument is evaluated, outside the try block in failureOf().
    EXPECT_EQ(failureOf(worker.request(Value(1))), QStringLiteral("test_echo not running"));
    worker.post(Value(1));  // dropped, no start
    EXPECT_FALSE(worker.isRunning());
}

TEST(ProcessWorker, KilledMidRequestFailsEveryPendingRequestAndRestarts)
{
    ProcessWorker worker(options("test_echo"));
    DeathLog deaths(worker);
    run(worker.start());
    const qint64 pid = worker.processId();
    std::vector<QCoro::Task<Value>> pending;
    // Each request sleeps for 20 seconds, so none can be answered before the kill.
    for (int i = 0; i < 3; ++i)
        pending.push_back(worker.request(map({{QStringLiteral("sleepMs"), Value(20000)}})));
    ASSERT_EQ(::kill(pid_t(pid), SIGKILL), 0);
    for (auto& task : pending)
        EXPECT_EQ(failureOf(std::move(task)), QStringLiteral("test_echo died: killed by signal 9"));
    // The died signal may come after the requests have failed, so the event loop runs until it is
    // seen.
    ASSERT_TRUE(test::waitUntil([&] { return !deaths.messages.empty(); }, std::chrono::seconds(20)));
    // Three failed requests still make one death.
    EXPECT_EQ(deaths.messages, std::vector<QString>{QStringLiteral("test_echo died: killed by signal 9")});
    EXPECT_FALSE(worker.isRunning());
    EXPECT_EQ(failureOf(worker.request(Value(1))), QStringLiteral("test_echo not running"));

    run(worker.start());
    EXPECT_NE(worker.processId(), pid);
    EXPECT_EQ(run(worker.request(Value("again"))), Value("again"));
    // The restart must not report the old death again.
    EXPECT_EQ(deaths.messages.size(), 1u);
}

TEST(ProcessWorker, AbortingWorkerFailsEveryPendingRequestAndRestarts)
{
    ProcessWorker worker(options("test_crash"));
    DeathLog deaths(worker);
    // The second round shows that a crash leaves the worker fit for another start and that each
    // crash is reported anew.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        run(worker.start());
        std::vector<QCoro::Task<Value>> pending;
        for (int i = 0; i < 3; ++i)
            pending.push_back(worker.request(Value(i)));
        for (auto& task : pending)
            EXPECT_EQ(failureOf(std::move(task)), QStringLiteral("test_crash died: killed by signal 6"));
        // The count must be exact: 1 after the first round, 2 after the second. Waiting here also
        // keeps the next start from overlapping the report of this death.
        ASSERT_TRUE(test::waitUntil([&] { return deaths.messages.size() == size_t(round + 1); }, std::chrono::seconds(20)));
    }
    EXPECT_EQ(deaths.messages.back(), QStringLiteral("test_crash died: killed by signal 6"));
}

TEST(ProcessWorker, WorkerThatEndsItselfReportsExited)
{
    ProcessWorker worker(options("test_echo"));
    DeathLog deaths(worker);
    run(worker.start());
    const Value bye = map({{QStringLiteral("exit"), Value(true)}, {QStringLiteral("sleepMs"), Value(50)}});
    auto last = worker.request(bye);
    // Sent before the first answer is awaited, so it is still open when the child leaves. No
    // signal ended the child, hence "exited" and not "killed by signal".
    auto after = worker.request(Value(2));
    EXPECT_EQ(run(std::move(last)), bye);  // the answer written before the exit still arrives
    EXPECT_EQ(failureOf(std::move(after)), QStringLiteral("test_echo died: exited"));
    ASSERT_TRUE(test::waitUntil([&] { return !deaths.messages.empty(); }, std::chrono::seconds(20)));
    EXPECT_EQ(deaths.messages, std::vector<QString>{QStringLiteral("test_echo died: exited")});
}

TEST(ProcessWorker, DisposingAHungWorkerIsBoundedAndKillsIt)
{
    ProcessWorker worker(options("test_hang"));
    DeathLog deaths(worker);
    run(worker.start());
    const qint64 pid = worker.processId();
    auto pending = worker.request(Value("block"));
    QElapsedTimer clock;
    clock.start();
    auto first = worker.dispose(300ms);
    auto joined = worker.dispose(300ms);  // joins the running disposal
    // The worker counts as stopped as soon as dispose() is called, before either task has been
    // awaited, and new requests are refused from then on.
    EXPECT_FALSE(worker.isRunning());
    EXPECT_EQ(failureOf(worker.request(Value(1))), QStringLiteral("test_hang not running"));
    run(std::move(joined), 5s);
    run(std::move(first), 5s);
    const qint64 elapsed = clock.elapsed();
    // The lower bound shows that the 300 ms of grace were granted, with some slack for timers; the
    // upper one shows that a child which never reacts is not waited for.
    EXPECT_GE(elapsed, 250);
    EXPECT_LT(elapsed, 2500);
    EXPECT_TRUE(processGone(pid));
    EXPECT_EQ(worker.processId(), 0);
    // The open request fails with "disposed", not "died", so callers can tell a wanted end from a
    // crash.
    EXPECT_EQ(failureOf(std::move(pending)), QStringLiteral("test_hang disposed"));
    EXPECT_TRUE(deaths.messages.empty());  // a disposal is no death

    run(worker.dispose(300ms));  // idempotent
    run(worker.start());
    EXPECT_TRUE(worker.isRunning());
}

TEST(ProcessWorker, DisposeOfAnIdleWorkerIsQuickAndSilent)
{
    ProcessWorker worker(options("test_echo"));
    DeathLog deaths(worker);
    run(worker.dispose(1s));  // never started: nothing happens
    run(worker.start());
    const qint64 pid = worker.processId();
    QElapsedTimer clock;
    clock.start();
    run(worker.dispose(5s));
    EXPECT_LT(clock.elapsed(), 2000);  // the worker left on the stop, not on the kill
    EXPECT_TRUE(processGone(pid));
    EXPECT_TRUE(deaths.messages.empty());
}

TEST(ProcessWorker, DisposeDuringStartFailsTheStart)
{
    ProcessWorker worker(options("test_echo"));
    auto starting = worker.start();
    auto alsoStarting = worker.start();
    run(worker.dispose(1s));
    // The loop goes over pointers because a task can only be moved, and an initializer list would
    // copy it.
    for (auto* task : {&starting, &alsoStarting}) {
        try {
            run(std::move(*task));
            // The ready frame may have won the race; then the start succeeded before the disposal.
        } catch (const WorkerException& e) {
            EXPECT_EQ(e.message(), QStringLiteral("test_echo disposed"));
        }
    }
    EXPECT_FALSE(worker.isRunning());
    run(worker.start());
    EXPECT_TRUE(worker.isRunning());
}

TEST(ProcessWorker, ConcurrentStartsShareOneProcess)
{
    ProcessWorker worker(options("test_echo"));
    auto a = worker.start();
    auto b = worker.start();
    run(std::move(a));
    run(std::move(b));
    const qint64 pid = worker.processId();
    // Starting a worker that already runs keeps its process.
    run(worker.start());
    EXPECT_EQ(worker.processId(), pid);
}

TEST(ProcessWorker, PostedMessagesArriveInOrder)
{
    ProcessWorker worker(options("test_poster"));
    std::vector<int64_t> seen;
    bool afterReply = false;
    QObject::connect(&worker, &Worker::message, [&](const Value& v) { seen.push_back(v["seq"].toInt()); });
    run(worker.start());
    EXPECT_EQ(run(worker.request(map({{QStringLiteral("count"), Value(500)}}))), Value(500));
    afterReply = seen.size() == 500;  // messages sent before the reply are delivered before it
    EXPECT_TRUE(afterReply);
    for (int i = 0; i < int(seen.size()); ++i)
        EXPECT_EQ(seen[size_t(i)], i);
    // A post runs the same handler without an answer.
    worker.post(map({{QStringLiteral("count"), Value(2)}}));
    // The numbering begins at 0 for each message handled, so the two posted ones bring the total
    // to 502 and the last seq is 1.
    ASSERT_TRUE(test::waitUntil([&] { return seen.size() == 502; }, std::chrono::seconds(20)));
    EXPECT_EQ(seen.back(), 1);
}

TEST(ProcessWorker, StartFailures)
{
    {
        ProcessWorker worker(options("no_such_worker"));
        DeathLog deaths(worker);
        try {
            run(worker.start());
            FAIL();
        } catch (const WorkerException& e) {
            // The executable itself runs here but ends without getting ready, so the start fails
            // as a death and not as "cannot start".
            EXPECT_EQ(e.message(), QStringLiteral("no_such_worker died: exited"));
        }
        EXPECT_FALSE(worker.isRunning());
    }
    {
        QTemporaryDir dir;
        ProcessWorker::Options o = options("test_echo");
        o.executable = dir.filePath(QStringLiteral("missing-worker"));
        ProcessWorker worker(o);
        try {
            run(worker.start());
            FAIL();
        } catch (const WorkerException& e) {
            // Only the prefix is compared, since the rest gives the reason for the failure.
            EXPECT_TRUE(e.message().startsWith(QStringLiteral("test_echo cannot start: "))) << e.message().toStdString();
        }
    }
    {
        // An executable that never says it is ready.
        QTemporaryDir dir;
        const QString script = dir.filePath(QStringLiteral("silent"));
        QFile f(script);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // exec replaces the shell with sleep, so the pid the worker kills is the sleeping process
        // and no grandchild is left behind.
        f.write("#!/bin/sh\nexec sleep 30\n");
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        ProcessWorker::Options o = options("test_echo");
        o.executable = script;
        o.startTimeout = 200ms;
        ProcessWorker worker(o);
        try {
            run(worker.start(), 5s);
            FAIL();
        } catch (const WorkerException& e) {
            // The limit is printed in whole seconds, so 200 ms reads as 0s.
            EXPECT_EQ(e.message(), QStringLiteral("test_echo did not start within 0s"));
        }
        EXPECT_EQ(worker.processId(), 0);
    }
}

TEST(ProcessWorker, DestructorKillsTheChild)
{
    auto worker = std::make_unique<ProcessWorker>(options("test_hang"));
    run(worker->start());
    const qint64 pid = worker->processId();
    auto pending = worker->request(Value(1));
    worker.reset();
    // No event loop runs between the reset and this check, so the destructor has to kill and reap
    // the child before it returns.
    EXPECT_TRUE(processGone(pid));
    // The task outlives its worker and must still end with a failure instead of hanging.
    EXPECT_EQ(failureOf(std::move(pending)), QStringLiteral("test_hang disposed"));
}

TEST(ProcessWorker, ChildrenInheritOnlyTheirOwnSocket)
{
    // Close-on-exec on the parent's ends: a second worker must not hold the
    // first one's connection (nor its own parent end) open.
    ProcessWorker first(options("test_echo"));
    ProcessWorker second(options("test_echo"));
    run(first.start());
    // The order matters: the first connection has to be open in the parent when the second child
    // is created, or there would be nothing to inherit.
    run(second.start());
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(second.processId()));
    int sockets = 0;
    // The links in this folder point to names such as "socket:[123]" that are no real files. Qt
    // treats them as broken links and lists those only with QDir::System.
    for (const QString& entry : fds.entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System)) {
        if (entry.toInt() <= 2)
            continue;
        // The target is searched with contains() because Qt may put a folder in front of it. An
        // entry whose target cannot be read counts too, so it cannot hide an inherited socket.
        if (QFile::symLinkTarget(fds.filePath(entry)).contains(QLatin1String("socket:")) ||
            QFileInfo(fds.filePath(entry)).symLinkTarget().isEmpty())
            ++sockets;
    }
    EXPECT_EQ(sockets, 1);
}

}  // namespace
}  // namespace orv
