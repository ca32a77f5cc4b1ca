// Imported files through whisper: the test speech cut by voice activity,
// every utterance recognised in order and stored as a line of the meeting.

#include "app/database/app_database.h"
#include "app/database/meeting_repository.h"
#include "app/speech/asr_exception.h"
#include "app/speech/whisper_file_transcriber.h"
#include "tests/app/speech/fake_whisper_engine.h"
#include "tests/support/run_task.h"
#include "tests/support/speech_data.h"
#include "tests/support/wait_until.h"

#include <QTemporaryDir>
#include <set>
#include <gtest/gtest.h>

namespace orv::test {
namespace {

// Numbers its utterances, so their order shows in the stored lines.
class CountingWhisper : public FakeWhisperEngine {
public:
    int calls = 0;
    std::optional<AsrResult> fixed;  // every utterance gets this when set
    bool fail = false;
    QStringList events;              // loads, disposals and utterances in order

    QCoro::Task<void> load(WhisperConfig config) override
    {
        events << QStringLiteral("load");
        co_await FakeWhisperEngine::load(config);
    }
    QCoro::Task<AsrResult> transcribe(std::vector<float> samples) override
    {
        if (fail)
            throw AsrException(QStringLiteral("asr worker died: crashed"));
        ++calls;
        events << QStringLiteral("utterance");
        EXPECT_FALSE(samples.empty());
        co_return fixed.value_or(AsrResult{QStringLiteral("line %1").arg(calls), 1, 0.1});
    }
    QCoro::Task<void> dispose() override
    {
        events << QStringLiteral("dispose");
        co_await FakeWhisperEngine::dispose();
    }
    void setCallThreads(int threads) override
    {
        callThreads = threads;
        if (threads > 0)
            threadsSeen.insert(threads);
    }
    int callThreads = 0;
    std::set<int> threadsSeen;
};

class WhisperFileTranscriberTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        db = std::make_unique<AppDatabase>(dir.filePath(QStringLiteral("app.db")));
        meetings = std::make_unique<MeetingRepository>(*db);
    }

    std::unique_ptr<WhisperFileTranscriber> make(QString track = speechData("jfk.wav"))
    {
        WhisperFileTranscriber::Hooks hooks;
        hooks.prepareModels = [this]() -> QCoro::Task<WhisperConfig> {
            ++prepared;
            WhisperConfig c;
            c.whisperModelPath = QStringLiteral("/models/whisper.bin");
            c.vadModelPath = QStringLiteral("/models/vad.bin");
            co_return c;
        };
        hooks.trackOf = [track](const QString&) { return track; };
        hooks.gate = [this]() -> QCoro::Task<void> {
            ++gated;
            co_return;
        };
        hooks.log = [this](const QString& line) { logLines << line; };
        hooks.isEcho = [](const LiveSegment& mic, const LiveSegment& system) { return mic.text == system.text; };
        hooks.passThreads = [] { return 2; };
        hooks.modelsInstalled = [this] { return installed; };
        auto t = std::make_unique<WhisperFileTranscriber>(&whisper, *meetings, std::move(hooks));
        QObject::connect(t.get(), &WhisperFileTranscriber::changed, [this, raw = t.get()] {
            if (const auto p = raw->progressOf(current))
                progress.push_back(*p);
        });
        return t;
    }

    QString newMeeting(QString origin = QStringLiteral("upload"))
    {
        NewMeetingOptions o;
        o.status = QStringLiteral("ended");
        o.origin = origin;
        return runTask(meetings->createMeeting({AudioSource::system}, 1000, QStringLiteral("업로드"), o));
    }
    QString recordedMeeting() { return newMeeting(QStringLiteral("live")); }
    // The utterances of jfk.wav as whisper's file transcription finds them.
    std::vector<std::pair<int64_t, int64_t>> utterances()
    {
        auto transcriber = make();
        const QString id = newMeeting();
        EXPECT_TRUE(runTask(transcriber->enqueue(id)));
        std::vector<std::pair<int64_t, int64_t>> out;
        for (const auto& l : lines(id))
            out.emplace_back(l.startMs, l.endMs);
        return out;
    }

    struct Line {
        QString source;
        int64_t startMs;
        int64_t endMs;
        QString text;
    };
    std::vector<Line> lines(const QString& id)
    {
        std::vector<Line> out;
        for (const auto& r : runTask(db->query(
                 QStringLiteral("SELECT source, start_ms, end_ms, content FROM transcript_segments "
                                "WHERE meeting_id = ? ORDER BY id"),
                 {SqlValue(id)})))
            out.push_back({r.at(0).toText(), r.at(1).toInteger(), r.at(2).toInteger(), r.at(3).toText()});
        return out;
    }
    std::optional<QString> refineStatus(const QString& id) { return runTask(meetings->getMeeting(id))->refineStatus(); }

    QTemporaryDir dir;
    std::unique_ptr<AppDatabase> db;
    std::unique_ptr<MeetingRepository> meetings;
    CountingWhisper whisper;
    int prepared = 0;
    int gated = 0;
    bool installed = true;
    QString current;
    std::vector<double> progress;
    QStringList logLines;
};

TEST_F(WhisperFileTranscriberTest, TheSpeechBecomesLinesInOrderOnTheFilesTimeline)
{
    auto transcriber = make();
    current = newMeeting();
    auto job = transcriber->enqueue(current);
    EXPECT_TRUE(transcriber->isBusy());
    EXPECT_TRUE(runTask(std::move(job)));
    EXPECT_FALSE(transcriber->isBusy());

    const auto stored = lines(current);
    ASSERT_GE(stored.size(), 2u) << "jfk.wav holds several utterances";
    ASSERT_EQ(int(stored.size()), whisper.calls);
    const int64_t durationMs = int64_t(jfkSamples().size()) * 1000 / 16000;
    int64_t lastEnd = 0;
    for (size_t i = 0; i < stored.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(stored[i].source, "system");
        EXPECT_EQ(stored[i].text, QStringLiteral("line %1").arg(i + 1));
        EXPECT_GE(stored[i].startMs, lastEnd);
        EXPECT_GT(stored[i].endMs, stored[i].startMs);
        EXPECT_LE(stored[i].endMs, durationMs);
        lastEnd = stored[i].endMs;
    }
    EXPECT_EQ(refineStatus(current), "done");
    // Loaded once with the prepared models, released at the end; one gate per utterance.
    EXPECT_EQ(prepared, 1);
    ASSERT_EQ(whisper.loads.size(), 1u);
    EXPECT_EQ(whisper.loads[0].whisperModelPath, "/models/whisper.bin");
    EXPECT_EQ(whisper.loads[0].vadModelPath, "/models/vad.bin");
    EXPECT_EQ(whisper.events.first(), "load");
    EXPECT_EQ(whisper.events.last(), "dispose");
    EXPECT_EQ(gated, whisper.calls);
    EXPECT_EQ(whisper.resets[0], 1);
    // Progress rises to the whole file and is gone once the job ended.
    ASSERT_FALSE(progress.empty());
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_DOUBLE_EQ(progress.back(), 1.0);
    EXPECT_FALSE(transcriber->progressOf(current));
}

// Jobs that store nothing end "failed" and report it; the worker is released either way.
TEST_F(WhisperFileTranscriberTest, AFileWithoutATranscriptFails)
{
    struct Case {
        const char* name;
        std::optional<AsrResult> result;
        bool fail;
        QString track;
        const char* logged;
    };
    const QString jfk = speechData("jfk.wav");
    const std::vector<Case> cases = {
        {"no speech in the results", AsrResult{QStringLiteral("말"), 1, 0.9}, false, jfk, ": no speech found"},
        {"empty texts", AsrResult{QStringLiteral("  "), 1, 0.1}, false, jfk, ": no speech found"},
        {"recogniser fails", std::nullopt, true, jfk, " failed: AsrException"},
        {"track missing", std::nullopt, false, dir.filePath(QStringLiteral("missing.wav")), " failed: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        whisper.fixed = c.result;
        whisper.fail = c.fail;
        whisper.events.clear();
        logLines.clear();
        auto transcriber = make(c.track);
        current = newMeeting();
        EXPECT_FALSE(runTask(transcriber->enqueue(current)));
        EXPECT_TRUE(lines(current).empty());
        EXPECT_EQ(refineStatus(current), "failed");
        // The reason in words, for the notice.
        EXPECT_TRUE(transcriber->failureOf(current).value_or(QString()).endsWith(QStringLiteral("습니다")));
        EXPECT_EQ(whisper.events.last(), "dispose");
        ASSERT_EQ(logLines.size(), 1);
        EXPECT_TRUE(logLines[0].startsWith("[WhisperFileTranscriber] " + current + c.logged))
            << logLines[0].toStdString();
    }
}

TEST_F(WhisperFileTranscriberTest, FilesQueuedTogetherRunOneAfterTheOther)
{
    auto transcriber = make();
    const QString first = newMeeting();
    const QString second = newMeeting();
    auto a = transcriber->enqueue(first);
    auto b = transcriber->enqueue(second);
    EXPECT_TRUE(runTask(std::move(b)));
    EXPECT_TRUE(runTask(std::move(a)));
    // The second file loads only after the first released the worker.
    const int firstDispose = int(whisper.events.indexOf("dispose"));
    EXPECT_EQ(whisper.events.lastIndexOf("load"), firstDispose + 1);
    EXPECT_EQ(whisper.events.count("load"), 2);
    const auto one = lines(first);
    const auto two = lines(second);
    ASSERT_FALSE(one.empty());
    ASSERT_EQ(one.size(), two.size());
    EXPECT_EQ(two.front().text, QStringLiteral("line %1").arg(one.size() + 1));
}

// A quit in the middle of a file left its first lines: the next run goes on
// after them instead of storing them twice.
TEST_F(WhisperFileTranscriberTest, AnInterruptedFileGoesOnAfterItsStoredLines)
{
    auto transcriber = make();
    const QString whole = newMeeting();
    ASSERT_TRUE(runTask(transcriber->enqueue(whole)));
    const auto all = lines(whole);
    ASSERT_GE(all.size(), 3u);

    current = newMeeting();
    runTask(meetings->addSegment(current, AudioSource::system, all[0].startMs, all[0].endMs, QStringLiteral("earlier")));
    runTask(meetings->addSegment(current, AudioSource::system, all[1].startMs, all[1].endMs, QStringLiteral("earlier")));
    const int before = whisper.calls;
    ASSERT_TRUE(runTask(transcriber->enqueue(current)));
    const auto resumed = lines(current);
    ASSERT_EQ(resumed.size(), all.size());
    EXPECT_EQ(whisper.calls - before, int(all.size()) - 2);
    for (size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(resumed[i].startMs, all[i].startMs);
        EXPECT_EQ(resumed[i].text == "earlier", i < 2);
    }
    EXPECT_EQ(refineStatus(current), "done");
}

TEST_F(WhisperFileTranscriberTest, AfterDisposalNothingStartsAndNoStatusIsWritten)
{
    auto transcriber = make();
    current = newMeeting();
    runTask(transcriber->dispose());
    EXPECT_FALSE(runTask(transcriber->enqueue(current)));
    EXPECT_FALSE(refineStatus(current));
    EXPECT_TRUE(whisper.loads.empty());
}

// ---- after a meeting: its gaps and the precise pass ----

// The utterances of a recorded track without a line (given up live, lost to
// a kill) are recognised and stored where they were said; those with a line
// are not recognised again, and a track whose lines are all there costs no
// recognition at all.
TEST_F(WhisperFileTranscriberTest, OnlyTheUtterancesWithoutALineAreRecognisedFromTheTrack)
{
    const auto all = utterances();
    ASSERT_GE(all.size(), 4u);
    auto transcriber = make();
    const WhisperFileTranscriber::Tracks tracks{{AudioSource::system, speechData("jfk.wav")}};

    current = recordedMeeting();
    for (size_t i = 0; i < all.size(); ++i)
        if (i != 1 && i != 3)
            runTask(meetings->addSegment(current, AudioSource::system, all[i].first, all[i].second, QStringLiteral("live")));
    int before = whisper.calls;
    const int gatedBefore = gated;
    const auto report = runTask(transcriber->recogniseGaps(current, tracks));
    EXPECT_EQ(report.unheard, 2);
    EXPECT_EQ(report.recognised, 2);
    EXPECT_FALSE(report.failed);
    EXPECT_EQ(whisper.calls - before, 2);
    // Each recognition waited for a recording to end first.
    EXPECT_EQ(gated - gatedBefore, 2);
    auto stored = lines(current);
    ASSERT_EQ(stored.size(), all.size());
    std::sort(stored.begin(), stored.end(), [](const Line& a, const Line& b) { return a.startMs < b.startMs; });
    for (size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(stored[i].startMs, all[i].first);
        EXPECT_EQ(stored[i].endMs, all[i].second);
        EXPECT_EQ(stored[i].text == "live", i != 1 && i != 3);
    }
    // Nothing was given a refinement status: the meeting is not re-made.
    EXPECT_FALSE(refineStatus(current));

    // Every utterance heard: nothing is recognised, nothing added.
    before = whisper.calls;
    const auto again = runTask(transcriber->recogniseGaps(current, tracks));
    EXPECT_EQ(again.unheard, 0);
    EXPECT_EQ(whisper.calls, before);
    EXPECT_EQ(lines(current).size(), all.size());
}

// A microphone that picked up the speakers: its utterances have no line of
// their own (live intake dropped them as echoes), and recognised again they
// are still echoes, so nothing is added.
TEST_F(WhisperFileTranscriberTest, AMicrophoneGapThatRepeatsSystemAudioStaysWithoutALine)
{
    const auto all = utterances();
    auto transcriber = make();
    whisper.fixed = AsrResult{QStringLiteral("same words"), 1, 0.1};
    current = recordedMeeting();
    for (const auto& [from, to] : all)
        runTask(meetings->addSegment(current, AudioSource::system, from, to, QStringLiteral("same words")));
    const auto report = runTask(transcriber->recogniseGaps(
        current, {{AudioSource::mic, speechData("jfk.wav")}, {AudioSource::system, speechData("jfk.wav")}}));
    EXPECT_EQ(report.unheard, int(all.size()));  // the microphone's
    EXPECT_EQ(report.recognised, 0);
    EXPECT_EQ(lines(current).size(), all.size());
}

// The recogniser fails on the gaps, or its model is not on disk: the report
// says the recognition stopped, and the lines stay; a track that holds no
// sound (missing, empty) is passed over without loading a model.
TEST_F(WhisperFileTranscriberTest, AGapRecognitionThatFailsSaysSoAndKeepsTheLines)
{
    auto transcriber = make();
    current = recordedMeeting();
    runTask(meetings->addSegment(current, AudioSource::system, 0, 900, QStringLiteral("live")));
    const auto silent = runTask(
        transcriber->recogniseGaps(current, {{AudioSource::system, dir.filePath(QStringLiteral("missing.wav"))}}));
    EXPECT_FALSE(silent.failed);
    EXPECT_EQ(silent.unheard, 0);
    EXPECT_TRUE(whisper.loads.empty());

    // The model is not on disk: the notes do not wait for its download.
    installed = false;
    const auto missing = runTask(transcriber->recogniseGaps(current, {{AudioSource::system, speechData("jfk.wav")}}));
    EXPECT_TRUE(missing.failed);
    EXPECT_EQ(prepared, 0);
    EXPECT_TRUE(whisper.loads.empty());
    installed = true;

    whisper.fail = true;
    const auto report = runTask(transcriber->recogniseGaps(current, {{AudioSource::system, speechData("jfk.wav")}}));
    EXPECT_TRUE(report.failed);
    EXPECT_EQ(lines(current).size(), 1u);
    EXPECT_FALSE(logLines.filter(QStringLiteral(" gaps failed: AsrException")).isEmpty()) << logLines.join('\n').toStdString();
}

// The precise pass: the whole track recognised again replaces the live
// lines; the line the user edited and the one they added stay as they are,
// and so do the marks and the speakers; the recognitions ran with the pass's
// threads and the worker is released at the end.
TEST_F(WhisperFileTranscriberTest, ThePrecisePassReplacesTheLiveLinesAndKeepsWhatTheUserWrote)
{
    const auto all = utterances();
    ASSERT_GE(all.size(), 4u);
    auto transcriber = make();
    current = recordedMeeting();
    std::vector<qint64> ids;
    for (const auto& [from, to] : all)
        ids.push_back(runTask(meetings->addSegment(current, AudioSource::system, from, to, QStringLiteral("live"))));
    runTask(transcriber->noteMachineLines(current));
    // The user: an edit, a bookmark, a speaker name.
    runTask(meetings->updateSegmentText(ids[2], QStringLiteral("사용자가 고친 줄")));
    const QString mark = runTask(meetings->addMark(current, QStringLiteral("bookmark"), all[1].first + 100));
    runTask(meetings->renameSpeaker(current, ids[0], QStringLiteral("김 팀장"), SpeakerScope::only));
    const auto named = runTask(meetings->getSegments(current));
    const std::optional<QString> key = named.front().speaker();

    whisper.events.clear();
    ASSERT_TRUE(runTask(transcriber->precisePass(current, {{AudioSource::system, speechData("jfk.wav")}})));
    EXPECT_FALSE(transcriber->isBusy());
    const auto rows = runTask(meetings->getSegments(current));
    ASSERT_EQ(rows.size(), all.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        if (i == 2)
            EXPECT_EQ(rows[i].content(), QStringLiteral("사용자가 고친 줄"));
        else
            EXPECT_TRUE(rows[i].content().startsWith(QStringLiteral("line "))) << rows[i].content().toStdString();
    }
    ASSERT_TRUE(key);
    EXPECT_EQ(rows.front().speaker(), key);
    const OrderedSpeakerNames names = runTask(meetings->speakerNames(current));
    EXPECT_TRUE(std::any_of(names.begin(), names.end(), [&](const auto& n) {
        return n.first == *key && n.second == QStringLiteral("김 팀장");
    }));
    const auto marks = runTask(meetings->getMarks(current));
    ASSERT_EQ(marks.size(), 1u);
    EXPECT_EQ(marks[0].id(), mark);
    EXPECT_EQ(refineStatus(current), "done");
    EXPECT_EQ(whisper.threadsSeen, std::set<int>{2});
    EXPECT_EQ(whisper.callThreads, 0);
    EXPECT_EQ(whisper.events.last(), "dispose");
    EXPECT_FALSE(logLines.filter(QStringLiteral(": precise pass ")).isEmpty()) << logLines.join('\n').toStdString();
}

// A pass that finds no speech keeps the live transcript and ends "failed".
TEST_F(WhisperFileTranscriberTest, APrecisePassWithoutSpeechKeepsTheLiveTranscript)
{
    auto transcriber = make();
    whisper.fixed = AsrResult{QStringLiteral("말"), 1, 0.9};
    current = recordedMeeting();
    runTask(meetings->addSegment(current, AudioSource::system, 0, 900, QStringLiteral("live")));
    EXPECT_FALSE(runTask(transcriber->precisePass(current, {{AudioSource::system, speechData("jfk.wav")}})));
    ASSERT_EQ(lines(current).size(), 1u);
    EXPECT_EQ(lines(current)[0].text, QStringLiteral("live"));
    EXPECT_EQ(refineStatus(current), "failed");
}

// The pass goes a turn at a time: the gaps of a meeting that ends meanwhile
// are recognised before the pass is through.
TEST_F(WhisperFileTranscriberTest, GapsQueuedDuringAPrecisePassGoFirst)
{
    auto transcriber = make();
    const QString passed = recordedMeeting();
    runTask(meetings->addSegment(passed, AudioSource::system, 0, 900, QStringLiteral("live")));
    current = recordedMeeting();
    bool passDone = false;
    bool gapsDoneFirst = false;
    auto pass = transcriber->precisePass(passed, {{AudioSource::system, speechData("jfk.wav")}});
    auto later = [&]() -> QCoro::Task<void> {
        auto gaps = transcriber->recogniseGaps(current, {{AudioSource::system, speechData("jfk.wav")}});
        const auto report = co_await gaps;
        gapsDoneFirst = !passDone && report.recognised > 0;
    };
    auto gapping = later();
    EXPECT_TRUE(runTask(std::move(pass)));
    passDone = true;
    runTask(std::move(gapping));
    EXPECT_TRUE(gapsDoneFirst);
}

}  // namespace
}  // namespace orv::test
