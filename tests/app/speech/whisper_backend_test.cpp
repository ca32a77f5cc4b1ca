/*
 * Runs WhisperBackend against real worker processes, from refusals before a load through kills and
 * disposals to transcription and the voice activity chain. Backend calls return tasks that are
 * already under way, so a test can hold several, kill or dispose the worker, and only then collect
 * each outcome through runTask or asrError. Audio for voice activity goes in windows of 512
 * samples with one probability per window, and the key passed along selects a separate detector
 * state. Tests dispose a backend they have loaded before they end, and a load is possible again
 * after a death or a finished disposal.
 */
#include "app/speech/pcm_chunker.h"
#include "app/speech/vad_segmenter.h"
#include "app/speech/wav_reader.h"
#include "app/speech/whisper_backend.h"
#include "tests/support/run_task.h"
#include "tests/support/speech_data.h"
#include "tests/support/test_env.h"
#include "tests/support/wait_until.h"
#include "tests/app/speech/asr_test_support.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

#include <csignal>
#include <stdexcept>

namespace orv {
namespace {

using test::asrError;
using test::runTask;

// Both arguments count windows of 512 samples: slice(170, 2) is samples 87040 up to 88064. There
// is no bounds check, so the range must lie inside the recording.
std::vector<float> slice(size_t fromWindow, size_t windows)
{
    const auto& s = test::jfkSamples();
    return std::vector<float>(s.begin() + std::ptrdiff_t(fromWindow * 512),
                              s.begin() + std::ptrdiff_t((fromWindow + windows) * 512));
}

TEST(WhisperBackend, RequestsBeforeALoadFailWithoutStartingAWorker)
{
    WhisperBackend b;
    EXPECT_EQ(asrError(b.transcribe(std::vector<float>(512))), QStringLiteral("engine not loaded"));
    EXPECT_EQ(asrError(b.vadReset(0)), QStringLiteral("engine not loaded"));
    EXPECT_FALSE(b.isRunning());
    try {
        // The length is checked before the missing engine is noticed: 1600 is 3 * 512 + 64, so
        // this throws invalid_argument instead of "engine not loaded".
        runTask(b.vadProbs(0, std::vector<float>(1600)));
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "pcm length 1600 is not a multiple of 512");
    }
    runTask(b.dispose());  // nothing to shut down
}

TEST(WhisperBackend, VoiceActivityOnlyWorker)
{
    WhisperBackend b;
    runTask(b.load(test::vadOnlyConfig()));
    EXPECT_TRUE(b.loaded());

    // This call also leaves state behind in key 0, which the later comparison of key 0 with a
    // fresh start depends on.
    EXPECT_EQ(runTask(b.vadProbs(0, slice(170, 2))).size(), 2u);
    // loaded() is true here, yet transcription is refused because the configuration named no
    // whisper model.
    EXPECT_EQ(asrError(b.transcribe(std::vector<float>(16000))), QStringLiteral("engine not loaded"));
    EXPECT_EQ(asrError(b.load(test::vadOnlyConfig())), QStringLiteral("already loaded"));

    // Key 1 reset before it was ever used: its first probabilities start fresh,
    // equal to key 0's first call on the same audio.
    WhisperBackend fresh;
    // A second backend supplies the reference, so nothing done to b can have influenced it.
    runTask(fresh.load(test::vadOnlyConfig()));
    const auto expected = runTask(fresh.vadProbs(0, slice(100, 20)));
    runTask(b.vadReset(1));
    EXPECT_EQ(runTask(b.vadProbs(1, slice(100, 20))), expected);
    // Key 0 carries its state from the first call, so the same audio differs...
    EXPECT_NE(runTask(b.vadProbs(0, slice(100, 20))), expected);
    // ...until it is reset.
    runTask(b.vadReset(0));
    EXPECT_EQ(runTask(b.vadProbs(0, slice(100, 20))), expected);
    runTask(b.dispose());
    runTask(fresh.dispose());
    EXPECT_FALSE(b.loaded());
    EXPECT_EQ(asrError(b.vadProbs(0, slice(0, 1))), QStringLiteral("engine not loaded"));
}

TEST(WhisperBackend, ConcurrentRequestsAreAnsweredByTheirIds)
{
    WhisperBackend b;
    runTask(b.load(test::vadOnlyConfig()));
    std::vector<QCoro::Task<std::vector<float>>> tasks;
    // The sizes all differ, so an answer handed to the wrong request shows up as a wrong count.
    const size_t sizes[] = {3, 1, 7, 2, 5, 4};
    for (int i = 0; i < 6; ++i)
        tasks.push_back(b.vadProbs(10 + i, slice(150 + size_t(i) * 10, sizes[i])));
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(runTask(std::move(tasks[size_t(i)])).size(), sizes[i]) << i;
    runTask(b.dispose());
}

TEST(WhisperBackend, FailedLoadsLeaveTheWorkerEmpty)
{
    WhisperBackend b;
    WhisperConfig bad = test::vadOnlyConfig();
    bad.vadModelPath = QStringLiteral("/nonexistent/vad.bin");
    EXPECT_EQ(asrError(b.load(bad)), QStringLiteral("VAD 모델을 열 수 없습니다: /nonexistent/vad.bin"));
    EXPECT_FALSE(b.loaded());
    WhisperConfig badWhisper = test::vadOnlyConfig();
    badWhisper.whisperModelPath = QStringLiteral("/nonexistent/ggml.bin");
    EXPECT_EQ(asrError(b.load(badWhisper)), QStringLiteral("whisper 모델을 열 수 없습니다: /nonexistent/ggml.bin"));
    // Succeeds instead of failing with "already loaded", which shows that neither failed attempt
    // left the backend marked as loaded.
    runTask(b.load(test::vadOnlyConfig()));
    EXPECT_TRUE(b.loaded());
    runTask(b.dispose());
}

TEST(WhisperBackend, AKilledWorkerFailsWhatIsPendingAndANewOneStarts)
{
    WhisperBackend b;
    QSignalSpy status(&b, &WhisperBackend::status);
    runTask(b.load(test::vadOnlyConfig()));
    const qint64 pid = b.workerProcessId();
    // Must stop the test here: kill() with 0 or a negative pid would signal a whole group of
    // processes, the test's own included.
    ASSERT_GT(pid, 0);

    // A long request (about a minute of audio) is surely still pending when the kill lands.
    std::vector<float> minute;
    // Six pieces of 160,000 samples make 960,000, which is 60 s and exactly 1875 windows. One
    // piece alone is 312.5 windows and would be refused for its length.
    for (int i = 0; i < 6; ++i)
        minute.insert(minute.end(), test::jfkSamples().begin(), test::jfkSamples().begin() + 160000);
    auto pending = b.vadProbs(0, minute);
    auto second = b.vadReset(0);
    ::kill(pid_t(pid), SIGKILL);
    EXPECT_EQ(asrError(std::move(pending)), QStringLiteral("asr worker died: killed by signal 9"));
    EXPECT_EQ(asrError(std::move(second)), QStringLiteral("asr worker died: killed by signal 9"));
    EXPECT_FALSE(b.loaded());
    // The report may arrive after the requests have failed, so the test waits for it instead of
    // counting at once.
    ASSERT_TRUE(test::waitUntil([&] { return status.count() == 1; }, 10'000));
    EXPECT_EQ(status.at(0).at(0).toString(), QStringLiteral("asr worker died: killed by signal 9"));
    // A request does not bring up a new worker after a death; only the next load does.
    EXPECT_EQ(asrError(b.vadReset(0)), QStringLiteral("engine not loaded"));

    runTask(b.load(test::vadOnlyConfig()));
    EXPECT_NE(b.workerProcessId(), pid);
    EXPECT_EQ(runTask(b.vadProbs(0, slice(0, 4))).size(), 4u);
    runTask(b.dispose());
    EXPECT_EQ(status.count(), 1);  // a disposal is no death
}

TEST(WhisperBackend, DisposalIsSharedAndFailsWhatIsPending)
{
    WhisperBackend b;
    QSignalSpy status(&b, &WhisperBackend::status);
    runTask(b.load(test::vadOnlyConfig()));
    std::vector<float> minute;
    for (int i = 0; i < 6; ++i)
        minute.insert(minute.end(), test::jfkSamples().begin(), test::jfkSamples().begin() + 160000);
    auto busy = b.vadProbs(0, minute);
    auto aheadOfDisposal = b.vadProbs(0, slice(0, 2));  // answered: the worker keeps arrival order
    // Both disposals are started before either is awaited, so the second finds the first still in
    // progress.
    auto first = b.dispose();
    auto second = b.dispose();
    auto behindDisposal = b.vadProbs(0, slice(0, 2));  // never answered: the worker ends first
    EXPECT_EQ(asrError(b.load(test::vadOnlyConfig())), QStringLiteral("backend disposing"));
    runTask(std::move(first));
    runTask(std::move(second));
    EXPECT_EQ(asrError(std::move(behindDisposal)), QStringLiteral("backend disposed"));
    EXPECT_EQ(runTask(std::move(aheadOfDisposal)).size(), 2u);
    // Work accepted before the disposal is finished, not cut off: all 1875 probabilities arrive,
    // and the task keeps them until they are collected here.
    EXPECT_EQ(runTask(std::move(busy)).size(), minute.size() / 512);
    EXPECT_FALSE(b.loaded());
    EXPECT_FALSE(b.isRunning());
    runTask(b.dispose());  // after it finished: at once
    // Gives a late status report the chance to arrive before the count is checked for zero.
    QCoreApplication::processEvents();
    EXPECT_EQ(status.count(), 0);

    runTask(b.load(test::vadOnlyConfig()));  // usable again
    EXPECT_TRUE(b.loaded());
    runTask(b.dispose());
}

TEST(WhisperBackend, TranscribesWithTheVocabularyOnlyModel)
{
    WhisperBackend b;
    WhisperConfig c = test::vadOnlyConfig();
    c.whisperModelPath = test::speechData("for-tests-ggml-tiny.bin");
    c.language = QStringLiteral("en");
    c.flashAttention = false;
    runTask(b.load(c), 150'000);
    // Half a second of silence. The 150 s limit replaces runTask's default for loading and
    // transcribing.
    const AsrResult r = runTask(b.transcribe(std::vector<float>(8000)), 150'000);
    EXPECT_EQ(r.text, QString());
    EXPECT_EQ(r.noSpeechProbability, 0.0);
    EXPECT_GE(r.elapsedMs, 0);
    runTask(b.dispose());
}

// The encoder context fitted to each utterance, on the real library, from
// shorter than whisper accepts to the segmenter's longest utterance and past
// the 30 s window; and the full window.
TEST(WhisperBackend, FittedEncoderContextTranscribesEveryLength)
{
    struct Case {
        bool fit;
        std::vector<size_t> lengths;
    };
    // With fitting on, 242,688 samples are 474 windows of 512, and 500,000 are 31.25 s, just past
    // the 30 s window. Each setting gets its own backend because a loaded one refuses a second
    // load.
    for (const Case& c : {Case{true, {8'000, 242'688, 500'000}}, Case{false, {32'000}}}) {
        WhisperBackend b;
        WhisperConfig config = test::vadOnlyConfig();
        config.whisperModelPath = test::speechData("for-tests-ggml-tiny.bin");
        config.language = QStringLiteral("en");
        config.flashAttention = false;
        config.fitAudioContext = c.fit;
        runTask(b.load(config), 150'000);
        for (size_t samples : c.lengths) {
            std::vector<float> audio(test::jfkSamples().begin(), test::jfkSamples().end());
            // Cuts the copied recording for short lengths and fills up with silence beyond its
            // end.
            audio.resize(samples, 0.0f);
            const AsrResult r = runTask(b.transcribe(std::move(audio)), 150'000);
            EXPECT_EQ(r.text, QString()) << samples << (c.fit ? " fitted" : " full");
            EXPECT_GE(r.elapsedMs, 0);
        }
        runTask(b.dispose());
    }
}

// The live path for one source: 1,600-sample chunks, whole frames, the worker's
// probabilities, the segmenter.
TEST(WhisperBackend, JfkThroughTheVoiceActivityChainGivesUtterancesInsideTheSpeech)
{
    WhisperBackend b;
    runTask(b.load(test::vadOnlyConfig()));
    const auto& s = test::jfkSamples();
    PcmChunker chunker;
    VadSegmenter segmenter;
    std::vector<SpeechSegment> segments;
    std::vector<float> allProbs;
    for (size_t pos = 0; pos < s.size(); pos += 1600) {
        std::vector<float> chunk(s.begin() + std::ptrdiff_t(pos),
                                 s.begin() + std::ptrdiff_t(std::min(s.size(), pos + 1600)));
        // A chunk of 1600 holds three windows and 64 samples over. The chunker keeps such a
        // remainder for the next call, because vadProbs accepts only multiples of 512.
        std::vector<float> frames = chunker.take(chunk);
        if (frames.empty())
            continue;
        const auto probs = runTask(b.vadProbs(0, frames));
        allProbs.insert(allProbs.end(), probs.begin(), probs.end());
        for (auto& seg : segmenter.addFrames(frames, probs))
            segments.push_back(std::move(seg));
    }
    // Collects an utterance still open when the audio ends; without this its samples would be
    // lost.
    if (auto last = segmenter.flush())
        segments.push_back(std::move(*last));
    runTask(b.dispose());

    // One probability per whole window: nothing was dropped or counted twice between chunks.
    ASSERT_EQ(allProbs.size(), s.size() / 512);
    int64_t firstSpeech = -1, lastSpeech = -1;
    for (size_t i = 0; i < allProbs.size(); ++i) {
        if (allProbs[i] >= 0.5f) {
            if (firstSpeech < 0)
                firstSpeech = int64_t(i);
            lastSpeech = int64_t(i);
        }
    }
    // The recording opens with a moment of silence before JFK speaks.
    ASSERT_GE(firstSpeech, 0);
    // 2000 samples are 125 ms, so the first window with speech must be number 4 or later.
    EXPECT_GT(firstSpeech * 512, 2000);
    ASSERT_FALSE(segments.empty());
    int64_t covered = 0;
    for (const auto& seg : segments) {
        // Utterances may reach six windows, 3072 samples, ahead of the first speech. At the end
        // the allowance is seven, since end is exclusive and the last speech window itself takes
        // one.
        EXPECT_GE(seg.start, (firstSpeech - 6) * 512);
        EXPECT_LE(seg.end, (lastSpeech + 7) * 512);
        EXPECT_LT(seg.start, seg.end);
        EXPECT_LE(seg.end - seg.start, 474 * 512);
        // start and end are positions in the whole recording, so a chunking error that shifted the
        // audio would fail this comparison.
        EXPECT_EQ(seg.samples, std::vector<float>(s.begin() + seg.start, s.begin() + seg.end));
        covered += seg.end - seg.start;
    }
    for (size_t i = 1; i < segments.size(); ++i)
        EXPECT_LE(segments[i - 1].end, segments[i].start);
    // Pauses may be left out, but more than half of the span from first to last speech must lie in
    // utterances; otherwise a few tiny segments would pass the checks above.
    EXPECT_GT(covered, (lastSpeech - firstSpeech) * 512 / 2);
}

}  // namespace
}  // namespace orv
