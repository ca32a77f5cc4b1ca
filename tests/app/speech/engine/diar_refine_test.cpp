// The diariser's worker on the synthetic models, and the transcript refiner
// with the real diariser and recogniser over a real meeting database.

#include "app/database/app_database.h"
#include "app/database/meeting_repository.h"
#include "app/speech/engine/repository_refiner_store.h"
#include "app/speech/engine/transcript_refiner.h"
#include "app/speech/engine/vq_diar_worker.h"
#include "tests/support/run_task.h"
#include "vq_fixture.h"
#include "tests/app/speech/engine/vq_pack_suite.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace orv {
namespace {

using test::centre;
using test::pieces;
using test::runTask;

// Each level is the sample value that the synthetic models read as one token, so a stretch of
// audio held at it is both a recognisable word and a recognisable speaker.
const float kA = float(centre(test::kHello));  // speaker A of the synthetic diariser: "hello"
const float kB = float(centre(test::kWor));    // speaker B: "wor"
const QString kStartFailure = QStringLiteral("화자분리 모델을 열 수 없습니다: ");

// The suite base supplies `dir` and `root`, so this test spawns its worker on a pack already made
// with the synthetic diariser.
class DiarWorkerTest : public test::VqPackSuite<test::DiarizerPack> {};

TEST_F(DiarWorkerTest, DiarizesAFileWithProgressAndEarlySpeech)
{
    const QString track = dir->filePath("two.wav");
    // Each pair is a length in seconds and a level: silence 0-1, A 1-2, silence 2-3, B 3-4,
    // silence 4-5. The expected times below follow from these edges.
    test::writeTrack(track, pieces({{1, 0}, {1, kA}, {1, 0}, {1, kB}, {1, 0}}));
    auto worker = runTask(VqDiarWorker::spawn(root->diarFiles(), 1, true), 30000);
    std::vector<double> fractions;
    std::vector<std::vector<SpeakerTurn>> speech;
    const auto turns = runTask(worker->diarizeFile(track, [&](double f) { fractions.push_back(f); },
                                                   [&](std::vector<SpeakerTurn> r) { speech.push_back(std::move(r)); }),
                               30000);
    // Speech regions arrive in one callback holding both regions, not one call per region. The
    // size checks are fatal because the next lines index into the vectors.
    ASSERT_EQ(speech.size(), 1u);
    ASSERT_EQ(speech[0].size(), 2u);
    // Reported edges sit 0.05 s after the edges in the audio: 1 becomes 1.05, 3 becomes 3.05 and 4
    // becomes 4.05. The tiny tolerance pins that offset, so a change of framing in the diariser
    // shows up here.
    EXPECT_NEAR(speech[0][0].start, 1.05, 1e-9);
    EXPECT_NEAR(speech[0][1].end, 4.05, 1e-9);
    ASSERT_EQ(turns.size(), 2u);
    EXPECT_EQ(turns[0].speaker, 0);
    EXPECT_EQ(turns[1].speaker, 1);
    EXPECT_NEAR(turns[1].start, 3.05, 1e-9);
    // Calling back() on an empty vector is undefined, so this check has to be fatal and come
    // first.
    ASSERT_FALSE(fractions.empty());
    EXPECT_DOUBLE_EQ(fractions.back(), 1.0);

    // Samples straight in give the same turns; an unknown op fails only its call.
    const auto again = runTask(worker->diarize(pieces({{1, 0}, {1, kA}, {1, 0}, {1, kB}, {1, 0}})), 30000);
    EXPECT_EQ(again.size(), 2u);
    try {
        // The raw call skips the typed methods, which is how an op the worker doesn't know can be
        // sent at all. FAIL returns from the test instead of throwing, so the catch below can't
        // hide a call that wrongly succeeded.
        runTask(worker->handle().call("segment"), 30000);
        FAIL() << "no error";
    } catch (const VqWorkerException& e) {
        EXPECT_EQ(e.message(), QStringLiteral("ArgumentError: unknown op segment"));
    }
    // This runs on the worker that has just reported an error, and so does the call after it. Both
    // would break if a failed call ended the process.
    try {
        runTask(worker->diarizeFile(dir->filePath("missing.wav")), 30000);
        FAIL() << "no error";
    } catch (const VqWorkerException&) {
    }
    // No samples is valid input and gives no turns rather than an error. It also shows that the
    // worker still answers after two failed calls.
    EXPECT_TRUE(runTask(worker->diarize({}), 30000).empty());
    runTask(worker->close(), 30000);
}

// The parameter names the defect that the pack generator builds into the diariser.
class DiarBadPackTest : public ::testing::TestWithParam<const char*> {};

TEST_P(DiarBadPackTest, StartFailsWithTheDiariserText)
{
    QTemporaryDir dir;
    // The pack lives inside `dir`, so `dir` is declared first and is removed last.
    EnginePackRoot root(test::makeVqPack(dir.path(), {"--diar-bad", GetParam()}));
    try {
        // The defect must surface from spawn itself, before any audio is sent, so a caller never
        // holds a worker that can't diarise.
        runTask(VqDiarWorker::spawn(root.diarFiles(), 1, false), 30000);
        FAIL() << "the worker started";
    } catch (const VqWorkerException& e) {
        // Only the prefix is compared, which lets one check serve every defect whatever detail
        // follows it.
        EXPECT_TRUE(e.message().startsWith(kStartFailure)) << e.message().toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Packs, DiarBadPackTest, ::testing::Values("dim", "step", "metadata", "missing", "classes"));

// ---- the refiner over a real meeting database ------------------------------

// Records every status the refiner writes.
class RecordingStore : public RepositoryRefinerStore {
public:
    using RepositoryRefinerStore::RepositoryRefinerStore;
    QCoro::Task<void> setRefineStatus(int64_t id, std::optional<QString> status) override
    {
        // The status is noted before the write, so the list shows what was attempted even if the
        // database throws. value_or copies here, leaving `status` intact for the move on the next
        // line.
        statuses << status.value_or(QStringLiteral("<none>"));
        auto writing = RepositoryRefinerStore::setRefineStatus(id, std::move(status));
        co_await writing;
    }
    // Runs `afterRead` once right after the n-th read of the transcript returned.
    QCoro::Task<std::vector<RefineSegmentDraft>> getSegments(int64_t id) override
    {
        auto reading = RepositoryRefinerStore::getSegments(id);
        std::vector<RefineSegmentDraft> lines = co_await reading;
        // The count goes up before the comparison, so the first read is number 1 and the default
        // `editOnRead` of 0 never matches. The lines were fetched before the hook runs, so the
        // caller gets the transcript as it was before the edit.
        if (++reads == editOnRead && afterRead) {
            auto editing = afterRead();
            co_await editing;
        }
        co_return lines;
    }
    QStringList statuses;
    int reads = 0;
    int editOnRead = 0;
    std::function<QCoro::Task<void>()> afterRead;
};

// The real diariser with an edit of the transcript once diarisation ended.
class EditingDiarizer : public RefineDiarizer {
public:
    // Takes ownership of the real diariser; the edit is kept and run after each diarisation that
    // succeeds.
    EditingDiarizer(std::unique_ptr<RefineDiarizer> inner, std::function<QCoro::Task<void>()> edit)
        : inner_(std::move(inner)), edit_(std::move(edit)) {}
    QCoro::Task<std::vector<SpeakerTurn>> diarizeFile(QString path, std::function<void(double)> onFraction,
                                                      std::function<void(std::vector<SpeechRegion>)> onSpeech) override
    {
        auto diarizing = inner_->diarizeFile(std::move(path), std::move(onFraction), std::move(onSpeech));
        std::vector<SpeakerTurn> turns = co_await diarizing;
        // The edit is awaited before the turns are handed back, so it is already in the database
        // when the refiner continues. If diarisation throws, no edit is made.
        auto editing = edit_();
        co_await editing;
        co_return turns;
    }
    QCoro::Task<void> close() override { return inner_->close(); }

private:
    std::unique_ptr<RefineDiarizer> inner_;
    std::function<QCoro::Task<void>()> edit_;
};

// Each test gets its own database with one microphone meeting and one live line, so the rows at
// the end show whether that line was replaced, kept or edited.
class RefineOnDatabaseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        packDir = dir.filePath("speech");
        test::makeVqPack(packDir, {"--diarizer"});
        track = dir.filePath("mic.wav");
        // Speaker A says "hello", then speaker B says "wor".
        test::writeTrack(track, pieces({{1, 0}, {1, kA}, {1, 0}, {1, kB}, {1, 0}}));
        db = std::make_unique<AppDatabase>(dir.filePath("app.db"));
        repo = std::make_unique<MeetingRepository>(*db);
        meetingId = runTask(repo->createMeeting({AudioSource::mic}, 1'000'000, QStringLiteral("주간 회의")));
        // The live line covers 0 to 500 ms, before either speaker is heard. Its text differs from
        // what the recogniser produces, so its origin is clear in the results.
        liveLine = runTask(repo->addSegment(meetingId, AudioSource::mic, 0, 500, QStringLiteral("live")));
        RepositoryRefinerStore::Recordings recordings;
        // The lookup reads `meetingId` and `track` through `this` when called, and gives an empty
        // map for any other meeting.
        recordings.existingTracks = [this](const QString& id) {
            return id == meetingId ? std::map<AudioSource, QString>{{AudioSource::mic, track}} : std::map<AudioSource, QString>{};
        };
        store = std::make_unique<RecordingStore>(*repo, recordings);
        // The refiner works with integer ids while the repository uses strings, so the tests
        // enqueue this mapped id. It can only be asked for once the meeting exists.
        id = store->idFor(meetingId);
    }
    TranscriptRefiner::Hooks hooks(DiarizerOpener openDiarizer = {})
    {
        TranscriptRefiner::Hooks h;
        h.optionsFor = [](int64_t) -> QCoro::Task<TranscriptNormalizerOptions> {
            TranscriptNormalizerOptions o;
            // Post-processing is off so that the rows hold the recogniser's text unchanged.
            o.koreanPostprocess = false;
            co_return o;
        };
        h.keepRecordings = []() -> QCoro::Task<bool> { co_return true; };
        // The refiners are locals of the test bodies and are destroyed before the fixture, so the
        // captured `this` stays valid for them.
        h.log = [this](const QString& l) { logs << l; };
        h.openDiarizer = std::move(openDiarizer);  // none: the real worker
        return h;
    }
    // Writes through the repository and not the recording store, so an edit adds nothing to
    // `statuses` or `reads`.
    QCoro::Task<void> editLiveLine()
    {
        auto editing = repo->updateSegmentText(liveLine, QStringLiteral("edited by the user"));
        co_await editing;
    }
    std::vector<TranscriptSegmentRow> segments() { return runTask(repo->getSegments(meetingId)); }
    // The meeting is dereferenced unchecked: SetUp creates it and no test deletes it.
    std::optional<QString> storedStatus() { return runTask(repo->getMeeting(meetingId))->refineStatus(); }
    QString logText() const { return logs.join('\n'); }

    // Members are destroyed in reverse order: the store goes before the repository, the repository
    // before the database, and the directory holding the database file last.
    QTemporaryDir dir;
    QString packDir, track, meetingId;
    std::unique_ptr<AppDatabase> db;
    std::unique_ptr<MeetingRepository> repo;
    std::unique_ptr<RecordingStore> store;
    qint64 liveLine = 0;
    int64_t id = 0;
    QStringList logs;
};

TEST_F(RefineOnDatabaseTest, TheRealDiariserSeparatesTwoSpeakers)
{
    TranscriptRefiner refiner(*store, EnginePackStore(packDir), hooks());
    EXPECT_TRUE(refiner.canRefine(id));
    EXPECT_TRUE(runTask(refiner.enqueue(id), 60000)) << logText().toStdString();
    // The whole list is compared, so a skipped, repeated or reordered status fails even when the
    // final one is right.
    EXPECT_EQ(store->statuses, (QStringList{"queued", "running", "done"}));
    EXPECT_EQ(storedStatus(), QStringLiteral("done"));
    const auto rows = segments();
    // The single live line has been replaced by one line for each speaker.
    ASSERT_EQ(rows.size(), 2u) << logText().toStdString();
    EXPECT_EQ(rows[0].content(), QStringLiteral("hello"));
    EXPECT_EQ(rows[0].speaker(), QStringLiteral("S1"));
    EXPECT_EQ(rows[1].content(), QStringLiteral("wor"));
    EXPECT_EQ(rows[1].speaker(), QStringLiteral("S2"));
    // Speaker A's audio begins at 1000 ms. The 200 ms window allows for the recogniser's framing
    // without accepting a line placed in the wrong stretch.
    EXPECT_GE(rows[0].startMs(), 1000);
    EXPECT_LT(rows[0].startMs(), 1200);
    // The prefix stops before the elapsed time, which differs from run to run.
    EXPECT_TRUE(logs.last().startsWith(QStringLiteral("[TranscriptRefiner] %1: 2 lines, 2 speakers in ").arg(id)))
        << logText().toStdString();
}

TEST_F(RefineOnDatabaseTest, AnEditWhileDiarisingSurvivesWithTheSpeakers)
{
    // A coroutine lambda reads its captures from the lambda object, not from its own frame. `this`
    // is used after the first co_await, so the object must outlive the suspended call.
    auto open = [this](EnginePackRoot root) -> QCoro::Task<std::unique_ptr<RefineDiarizer>> {
        auto opening = openRefineDiarizer(root);
        auto inner = co_await opening;
        co_return std::make_unique<EditingDiarizer>(std::move(inner), [this] { return editLiveLine(); });
    };
    TranscriptRefiner refiner(*store, EnginePackStore(packDir), hooks(open));
    EXPECT_TRUE(runTask(refiner.enqueue(id), 60000)) << logText().toStdString();
    EXPECT_EQ(storedStatus(), QStringLiteral("done"));
    const auto rows = segments();
    ASSERT_EQ(rows.size(), 1u);
    // The same row id shows that the user's line was kept in place rather than deleted and written
    // again. The recognised "hello" and "wor" are discarded.
    EXPECT_EQ(rows[0].id(), liveLine);
    EXPECT_EQ(rows[0].content(), QStringLiteral("edited by the user"));
    // The line ends at 0.5 s and overlaps no turn; A starts at about 1.05 s and B at about 3.05 s,
    // so it gets the nearer speaker, A.
    EXPECT_EQ(rows[0].speaker(), QStringLiteral("S1"));
    EXPECT_TRUE(logs.contains(
        QStringLiteral("[TranscriptRefiner] %1: transcript changed during refinement, keeping it with its speakers").arg(id)))
        << logText().toStdString();
}

TEST_F(RefineOnDatabaseTest, AnEditAfterTheRefinersLastLookStillSurvives)
{
    // The first read is the job's snapshot, the second its last look before
    // the replacement: the edit, and a late line, land between that look and
    // the write.
    store->editOnRead = 2;
    // This depends on how many times a job reads the transcript. One more read ahead of the last
    // look would move the edit to an earlier point and no longer test the final write.
    store->afterRead = [this]() -> QCoro::Task<void> {
        auto editing = editLiveLine();
        co_await editing;
        auto adding = repo->addSegment(meetingId, AudioSource::mic, 3000, 3400, QStringLiteral("late line"));
        co_await adding;
    };
    TranscriptRefiner refiner(*store, EnginePackStore(packDir), hooks());
    EXPECT_TRUE(runTask(refiner.enqueue(id), 60000)) << logText().toStdString();
    EXPECT_EQ(store->statuses.last(), QStringLiteral("done"));
    EXPECT_EQ(storedStatus(), QStringLiteral("done"));
    const auto rows = segments();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].content(), QStringLiteral("edited by the user"));
    EXPECT_EQ(rows[0].speaker(), QStringLiteral("S1"));
    EXPECT_EQ(rows[1].content(), QStringLiteral("late line"));
    // The late line covers 3000 to 3400 ms, inside speaker B's second of audio, so it gets a
    // speaker although it wasn't in the job's snapshot.
    EXPECT_EQ(rows[1].speaker(), QStringLiteral("S2"));
    EXPECT_FALSE(logText().contains(QStringLiteral("failed"))) << logText().toStdString();
}

TEST_F(RefineOnDatabaseTest, ABadDiariserPackFailsTheJobCleanly)
{
    QTemporaryDir bad;
    test::makeVqPack(bad.path(), {"--diar-bad", "dim"});
    TranscriptRefiner refiner(*store, EnginePackStore(bad.path()), hooks());
    // A pack with a broken diariser still counts as available; the defect only shows when the job
    // runs, and enqueue then reports false.
    EXPECT_TRUE(refiner.engineAvailable());
    EXPECT_FALSE(runTask(refiner.enqueue(id), 60000));
    // The second refiner below writes to this same store, so the list is compared before that job
    // adds its own statuses.
    EXPECT_EQ(store->statuses, (QStringList{"queued", "running", "failed"}));
    EXPECT_TRUE(logs.contains(QStringLiteral("[TranscriptRefiner] %1 failed: VqWorkerException").arg(id))) << logText().toStdString();
    const auto rows = segments();
    // A failed job must leave the transcript as it was, so the live line is still the only row.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].content(), QStringLiteral("live"));
    // The app goes on: the next job with a good pack succeeds.
    TranscriptRefiner good(*store, EnginePackStore(packDir), hooks());
    EXPECT_TRUE(runTask(good.enqueue(id), 60000)) << logText().toStdString();
}

}  // namespace
}  // namespace orv
