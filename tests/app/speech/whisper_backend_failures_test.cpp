// WhisperBackend's failure paths against a scripted worker, so deaths, spawn
// failures and a worker that never answers its shutdown are checked without a process.
#include "app/core/worker_promise.h"
#include "app/speech/whisper_backend.h"
#include "tests/support/run_task.h"
#include "tests/app/speech/asr_test_support.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace orv {
namespace {

using test::asrError;
using test::runTask;

// Answers "load" at once and "dispose" only while answerDispose is set; any other request is
// parked in hanging until die() or dispose() rejects it. Tests therefore decide exactly when a
// pending request fails, and with which message.
class ScriptedWorker : public Worker {
public:
    QString startFailure;
    bool answerDispose = true;
    bool running = false;
    std::vector<Promise<Value>> hanging;

    QString name() const override { return QStringLiteral("whisper_worker"); }
    QCoro::Task<void> start() override
    {
        if (!startFailure.isEmpty())
            throw WorkerException(startFailure);
        running = true;
        co_return;
    }
    bool isRunning() const override { return running; }
    QCoro::Task<Value> request(Value body) override
    {
        if (!running)
            throw WorkerException(QStringLiteral("whisper_worker not running"));
        const QString op = body["op"].toString();
        if (op == QStringLiteral("dispose") && answerDispose)
            co_return Value();
        if (op == QStringLiteral("load"))
            co_return Value();
        Promise<Value> p;  // never answered by the worker itself
        // The stored copy and the awaited promise must share one state, since rejecting the copy
        // is what wakes this coroutine.
        hanging.push_back(p);
        co_return co_await p;
    }
    void post(Value) override {}
    QCoro::Task<void> dispose(std::chrono::milliseconds) override
    {
        running = false;
        failAll(QStringLiteral("whisper_worker disposed"));
        co_return;
    }
    void die(const QString& how)
    {
        // Cleared before the rejections, so code resumed by one of them already sees a stopped
        // worker. The died signal comes last, after the pending requests were failed.
        running = false;
        failAll(QStringLiteral("whisper_worker died: ") + how);
        Q_EMIT died(QStringLiteral("whisper_worker died: ") + how);
    }

private:
    void failAll(const QString& message)
    {
        // The list is emptied before the loop, so a request parked during a rejection cannot
        // disturb the iteration.
        for (auto& p : std::exchange(hanging, {}))
            p.reject(WorkerException(message));
    }
};

struct Fixture {
    ScriptedWorker* worker = nullptr;
    std::unique_ptr<WhisperBackend> backend;
    // The backend owns the worker and the raw pointer only observes it. The factory runs while the
    // backend is constructed, so tests can script the worker before load(). It captures this, so a
    // Fixture must stay where it was built.
    Fixture()
    {
        backend = std::make_unique<WhisperBackend>(nullptr, [this] {
            auto w = std::make_unique<ScriptedWorker>();
            worker = w.get();
            return w;
        });
    }
};

TEST(WhisperBackendFailures, ADeathFailsPendingRequestsAndIsReported)
{
    Fixture f;
    QSignalSpy status(f.backend.get(), &WhisperBackend::status);
    runTask(f.backend->load({}));
    auto pending = f.backend->vadReset(0);
    f.worker->die(QStringLiteral("exited"));
    // The worker's own name is replaced by "asr worker" in what callers see.
    EXPECT_EQ(asrError(std::move(pending)), QStringLiteral("asr worker died: exited"));
    EXPECT_FALSE(f.backend->loaded());
    QCoreApplication::processEvents();
    // One death gives one report, although both the request and the signal carried it.
    ASSERT_EQ(status.count(), 1);
    EXPECT_EQ(status.at(0).at(0).toString(), QStringLiteral("asr worker died: exited"));
}

TEST(WhisperBackendFailures, ASpawnFailureIsADeath)
{
    Fixture f;
    QSignalSpy status(f.backend.get(), &WhisperBackend::status);
    f.worker->startFailure = QStringLiteral("whisper_worker cannot start: no executable");
    EXPECT_EQ(asrError(f.backend->load({})), QStringLiteral("asr worker died: whisper_worker cannot start: no executable"));
    QCoreApplication::processEvents();
    ASSERT_EQ(status.count(), 1);
    EXPECT_EQ(status.at(0).at(0).toString(), QStringLiteral("asr worker died: whisper_worker cannot start: no executable"));
}

TEST(WhisperBackendFailures, AShutdownThatTimesOutIsReportedAndPendingRequestsFail)
{
    Fixture f;
    QSignalSpy status(f.backend.get(), &WhisperBackend::status);
    runTask(f.backend->load({}));
    // Switched off only now, so the shutdown request hangs beside the pending reset.
    f.worker->answerDispose = false;
    auto pending = f.backend->vadReset(3);
    // The 20 s are the test's patience and must exceed the backend's own limit.
    runTask(f.backend->dispose(), 20'000);  // waits the full shutdown limit
    EXPECT_EQ(asrError(std::move(pending)), QStringLiteral("backend disposed"));
    QCoreApplication::processEvents();
    ASSERT_EQ(status.count(), 1);
    EXPECT_EQ(status.at(0).at(0).toString(),
              QStringLiteral("asr worker killed after shutdown timeout (whisper context not freed)"));
    EXPECT_FALSE(f.backend->loaded());
}

}  // namespace
}  // namespace orv
