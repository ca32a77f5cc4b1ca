// The offline recogniser's worker through the worker executable: protocol,
// failures, closing, and the live meeting's offline engine.

#include "app/speech/engine/live_engine_opener.h"
#include "app/speech/engine/offline_speech_engine.h"
#include "app/speech/engine/streaming_speech_engine.h"
#include "app/speech/engine/vq_offline_worker.h"
#include "tests/support/run_task.h"
#include "vq_fixture.h"
#include "tests/app/speech/engine/vq_pack_suite.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>

namespace orv {
namespace {

using test::centre;
using test::frameSignal;
using test::runTask;

class VqWorkerTest : public test::VqPackSuite<test::OfflinePack> {
protected:
    // The default argument is evaluated at each call, so it reads root after the suite has set it.
    // A test with a special pack passes its own root.
    static std::unique_ptr<VqOfflineWorker> spawn(const EnginePackRoot& r = *root)
    {
        return runTask(VqOfflineWorker::spawn(r.offlineFiles(), 1), 30000);
    }
    static std::vector<float> helloWorld()
    {
        return frameSignal({0, centre(test::kHello), 0, centre(test::kWor), centre(test::kLd), 0});
    }
    // Success returns a marker text instead of an empty one, so a call that unexpectedly works
    // shows up clearly in the comparison.
    static QString failureOf(QCoro::Task<EngineTranscript> task)
    {
        try {
            runTask(std::move(task), 30000);
        } catch (const VqWorkerException& e) {
            return e.message();
        }
        return QStringLiteral("<no failure>");
    }

};

TEST_F(VqWorkerTest, TranscribesWithWordTimesAndNumbersCallsFromOne)
{
    auto w = spawn();
    const EngineTranscript t = runTask(w->transcribe(helloWorld()));
    EXPECT_EQ(t.text, QStringLiteral("hello world"));
    ASSERT_EQ(t.words.size(), 2u);
    // "world" takes frames 3 and 4, so it runs from 3 * 0.08 = 0.24 s to 5 * 0.08 = 0.40 s.
    EXPECT_EQ(t.words[1].toString(), QStringLiteral("world[0.24-0.40]"));
    // The first transcription has number 1, so starting the worker used up none. Empty audio below
    // is still a call of its own and gets number 2.
    EXPECT_EQ(w->handle().lastCallId(), 1);
    runTask(w->transcribe({}));
    EXPECT_EQ(w->handle().lastCallId(), 2);
    runTask(w->close());
}

TEST_F(VqWorkerTest, HotWordsCountAndBias)
{
    auto w = spawn();
    const auto audio = frameSignal({0, 0.07, centre(test::kLd), 0});
    EXPECT_EQ(runTask(w->transcribe(audio)).text, QStringLiteral("hellold"));
    EXPECT_EQ(runTask(w->setHotwords({"world", "  world ", "가"})), 2);  // cleaned: "world", "가"
    EXPECT_EQ(runTask(w->transcribe(audio)).text, QStringLiteral("world"));
    // An empty list removes the bias. Until then hot words stay in force for the calls that
    // follow, which is why the same audio is transcribed three times.
    EXPECT_EQ(runTask(w->setHotwords({})), 0);
    EXPECT_EQ(runTask(w->transcribe(audio)).text, QStringLiteral("hellold"));
    runTask(w->close());
}

TEST_F(VqWorkerTest, UnknownOpFailsThatCallOnly)
{
    auto w = spawn();
    try {
        runTask(w->handle().call(QStringLiteral("bogus")));
        FAIL();
    } catch (const VqWorkerException& e) {
        EXPECT_EQ(e.toString(), QStringLiteral("VqWorkerException: ArgumentError: unknown op bogus"));
    }
    try {
        // A known operation with a body of the wrong type must fail in the same way as an unknown
        // one: as an error for this call, with the worker still running for the next.
        runTask(w->handle().call(QStringLiteral("transcribe"), Value(QStringLiteral("not samples"))));
        FAIL();
    } catch (const VqWorkerException& e) {
        EXPECT_TRUE(e.message().startsWith(QLatin1String("ArgumentError: "))) << e.message().toStdString();
    }
    EXPECT_EQ(runTask(w->transcribe(helloWorld())).text, QStringLiteral("hello world"));
    runTask(w->close());
}

TEST_F(VqWorkerTest, ADeadWorkerFailsItsCallsAndReportsOnce)
{
    auto w = spawn();
    QSignalSpy status(&w->handle(), &VqWorkerHandle::status);
    // Checked before the signals are sent, since kill() with pid 0 would hit the test's own
    // process group and -1 every process it may signal.
    ASSERT_GT(w->handle().processId(), 0);
    // Stopped first, so neither call can be answered before the worker dies.
    ::kill(pid_t(w->handle().processId()), SIGSTOP);
    auto first = w->transcribe(helloWorld());
    auto second = w->transcribe(helloWorld());
    ::kill(pid_t(w->handle().processId()), SIGKILL);
    const QString a = failureOf(std::move(first));
    const QString b = failureOf(std::move(second));
    EXPECT_TRUE(a.startsWith(QLatin1String("vq_asr_worker died"))) << a.toStdString();
    // One death fails both waiting calls with the same message; a call made afterwards gets
    // "worker closed" instead.
    EXPECT_EQ(a, b);
    // The signal may already have arrived while the failures were awaited. wait() only sees later
    // emissions, so the count is checked first.
    ASSERT_TRUE(status.count() == 1 || status.wait(5000));
    EXPECT_EQ(status.count(), 1);
    EXPECT_EQ(failureOf(w->transcribe(helloWorld())), QStringLiteral("worker closed"));
    runTask(w->close());  // returns at once
    // Closing a worker that has already died must not report its end a second time.
    EXPECT_EQ(status.count(), 1);
}

TEST_F(VqWorkerTest, CloseThatRunsOutOfTimeKillsTheWorker)
{
    QTemporaryDir greedy;
    const EnginePackRoot slow(test::makeVqPack(greedy.path(), {"--no-repeat-guard"}));
    auto w = spawn(slow);
    w->handle().setCloseTimeout(std::chrono::milliseconds(100));
    // Ten tokens in every frame of three minutes: seconds of decoding.
    std::vector<double> frames(2250, centre(test::kLd));
    // The task is started but not awaited, so the worker is deep in decoding when the close
    // request comes and cannot answer within 100 ms.
    auto busy = w->transcribe(frameSignal(frames));
    QElapsedTimer watch;
    watch.start();
    runTask(w->close(), 10000);
    EXPECT_LT(watch.elapsed(), 5000);
    EXPECT_TRUE(w->handle().isClosed());
    // The interrupted call ends with an error and does not leave its caller waiting; the second
    // close below then has nothing left to do.
    EXPECT_EQ(failureOf(std::move(busy)), QStringLiteral("worker closed"));
    runTask(w->close());
}

TEST_F(VqWorkerTest, CloseAnsweredInTimeLeavesNoCallPending)
{
    auto w = spawn();
    auto pending = w->transcribe(helloWorld());
    // Unlike the close that runs out of time, this one lets the earlier call finish: its text is
    // still delivered, and only calls made after the close are refused.
    runTask(w->close());
    EXPECT_EQ(runTask(std::move(pending)).text, QStringLiteral("hello world"));
    EXPECT_EQ(failureOf(w->transcribe(helloWorld())), QStringLiteral("worker closed"));
}

struct BadPack {
    const char* name;
    QStringList flags;
    const char* expected;
    // GoogleTest finds this through the argument's type and prints the case's name in messages
    // instead of the raw bytes of the struct.
    friend void PrintTo(const BadPack& p, std::ostream* os) { *os << p.name; }
};

class VqBadPackTest : public ::testing::TestWithParam<BadPack> {};

TEST_P(VqBadPackTest, StartFailsCleanlyAndTheAppGoesOn)
{
    QTemporaryDir dir;
    const EnginePackRoot root(test::makeVqPack(dir.path(), GetParam().flags));
    try {
        runTask(VqOfflineWorker::spawn(root.offlineFiles(), 1), 30000);
        FAIL() << "started";
    } catch (const VqWorkerException& e) {
        // Only the start of the message is compared: the fixed Korean text followed by the error
        // expected for this pack.
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("전사 모델을 열 수 없습니다: ") + QLatin1String(GetParam().expected)))
            << e.message().toStdString();
    }
    // The next worker on a good pack starts as usual.
    QTemporaryDir good;
    // A failed start must leave nothing behind in the app that blocks a later one, so a second
    // worker is started in the same process and used.
    const EnginePackRoot goodRoot(test::makeVqPack(good.path()));
    auto w = runTask(VqOfflineWorker::spawn(goodRoot.offlineFiles(), 1), 30000);
    EXPECT_EQ(runTask(w->transcribe(frameSignal({centre(test::kHello), 0}))).text, QStringLiteral("hello"));
    runTask(w->close());
}

// Each case breaks one thing in the pack. For example, "NoEncoder" stores the encoder as a/9, so
// the lookup of a/4 finds no entry. The last argument turns the case names into test names, so
// they must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Packs, VqBadPackTest,
                         ::testing::Values(BadPack{"ZeroDivisor", {"--bad-divisor"}, "RangeError: encoder frame size k0=0"},
                                           BadPack{"BlankPastVocabulary", {"--bad-blank"}, "RangeError: blank id 21"},
                                           BadPack{"NoEncoder", {"--encoder-entry", "a/9"}, "EnginePackException: no entry a/4"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(VqWorkerTest, LiveEngineIsTheOfflineEngineWithoutStreamingEntries)
{
    auto engine = runTask(openEngine(*root), 30000);
    EXPECT_FALSE(engine->isStreaming());
    try {
        // The offline engine refuses to open a stream by throwing, so callers check isStreaming
        // first. The refusal does not harm the engine, which transcribes normally afterwards.
        runTask(engine->openStream());
        FAIL();
    } catch (const UnsupportedError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("offline engine"));
    }
    EXPECT_EQ(runTask(engine->transcribe(helloWorld())).text, QStringLiteral("hello world"));
    runTask(engine->close());
}

}  // namespace
}  // namespace orv
