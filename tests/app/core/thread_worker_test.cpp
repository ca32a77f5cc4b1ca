/*
 * Runs a worker that hands requests to a handler on another thread and gives the replies back as
 * coroutine tasks. The same echo handler serves the tests, and keys in the request body make it
 * sleep, throw or post messages, so a test steers the other thread through plain data. A worker
 * must be started before it takes requests, and disposing or destroying it has to settle the
 * requests still open with an error, since a caller awaiting one would otherwise hang.
 */
#include "app/core/worker.h"
#include "tests/app/core/kit_test_support.h"

#include <gtest/gtest.h>
#include <QElapsedTimer>
#include <QThread>
#include <atomic>
#include <thread>

namespace orv {
namespace {

using namespace std::chrono_literals;
using test::run;

// Echoes; {"fail": text} throws, {"sleepMs": n} blocks, {"posts": n} posts n messages first.
Value echoHandler(const Value& body, const ThreadWorker::Poster& post)
{
    // The message goes out before the sleep, so a test can wait until the handler is really
    // blocked instead of guessing a delay.
    if (body.contains(QStringLiteral("sleepMs"))) {
        post(Value("sleeping"));
        std::this_thread::sleep_for(std::chrono::milliseconds(body["sleepMs"].toInt()));
    }
    if (body.contains(QStringLiteral("fail")))
        throw std::runtime_error(body["fail"].toString().toStdString());
    // A body without the key, such as Value(7), posts nothing and is simply echoed.
    const int64_t posts = body.contains(QStringLiteral("posts")) ? body["posts"].toInt() : 0;
    for (int64_t i = 0; i < posts; ++i)
        post(Value(i));
    return body;
}

Value map(std::initializer_list<std::pair<const QString, Value>> items) { return Value(ValueMap(items)); }

TEST(ThreadWorker, RequestsRepliesAndErrors)
{
    ThreadWorker worker(QStringLiteral("hash_worker"), echoHandler);
    EXPECT_FALSE(worker.isRunning());
    try {
        run(worker.request(Value(1)));
        // FAIL() records the failure and returns from the test, so a request that wrongly succeeds
        // can't pass unnoticed.
        FAIL();
    } catch (const WorkerException& e) {
        EXPECT_EQ(e.message(), QStringLiteral("hash_worker not running"));
    }
    run(worker.start());
    EXPECT_TRUE(worker.isRunning());
    EXPECT_EQ(run(worker.request(Value("x"))), Value("x"));
    try {
        run(worker.request(map({{QStringLiteral("fail"), Value("bad input")}})));
        FAIL();
    } catch (const WorkerException& e) {
        EXPECT_EQ(e.message(), QStringLiteral("bad input"));
    }
    // Many at once, each answered by its own id.
    std::vector<QCoro::Task<Value>> tasks;
    // QCoro tasks start when they are called, so all 50 requests are under way before the first
    // reply is awaited.
    for (int i = 0; i < 50; ++i)
        tasks.push_back(worker.request(Value(i)));
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(run(std::move(tasks[size_t(i)])), Value(i));
    run(worker.dispose(1s));
}

TEST(ThreadWorker, PostedMessagesArriveInOrderOnMainThread)
{
    ThreadWorker worker(QStringLiteral("w"), echoHandler);
    std::vector<int64_t> seen;
    QObject::connect(&worker, &Worker::message, [&](const Value& v) {
        // For a QObject, thread() is the thread it lives in, here the one running the test, not
        // the one that runs the handler.
        EXPECT_EQ(QThread::currentThread(), worker.thread());
        seen.push_back(v.toInt());
    });
    run(worker.start());
    run(worker.request(map({{QStringLiteral("posts"), Value(20)}})));
    // The test doesn't assume that the reply comes after the last message, so it waits for the
    // count.
    ASSERT_TRUE(test::waitUntil([&] { return seen.size() == 20; }, std::chrono::seconds(20)));
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(seen[size_t(i)], i);
}

TEST(ThreadWorker, DisposeFailsPendingJoinsAndIsBounded)
{
    ThreadWorker worker(QStringLiteral("mix_worker"), echoHandler);
    bool sleeping = false;
    QObject::connect(&worker, &Worker::message, [&](const Value& v) { sleeping = v == Value("sleeping"); });
    run(worker.start());
    auto busy = worker.request(map({{QStringLiteral("sleepMs"), Value(3000)}}));
    auto queued = worker.request(Value(2));
    // Disposal has to begin during the 3 s sleep, or the lower time bound below would prove
    // nothing.
    ASSERT_TRUE(test::waitUntil([&] { return sleeping; }, std::chrono::seconds(20)));
    QElapsedTimer clock;
    clock.start();
    // Both disposals overlap and are awaited in reverse order, so neither may depend on the other
    // being awaited first.
    auto first = worker.dispose(100ms);
    auto second = worker.dispose(100ms);
    EXPECT_FALSE(worker.isRunning());
    run(std::move(second));
    run(std::move(first));
    // 90 instead of 100 leaves room for a timer that fires slightly early; 2000 stays well under
    // the 3000 ms sleep.
    EXPECT_GE(clock.elapsed(), 90);  // the busy thread held it to the bound
    EXPECT_LT(clock.elapsed(), 2000);
    for (auto* task : {&busy, &queued}) {
        try {
            run(std::move(*task));
            FAIL();
        } catch (const WorkerException& e) {
            EXPECT_EQ(e.message(), QStringLiteral("mix_worker disposed"));
        }
    }
    run(worker.dispose(100ms));  // idle: nothing to do
    // A new start works after a disposal.
    run(worker.start());
    EXPECT_EQ(run(worker.request(Value(3))), Value(3));
    run(worker.dispose(1s));
}

TEST(ThreadWorker, DestroyedWithPendingRequests)
{
    auto worker = std::make_unique<ThreadWorker>(QStringLiteral("w"), echoHandler);
    run(worker->start());
    auto pending = worker->request(map({{QStringLiteral("sleepMs"), Value(200)}}));
    // The handler may still be in its 200 ms sleep here; the open task must end with an exception.
    worker.reset();
    EXPECT_THROW(run(std::move(pending)), WorkerException);
}

}  // namespace
}  // namespace orv
