// The speech-engine facade over whisper's and the second engine's doubles.
#include "app/speech/engine_asr.h"
#include "tests/support/run_task.h"
#include "tests/app/speech/fake_speech_engine.h"
#include "tests/app/speech/fake_whisper_engine.h"
#include "tests/support/test_env.h"
#include "tests/support/wait_until.h"
#include "tests/app/speech/asr_test_support.h"

#include <gtest/gtest.h>

namespace orv {
namespace {

using test::asrError;
using test::runTask;

// The doubles are declared before the facade because it holds pointers into both. Members are
// destroyed in reverse order, so the facade goes first, and TearDown closes it while whisper's
// double and the opener still exist.
class EngineAsrTest : public ::testing::Test {
protected:
    void TearDown() override { runTask(engine.closeAndDispose(), 20'000); }
    test::FakeWhisperEngine backend;
    test::FakeEngineOpener opener;
    EngineAsr engine{&backend, opener.opener()};
};

// Readiness belongs to the pack that was opened, not merely to having an engine open. Choosing
// another pack, or none, makes the facade unready at once, while whisper stays loaded until close.
TEST_F(EngineAsrTest, ReadinessFollowsTheSelectedPack)
{
    EXPECT_FALSE(engine.isReady());
    engine.setSelectedPack(QStringLiteral("/packs/a"));
    runTask(engine.open(test::vadOnlyConfig()), 30'000);
    EXPECT_TRUE(engine.isReady());
    EXPECT_TRUE(backend.loaded());
    engine.setSelectedPack(QStringLiteral("/packs/b"));
    EXPECT_FALSE(engine.isReady());
    engine.setSelectedPack(std::nullopt);
    EXPECT_FALSE(engine.isReady());  // whisper was not loaded to recognise
    runTask(engine.close(), 20'000);
    EXPECT_FALSE(backend.loaded());
}

// Without a pack whisper recognises and its results pass unchanged; with one
// the worker is reloaded for voice activity only.
TEST_F(EngineAsrTest, WhisperRecognisesWithoutAPackAndOnlyServesVoiceActivityWithOne)
{
    // The thread count of 8 is picked to differ from the 4 expected for a voice-activity load, so
    // the comparison at the end can tell the two configurations apart.
    WhisperConfig full = test::vadOnlyConfig();
    full.whisperModelPath = QStringLiteral("/models/whisper.bin");
    full.language = QStringLiteral("en");
    full.threads = 8;
    runTask(engine.open(full));
    EXPECT_TRUE(engine.isReady());
    EXPECT_EQ(opener.opened, 0);
    EXPECT_EQ(runTask(engine.transcribe(std::vector<float>(1600, 0.1f))), backend.whisperResult);

    // Selecting a pack reloads nothing by itself. The facade is unready from here until the next
    // open, although whisper is still loaded for recognition.
    engine.setSelectedPack(QStringLiteral("/packs/a"));
    EXPECT_FALSE(engine.isReady());
    runTask(engine.open(full));
    EXPECT_TRUE(engine.isReady());
    EXPECT_EQ(backend.disposals, 1);  // every open starts from closed
    // With a pack the model path is dropped and the threads fall from 8 to 4, while the language
    // and the remaining settings must arrive as they were given.
    WhisperConfig vadOnly = full;
    vadOnly.whisperModelPath.clear();
    vadOnly.threads = 4;
    EXPECT_EQ(backend.loads, (std::vector<WhisperConfig>{full, vadOnly}));
}

// Words are handed over on the next transcribe after they change, not when the options are set. Of
// the first five transcriptions only the second and the fourth pass a list on. Clearing the words
// counts as a change, so the empty list has to be sent too, or the engine would keep the old ones.
TEST_F(EngineAsrTest, HotWordsReachTheEngineOnlyWhenTheyChange)
{
    engine.setSelectedPack(QStringLiteral("/packs/a"));
    runTask(engine.open(test::vadOnlyConfig()), 30'000);
    const std::vector<float> samples(16000, 0.1f);
    runTask(engine.transcribe(samples));
    EXPECT_TRUE(opener.hotwordCalls.empty());
    engine.setNormalizerOptions({{QStringLiteral("오르베인")}, true});
    runTask(engine.transcribe(samples));
    runTask(engine.transcribe(samples));
    engine.setNormalizerOptions({{}, true});
    runTask(engine.transcribe(samples));
    runTask(engine.transcribe(samples));
    EXPECT_EQ(opener.hotwordCalls, (std::vector<QStringList>{{QStringLiteral("오르베인")}, {}}));
    // 16000 samples hold 31 whole blocks of 512, and 31 modulo 5 picks the double's second
    // sentence, so the text is known not to be empty before normalising.
    const AsrResult r = runTask(engine.transcribe(samples));
    EXPECT_EQ(r.noSpeechProbability, 0.0);
    EXPECT_FALSE(r.text.isEmpty());
}

TEST_F(EngineAsrTest, EngineFailuresBecomeAsrExceptions)
{
    engine.setSelectedPack(QStringLiteral("/packs/a"));
    runTask(engine.open(test::vadOnlyConfig()), 30'000);
    // The failure can be armed only after open, because the opener sets its last engine there. The
    // double then throws SpeechEngineException, and its message must come through unchanged.
    opener.last->failWith = QStringLiteral("worker lost");
    EXPECT_EQ(asrError(engine.transcribe(std::vector<float>(1600, 0.0f))), QStringLiteral("worker lost"));
}

// The opener throws "no pack", but the caller sees a fixed message that points to the settings. A
// first open has nothing to dispose of, so the single disposal is whisper being released after the
// failure.
TEST_F(EngineAsrTest, AnEngineThatCannotOpenReleasesTheWorker)
{
    opener.failOpen = true;
    engine.setSelectedPack(QStringLiteral("/packs/a"));
    EXPECT_EQ(asrError(engine.open(test::vadOnlyConfig())),
              QStringLiteral("음성 인식을 시작할 수 없습니다. 설정 > 음성 엔진을 확인해 주세요"));
    EXPECT_FALSE(backend.loaded());
    EXPECT_EQ(backend.disposals, 1);
    EXPECT_FALSE(engine.isReady());
}

TEST_F(EngineAsrTest, AnEngineStoppingByItselfIsReportedOnce)
{
    engine.setSelectedPack(QStringLiteral("/packs/a"));
    runTask(engine.open(test::vadOnlyConfig()), 30'000);
    QStringList status;
    QObject::connect(&engine, &EngineAsr::status, [&](const QString& s) { status << s; });
    // The double emits its status synchronously. Readiness must therefore be gone on the next
    // line, whereas the facade's own report is waited for, since it may arrive through the event
    // loop.
    opener.last->stopByItself(QStringLiteral("gone"));
    EXPECT_FALSE(engine.isReady());
    ASSERT_TRUE(test::waitUntil([&] { return !status.isEmpty(); }, 2000));
    // The engine's reason "gone" is replaced by a fixed text. Comparing the whole list also
    // catches a second report that arrived in the meantime.
    EXPECT_EQ(status, QStringList{QStringLiteral("음성 인식이 멈췄습니다. 녹음을 다시 시작해 주세요")});
    EXPECT_EQ(asrError(engine.openStream()), QStringLiteral("음성 인식이 준비되지 않았습니다"));
    // Cancelling must stay harmless with no engine and an id that was not opened, so that callers
    // can clean up after a stop without checking first.
    EXPECT_NO_THROW(runTask(engine.cancelStream(3)));
    EXPECT_FALSE(engine.supportsStreaming());
}

}  // namespace
}  // namespace orv
