// The live facade over the second engine's real workers: offline and
// streaming packs, and a worker that dies under the facade.

#include "app/speech/engine/live_engine_opener.h"
#include "app/speech/engine/offline_speech_engine.h"
#include "app/speech/engine/vq_offline_worker.h"
#include "app/speech/engine_asr.h"
#include "app/speech/whisper_backend.h"
#include "tests/support/run_task.h"
#include "tests/support/test_env.h"
#include "tests/support/wait_until.h"
#include "vq_fixture.h"
#include "tests/app/speech/asr_test_support.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>

namespace orv {
namespace {

using test::centre;
using test::frameSignal;
using test::asrError;
using test::runTask;

// One level per frame. The repeated "hello" frame yields the word once, and "wor" followed
// directly by "ld" joins into "world", so the text is "hello world".
std::vector<float> helloWorld()
{
    return frameSignal({0, centre(test::kHello), centre(test::kHello), 0, centre(test::kWor), centre(test::kLd), 0, 0});
}

// Packs are written once per suite: the generator takes a while.
class LiveEngineTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir = new QTemporaryDir;
        offlinePack = new QString(test::makeVqPack(dir->path() + QStringLiteral("/offline")));
        streamingPack = new QString(test::makeVqPack(dir->path() + QStringLiteral("/streaming"), {"--streaming"}));
        // The pack without the repeat guard is the one used where decoding has to last long enough
        // to be interrupted.
        slowPack = new QString(test::makeVqPack(dir->path() + QStringLiteral("/slow"), {"--no-repeat-guard"}));
    }
    // The directory goes last because destroying it removes the packs from disk.
    static void TearDownTestSuite()
    {
        delete slowPack;
        delete streamingPack;
        delete offlinePack;
        delete dir;
    }
    // Runs after every test, including those where the worker was killed or never started, so
    // closing must also work with no live engine.
    void TearDown() override { runTask(asr.closeAndDispose(), 20'000); }

    // A fatal assertion in a helper leaves only the helper, so the calling test carries on after a
    // failed open. The pack has to be selected before open is called.
    void openPack(const QString& pack)
    {
        asr.setSelectedPack(pack);
        // The configuration has no Whisper recognition model, so any text the tests see comes from
        // the pack's engine.
        runTask(asr.open(test::vadOnlyConfig()), 60'000);
        ASSERT_TRUE(asr.isReady());
    }

    // Pointers, so that the directory and packs are made in SetUpTestSuite and not during static
    // initialisation.
    static inline QTemporaryDir* dir = nullptr;
    static inline QString* offlinePack = nullptr;
    static inline QString* streamingPack = nullptr;
    static inline QString* slowPack = nullptr;

    // The last engine opened, to reach its worker.
    SpeechEngine* lastEngine = nullptr;
    // Declared before `asr`, which keeps its address, so it is built earlier and destroyed later.
    WhisperBackend backend;
    EngineAsr asr{&backend, [this, open = liveEngineOpener()](QString root) -> QCoro::Task<std::unique_ptr<SpeechEngine>> {
                      auto opening = open(std::move(root));
                      std::unique_ptr<SpeechEngine> engine = co_await opening;
                      // The raw pointer is taken before ownership moves to the facade. It doesn't
                      // own the engine and is valid only while the facade keeps that engine open.
                      lastEngine = engine.get();
                      co_return std::move(engine);
                  }};
};

TEST_F(LiveEngineTest, OfflinePackTranscribesAndTakesHotWords)
{
    openPack(*offlinePack);
    EXPECT_FALSE(asr.supportsStreaming());
    const AsrResult r = runTask(asr.transcribe(helloWorld()), 30'000);
    EXPECT_EQ(r.text, QStringLiteral("hello world"));
    EXPECT_EQ(r.noSpeechProbability, 0.0);
    EXPECT_GE(r.elapsedMs, 0);
    // A hot word reaches the worker before the next utterance and biases it.
    const auto biased = frameSignal({0, 0.07, centre(test::kLd), 0});
    // The level 0.07 is ambiguous: these samples read as "hello" plus "ld" without hot words and
    // as "wor" plus "ld" once "world" is set. The same audio is used twice, so only the hot word
    // can explain the change.
    EXPECT_EQ(runTask(asr.transcribe(biased), 30'000).text, QStringLiteral("hellold"));
    asr.setNormalizerOptions({{QStringLiteral("world")}, true});
    EXPECT_EQ(runTask(asr.transcribe(biased), 30'000).text, QStringLiteral("world"));
}

TEST_F(LiveEngineTest, OfflineEngineRefusesStreamsAsAnEngineFailure)
{
    openPack(*offlinePack);
    ASSERT_NE(lastEngine, nullptr);
    try {
        // The engine is asked directly first and then through the facade, to show that its
        // exception becomes an AsrException with the same message.
        runTask(lastEngine->openStream());
        FAIL() << "no failure";
    } catch (const SpeechEngineException& e) {
        EXPECT_EQ(e.message(), QStringLiteral("offline engine"));
    }
    EXPECT_EQ(asrError(asr.openStream()), QStringLiteral("offline engine"));
    // A refused stream is not a broken engine: the facade stays ready for whole utterances.
    EXPECT_TRUE(asr.isReady());
}

TEST_F(LiveEngineTest, StreamingPackGivesPartialsThenTheFinalText)
{
    openPack(*streamingPack);
    ASSERT_TRUE(asr.supportsStreaming());
    const int id = runTask(asr.openStream(), 30'000);
    const auto audio = helloWorld();
    QStringList partials;
    for (size_t at = 0; at < audio.size(); at += 1600) {
        // The end is clamped to the audio's length, so the last piece may be shorter than 1600
        // samples.
        std::vector<float> piece(audio.begin() + long(at), audio.begin() + long(std::min(audio.size(), at + 1600)));
        // An empty result means the piece had no partial to report, so there can be fewer partials
        // than pieces.
        if (auto p = runTask(asr.acceptStream(id, std::move(piece)), 30'000))
            partials << *p;
    }
    ASSERT_FALSE(partials.isEmpty());
    EXPECT_EQ(partials.first(), QStringLiteral("hello"));
    const AsrResult r = runTask(asr.finishStream(id), 30'000);
    EXPECT_EQ(r.text, QStringLiteral("hello world"));
    EXPECT_EQ(r.noSpeechProbability, 0.0);
    // The finished stream is gone: the worker's error is the facade's.
    EXPECT_TRUE(asrError(asr.finishStream(id)).startsWith(QLatin1String("StateError: ")));
    // A whole utterance goes through one stream.
    EXPECT_EQ(runTask(asr.transcribe(helloWorld()), 30'000).text, QStringLiteral("hello world"));
    // Cancelling an unknown stream is harmless, unlike finishing one, so a caller may cancel
    // without knowing whether the stream still exists.
    EXPECT_NO_THROW(runTask(asr.cancelStream(99), 30'000));
}

TEST_F(LiveEngineTest, AWorkerDeathIsTheFacadesErrorAndTheNextOpenWorks)
{
    openPack(*slowPack);
    ASSERT_NE(lastEngine, nullptr);
    QStringList status;
    QObject::connect(&asr, &EngineAsr::status, [&](const QString& s) { status << s; });
    // The cast to a reference throws if the engine is of another kind, so the test can't go on
    // with the wrong worker.
    const qint64 pid = dynamic_cast<OfflineSpeechEngine&>(*lastEngine).worker().handle().processId();
    // This must be fatal: kill with 0 or a negative number signals a whole process group, which
    // could include the test itself.
    ASSERT_GT(pid, 0);
    // Seconds of decoding, so the call is still pending when the worker dies.
    auto busy = asr.transcribe(frameSignal(std::vector<double>(2250, centre(test::kLd))));
    ::kill(pid_t(pid), SIGKILL);
    const QString error = asrError(std::move(busy));
    EXPECT_TRUE(error.startsWith(QLatin1String("vq_asr_worker died"))) << error.toStdString();
    // The status signal may arrive after the pending call has failed, so it is waited for instead
    // of checked at once.
    ASSERT_TRUE(test::waitUntil([&] { return !status.isEmpty(); }, 5000));
    EXPECT_EQ(status, QStringList{QStringLiteral("음성 인식이 멈췄습니다. 녹음을 다시 시작해 주세요")});
    EXPECT_FALSE(asr.isReady());
    // With the worker gone the facade answers with its own "not ready" text, not with the worker's
    // error.
    EXPECT_EQ(asrError(asr.openStream()), QStringLiteral("음성 인식이 준비되지 않았습니다"));
    // The app goes on: the next meeting opens a fresh worker.
    openPack(*offlinePack);
    EXPECT_EQ(runTask(asr.transcribe(helloWorld()), 30'000).text, QStringLiteral("hello world"));
}

TEST_F(LiveEngineTest, AWorkerThatCannotStartFailsTheOpen)
{
    asr.setSelectedPack(dir->path() + QStringLiteral("/missing/engine.tpk"));
    // The user gets a message pointing to the settings instead of the worker's own start error.
    EXPECT_EQ(asrError(asr.open(test::vadOnlyConfig())), QStringLiteral("음성 인식을 시작할 수 없습니다. 설정 > 음성 엔진을 확인해 주세요"));
    EXPECT_FALSE(asr.isReady());
    // A failed open leaves no half-built engine behind.
    EXPECT_FALSE(asr.hasEngine());
}

}  // namespace
}  // namespace orv
