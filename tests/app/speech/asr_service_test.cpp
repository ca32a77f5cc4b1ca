// Live transcription over whisper's and the second engine's doubles.
#include "app/speech/asr_service.h"
#include "app/speech/wav_reader.h"
#include "tests/support/run_task.h"
#include "tests/app/speech/fake_speech_engine.h"
#include "tests/app/speech/fake_whisper_engine.h"
#include "tests/support/speech_data.h"
#include "tests/support/test_env.h"
#include "tests/support/wait_until.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

namespace orv {
namespace {

using test::runTask;

// Feeds recorded speech to the transcription service frame by frame and checks the lines, warnings
// and log entries that come out. Frames stands in for the audio source; feed() cuts samples into
// frames and runs the event loop between them, so results arrive while audio is still being sent.
// The recogniser is a double, while voice activity uses a model file from the test data. Tests
// usually run start(), feed() and stop() in that order, and several run the same audio twice,
// using the first result as the reference for the second.
class Frames : public PcmFrameSource {
public:
    void send(AudioSource s, std::vector<float> samples) { Q_EMIT pcmFrame(PcmFrame{s, std::move(samples)}); }
};

class AsrServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        engine.setSelectedPack(QStringLiteral("/packs/test"));
        WhisperConfig c;
        c.vadModelPath = test::speechData("for-tests-silero-v6.2.0-ggml.bin");
        runTask(engine.open(c), 30'000);
        QObject::connect(&service, &AsrService::segment, [this](const LiveSegment& s) { lines.push_back(s); });
        QObject::connect(&service, &AsrService::warning, [this](const QString& w) { warnings << w; });
    }
    void TearDown() override
    {
        // The service goes first because it holds a pointer to the engine closed next.
        runTask(service.dispose(), 20'000);
        runTask(engine.closeAndDispose(), 20'000);
    }
    // 1,600-sample PCM events, paced so voice activity keeps up.
    void feed(const AudioSourceSet& sources, const std::vector<float>& samples, size_t trailingSilence = 16000)
    {
        // The silence, one second by default, lets voice activity see the end of the last
        // utterance. With 0 the speech is still open when feed() returns.
        std::vector<float> all = samples;
        all.resize(all.size() + trailingSilence, 0.0f);
        // Sends whole frames only: 5,000 samples make three frames and the last 200 are dropped.
        for (size_t at = 0; at + 1600 <= all.size(); at += 1600) {
            std::vector<float> frame(all.begin() + std::ptrdiff_t(at), all.begin() + std::ptrdiff_t(at + 1600));
            // Every source gets the same frame before the next one is cut, so the sources advance
            // in step.
            for (AudioSource s : sources)
                frames.send(s, frame);
            QElapsedTimer t;
            t.start();
            // Runs events for at least 6 ms for each frame of 100 ms, so audio goes in faster than
            // real time while the service still gets its turn.
            while (t.elapsed() < 6)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        }
    }

    test::FakeWhisperEngine backend;
    test::FakeEngineOpener opener;
    EngineAsr engine{&backend, opener.opener()};
    TranscriptionGate gate;
    QStringList logs;
    // Built after the engine, gate and log list it uses, so it is destroyed before them.
    AsrService service{&engine, &gate, [this](const QString& l) { logs << l; }};
    Frames frames;
    std::vector<LiveSegment> lines;
    QStringList warnings;
};

TEST_F(AsrServiceTest, LinesCarryTheTimeBase)
{
    runTask(service.start(&frames, 0, {AudioSource::system}), 20'000);
    feed({AudioSource::system}, test::jfkSamples());
    runTask(service.stop(), 20'000);
    const auto first = lines;
    ASSERT_FALSE(first.empty());
    lines.clear();
    // The same audio again with a time base of one minute: a line that began at 300 ms must now
    // begin at 60,300 ms, its text unchanged.
    runTask(service.start(&frames, 60'000, {AudioSource::system}), 20'000);
    feed({AudioSource::system}, test::jfkSamples());
    runTask(service.stop(), 20'000);
    ASSERT_EQ(lines.size(), first.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].startMs, first[i].startMs + 60'000);
        EXPECT_EQ(lines[i].endMs, first[i].endMs + 60'000);
        EXPECT_EQ(lines[i].text, first[i].text);
        EXPECT_EQ(lines[i].source, AudioSource::system);
    }
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join(QStringLiteral("; ")).toStdString();
    // The log was not cleared between the runs and holds entries from both, so this asks for at
    // least the first run's count.
    EXPECT_GE(logs.filter(QStringLiteral("[AsrService] utterance system ")).size(), int(first.size()));
}

TEST_F(AsrServiceTest, FramesOfASourceNotStartedAreIgnored)
{
    runTask(service.start(&frames, 0, {AudioSource::system}), 20'000);
    feed({AudioSource::mic}, test::jfkSamples());
    runTask(service.stop(), 20'000);
    EXPECT_TRUE(lines.empty());
    // Shows that the recogniser was never called, not merely that it returned no text.
    EXPECT_EQ(opener.calls, 0);
}

TEST_F(AsrServiceTest, StopWithFlushKeepsOpenSpeechAndWithoutDropsIt)
{
    const std::vector<float> start(test::jfkSamples().begin(), test::jfkSamples().begin() + 16000 * 6);  // mid-sentence
    runTask(service.start(&frames, 0, {AudioSource::system}), 20'000);
    // No silence is added, so the utterance is still open when stop() is called.
    feed({AudioSource::system}, start, 0);
    runTask(service.stop(false), 20'000);
    const size_t without = lines.size();
    lines.clear();
    runTask(service.start(&frames, 0, {AudioSource::system}), 20'000);
    feed({AudioSource::system}, start, 0);
    runTask(service.stop(true), 20'000);
    // The one extra line is the open utterance, which stop(true) finishes and stop(false)
    // discards.
    EXPECT_EQ(lines.size(), without + 1);
}

TEST_F(AsrServiceTest, AtMostSixUtterancesWaitAndTheOldestAreRecognisedOnceTheRecogniserIsFree)
{
    opener.delayMs = 0;
    // Opened again here, and opener.last is checked before use, because the delay below is set on
    // that engine.
    runTask(engine.open(WhisperConfig{QString(), test::speechData("for-tests-silero-v6.2.0-ggml.bin")}), 30'000);
    ASSERT_NE(opener.last, nullptr);
    opener.last->delayMs = 1500;  // recognition far slower than speech
    int changes = 0;
    QObject::connect(&service, &AsrService::unheardChanged, [&] { ++changes; });
    runTask(service.start(&frames, 0, {AudioSource::mic, AudioSource::system}), 20'000);
    // Two sources and the clip sent twice give more utterances than the slow recogniser can take
    // while the audio lasts, which forces the queue to overflow.
    feed({AudioSource::mic, AudioSource::system}, test::jfkSamples());
    feed({AudioSource::mic, AudioSource::system}, test::jfkSamples());
    EXPECT_LE(service.queued(), AsrService::kMaxQueue);
    runTask(service.stop(false), 60'000);
    // Everything queued live was published before the stop completed; what
    // overflowed is kept (here in memory: no track) and follows.
    const int live = int(logs.filter(QStringLiteral("[AsrService] utterance ")).size());
    // The three kinds of log entry do not overlap in these filters: the bracket is part of the
    // search text, so "utterance" right after it does not match "kept utterance" or "catch-up
    // utterance".
    const int kept = int(logs.filter(QStringLiteral("[AsrService] kept utterance ")).size());
    EXPECT_GE(kept, 1);
    EXPECT_GE(changes, 1);
    // At least, not exactly: lines from the kept utterances may have begun to arrive by now.
    EXPECT_GE(int(lines.size()), live);
    ASSERT_TRUE(test::waitUntil([&] { return service.unheardCount() == 0; }, 60'000));
    // Once nothing is left unheard the sum must be exact, so a lost utterance and one recognised
    // twice both fail.
    EXPECT_EQ(int(lines.size()), live + kept);
    EXPECT_EQ(int(logs.filter(QStringLiteral("[AsrService] catch-up utterance ")).size()), kept);
    ASSERT_TRUE(test::waitUntil([&] { return !warnings.isEmpty(); }, 2000));
    // One warning for each utterance that was put aside.
    EXPECT_EQ(int(warnings.filter(QStringLiteral("전사 대기열이 밀려 오래된 발화를 나중에 전사합니다 (")).size()), kept);
    EXPECT_EQ(service.queued(), 0u);
}

// Audio that arrives while the recogniser is loading, or while it is gone, is
// read back from the track once it is there and gets the lines it would have
// had live, at their places.
TEST_F(AsrServiceTest, AudioWhileTheEngineIsAwayIsRecognisedFromTheTrackOnceItIsBack)
{
    std::vector<float> speech = test::jfkSamples();
    // A second of silence becomes part of the speech itself, so the cases below, which feed
    // without added silence, still end their last utterance.
    speech.resize(speech.size() + 16000, 0.0f);
    runTask(service.start(&frames, 0, {AudioSource::system}), 20'000);
    feed({AudioSource::system}, speech);
    runTask(service.stop(), 20'000);
    const auto reference = lines;
    ASSERT_GE(reference.size(), 2u);
    lines.clear();

    std::vector<float> track;  // what the recorder stored, sample 0 at the meeting's start
    // Appends each frame as it is sent, so an index into the track equals the sample's place in
    // the meeting. Clearing the track before each case keeps that true.
    QObject::connect(&frames, &PcmFrameSource::pcmFrame,
                     [&](const PcmFrame& f) { track.insert(track.end(), f.samples.begin(), f.samples.end()); });
    // Reads are cut to what has been stored so far. With 48,000 samples in the track, a request
    // for 40,000 to 60,000 returns 8,000 samples, and one starting at 50,000 returns none.
    AsrService::RunTrack run{QStringLiteral("m1"), [&](AudioSource, int64_t from, int64_t to) {
        to = std::min<int64_t>(to, int64_t(track.size()));
        return from < to ? std::vector<float>(track.begin() + from, track.begin() + to) : std::vector<float>();
    }};
    struct Case {
        const char* name;
        bool readyAtStart;
        size_t awayFrom, awayTo;  // samples fed while the recogniser is away
    };
    // The recogniser is away for seconds 0 to 5 in the first case and 3 to 8 in the second. These
    // bounds are multiples of 1,600, so feed() drops nothing where the pieces meet and the track
    // stays aligned with the speech.
    for (const Case& c : {Case{"loading at the start", false, 0, 16000 * 5},
                          Case{"gone mid-meeting", true, 16000 * 3, 16000 * 8}}) {
        SCOPED_TRACE(c.name);
        lines.clear();
        track.clear();
        runTask(service.start(&frames, 0, {AudioSource::system}, run, c.readyAtStart), 20'000);
        const std::vector<float> before(speech.begin(), speech.begin() + std::ptrdiff_t(c.awayFrom));
        const std::vector<float> away(speech.begin() + std::ptrdiff_t(c.awayFrom), speech.begin() + std::ptrdiff_t(c.awayTo));
        const std::vector<float> after(speech.begin() + std::ptrdiff_t(c.awayTo), speech.end());
        feed({AudioSource::system}, before, 0);
        service.suspendEngine();
        feed({AudioSource::system}, away, 0);
        EXPECT_TRUE(service.unheardCount() == 0);  // kept once the next frame is taken
        service.resumeEngine();
        feed({AudioSource::system}, after, 0);
        // Both must be empty: the audio read back from the track and the utterances queued live.
        ASSERT_TRUE(test::waitUntil([&] { return service.unheardCount() == 0 && service.queued() == 0; }, 20'000));
        runTask(service.stop(), 20'000);
        EXPECT_FALSE(logs.filter(QStringLiteral("[AsrService] kept audio system")).isEmpty());
        // Lines for the missed stretch can arrive after later live ones, so they are put in order
        // of time first.
        std::sort(lines.begin(), lines.end(), [](const LiveSegment& a, const LiveSegment& b) { return a.startMs < b.startMs; });
        // Every reference line has a line that covers its middle; none is lost.
        for (const LiveSegment& r : reference) {
            // The cuts between utterances may fall elsewhere than in the reference, so times are
            // not compared directly. A reference line from 1,000 to 3,000 ms is found if some line
            // covers 2,000 ms.
            const int64_t mid = (r.startMs + r.endMs) / 2;
            EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const LiveSegment& l) {
                return l.startMs <= mid && mid <= l.endMs && l.meetingId == QStringLiteral("m1");
            })) << r.startMs << "-" << r.endMs;
        }
        // Otherwise the "kept audio" entry of the first case would satisfy the check in the
        // second.
        logs.clear();
    }
}

// Voice activity that falls more than 100 frames behind skips audio, says so
// once, and keeps the lines after the gap at their place in the meeting.
TEST_F(AsrServiceTest, AVoiceActivityBacklogSkipsAudioButKeepsTheTimes)
{
    // 240,000 samples make 150 frames, well over the 100 that may wait.
    const std::vector<float> lead(16000 * 15, 0.0f);
    std::vector<float> speech = lead;
    speech.insert(speech.end(), test::jfkSamples().begin(), test::jfkSamples().end());
    runTask(service.start(&frames, 0, {AudioSource::system}), 20'000);
    feed({AudioSource::system}, speech);
    runTask(service.stop(), 20'000);
    const auto reference = lines;
    ASSERT_FALSE(reference.empty());
    // The paced run must not skip anything, or it would be no reference for the run with a gap.
    ASSERT_TRUE(warnings.isEmpty()) << warnings.join(QStringLiteral("; ")).toStdString();
    lines.clear();

    runTask(service.start(&frames, 0, {AudioSource::system}), 20'000);
    // The 15 s of lead-in at once, faster than voice activity can answer.
    for (size_t at = 0; at < lead.size(); at += 1600)
        frames.send(AudioSource::system, std::vector<float>(1600, 0.0f));
    feed({AudioSource::system}, test::jfkSamples());
    runTask(service.stop(), 20'000);
    // Exactly one warning for the whole gap, however many frames were skipped.
    EXPECT_EQ(warnings.filter(QStringLiteral("VAD가 밀려 오디오를 건너뜁니다 (시스템 오디오)")).size(), 1)
        << warnings.join(QStringLiteral("; ")).toStdString();
    ASSERT_EQ(lines.size(), reference.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        // Start times may move by up to 64 ms because part of the silence was never examined; the
        // text must be identical.
        EXPECT_NEAR(double(lines[i].startMs), double(reference[i].startMs), 64.0) << i;
        EXPECT_EQ(lines[i].text, reference[i].text);
    }
}

TEST_F(AsrServiceTest, AStreamingEngineGetsPartialsBeforeEachFinalLine)
{
    // Set before the engine is opened again, since the one from SetUp() was opened without it.
    opener.streaming = true;
    runTask(engine.open(WhisperConfig{QString(), test::speechData("for-tests-silero-v6.2.0-ggml.bin")}), 30'000);
    ASSERT_TRUE(engine.supportsStreaming());
    test::FakeSpeechEngine* streaming = opener.last;
    // What listeners see, in order: 'p' a partial text, 'c' a cleared partial, 'L' a line.
    QString order;
    // A partial without text is the signal that the shown partial has been cleared.
    QObject::connect(&service, &AsrService::partial, [&](const AsrPartial& p) { order += p.text ? u'p' : u'c'; });
    QObject::connect(&service, &AsrService::segment, [&](const LiveSegment&) { order += u'L'; });
    runTask(service.start(&frames, 0, {AudioSource::system}), 20'000);
    feed({AudioSource::system}, test::jfkSamples());
    runTask(service.stop(), 20'000);
    ASSERT_FALSE(lines.empty());
    // One finished stream for each published line.
    EXPECT_EQ(streaming->finished, int(lines.size()));
    EXPECT_EQ(opener.calls, 0);  // nothing went through the offline queue
    // Every line is preceded by partials and the clearing of its partial.
    EXPECT_EQ(order.count(u'L'), qsizetype(lines.size()));
    EXPECT_TRUE(order.startsWith(u'p')) << order.toStdString();
    // An order such as "ppcLpcL" passes. "ppL" fails, since a reader would see the partial and its
    // final line at once.
    EXPECT_FALSE(order.contains(QStringLiteral("pL"))) << order.toStdString();
    for (qsizetype i = order.indexOf(u'L'); i >= 0; i = order.indexOf(u'L', i + 1))
        EXPECT_EQ(order.at(i - 1), u'c') << order.toStdString();
    // More streams may be opened than lines are published, so this is a lower bound.
    EXPECT_GE(streaming->opened, int(lines.size()));
    for (const auto& l : lines)
        EXPECT_EQ(l.text, QStringLiteral("ask not what your country can do for you"));
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join(QStringLiteral("; ")).toStdString();
}

}  // namespace
}  // namespace orv
