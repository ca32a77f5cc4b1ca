// The after-meeting refinement with a scripted diariser and the real offline
// recogniser's worker on the synthetic pack.

#include "app/speech/engine/transcript_refiner.h"
#include "tests/support/run_task.h"
#include "vq_fixture.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>

namespace orv {
namespace {

using test::centre;
using test::runTask;

// An in-memory store for the refiner that holds a single meeting's data and keeps what the job did
// to it, so a test can read statuses, lines and counters afterwards. Apart from meetingExists, its
// methods ignore the meeting id, so jobs for different meetings would share the same lines.
class FakeStore : public RefinerStore {
public:
    QCoro::Task<bool> meetingExists(int64_t id) override { co_return exists && id == 7; }
    QCoro::Task<void> setRefineStatus(int64_t, std::optional<QString> status) override
    {
        statuses << status.value_or(QStringLiteral("<none>"));
        co_return;
    }
    // Copies first: g++ 12 moves a member named in co_return.
    QCoro::Task<std::vector<RefineSegmentDraft>> getSegments(int64_t) override
    {
        std::vector<RefineSegmentDraft> copy = segments;
        co_return copy;
    }
    QCoro::Task<void> replaceSegments(int64_t, std::vector<RefineSegmentDraft> lines, SpeakerNames n) override
    {
        segments = std::move(lines);
        names = std::move(n);
        ++replacements;
        co_return;
    }
    QCoro::Task<int> mergeSpeakers(int64_t, std::vector<RefineSegmentDraft> refined, SpeakerNames n) override
    {
        // The matching is done by the production function, not by a copy in the fake, so the merge
        // test also covers it. It must return one entry per current line, because keys is indexed
        // with the positions of segments; a line with an empty entry keeps the speaker it had.
        const auto keys = refine::speakersForLines(segments, refined);
        int given = 0;
        for (size_t i = 0; i < segments.size(); ++i)
            if (keys[i]) {
                segments[i].speakerKey = keys[i];
                ++given;
            }
        // A name already in the store wins over the job's name for the same key; only keys without
        // a name are added.
        for (auto it = n.cbegin(); it != n.cend(); ++it)
            if (!names.contains(it.key()))
                names.insert(it.key(), it.value());
        ++merges;
        co_return given;
    }
    QCoro::Task<SpeakerNames> speakerNames(int64_t) override
    {
        SpeakerNames copy = names;
        co_return copy;
    }
    std::map<AudioSource, QString> existingTracks(int64_t) override { return tracks; }
    QCoro::Task<void> deleteMeetingAudio(int64_t) override
    {
        deleted = true;
        co_return;
    }

    bool exists = true;
    QStringList statuses;
    std::vector<RefineSegmentDraft> segments;
    SpeakerNames names;
    std::map<AudioSource, QString> tracks;
    int replacements = 0;
    int merges = 0;
    bool deleted = false;
};

// Scripted diarisation per track file: progress, speech regions, turns.
struct Script {
    std::vector<SpeechRegion> regions;
    std::vector<SpeakerTurn> turns;
};

// Plays back a script chosen by the track's path. One call reports 0.3, hands over the speech
// regions, runs the optional hook, reports 1.0 and then returns the turns, so the refiner gets
// regions well before it knows the speakers.
class FakeDiarizer : public RefineDiarizer {
public:
    explicit FakeDiarizer(std::map<QString, Script> scripts, std::function<void()> during = {})
        : scripts_(std::move(scripts)), during_(std::move(during)) {}
    QCoro::Task<std::vector<SpeakerTurn>> diarizeFile(QString path, std::function<void(double)> onFraction,
                                                      std::function<void(std::vector<SpeechRegion>)> onSpeech) override
    {
        // A path without a script makes at() throw, so a test has to script each track that its
        // job diarises.
        const Script s = scripts_.at(path);
        onFraction(0.3);
        onSpeech(s.regions);
        // The hook runs in the middle of the job, after the regions are out and before the turns
        // are returned. A test uses it to change the store while the refiner is at work.
        if (during_)
            during_();
        onFraction(1.0);
        co_return s.turns;
    }
    QCoro::Task<void> close() override
    {
        ++closed;
        co_return;
    }
    int closed = 0;

private:
    std::map<QString, Script> scripts_;
    std::function<void()> during_;
};

// Builds a constant signal at 16 kHz. The default 0 is the value that the synthetic joiner takes
// for the blank, so such stretches give no text.
std::vector<float> seconds(double s, float value = 0)
{
    return std::vector<float>(size_t(s * 16000), value);
}

class RefinerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The stub entries make the refiner see a diariser in the pack; without them it reports
        // the engine as unavailable. The stubs are not run, because the openDiarizer hook supplies
        // the fake.
        test::makeVqPack(dir.path(), {"--diarizer-stubs"});
        mic = dir.path() + "/mic.wav";
        sys = dir.path() + "/system.wav";
    }
    // Builds hooks that leave openRecognizer unset, so the job uses the refiner's own recogniser
    // unless a test sets that hook afterwards. The log hook holds this, so the refiner must not
    // outlive the fixture.
    TranscriptRefiner::Hooks hooks(std::map<QString, Script> scripts, std::function<void()> during = {})
    {
        TranscriptRefiner::Hooks h;
        h.optionsFor = optionsFor;
        h.keepRecordings = keep;
        h.log = [this](const QString& l) { logs << l; };
        h.openDiarizer = [scripts, during](EnginePackRoot) { return openFake(scripts, during); };
        return h;
    }
    // The scripts and the hook are passed by value and so live in the coroutine's frame. Were the
    // hook lambda itself the coroutine, it would reach its captures through the lambda object,
    // which could be gone when it resumes.
    static QCoro::Task<std::unique_ptr<RefineDiarizer>> openFake(std::map<QString, Script> scripts, std::function<void()> during)
    {
        co_return std::make_unique<FakeDiarizer>(std::move(scripts), std::move(during));
    }
    static QCoro::Task<TranscriptNormalizerOptions> optionsFor(int64_t)
    {
        TranscriptNormalizerOptions o;
        o.koreanPostprocess = false;
        co_return o;
    }
    static QCoro::Task<bool> keep() { co_return true; }

    // Frames of the synthetic encoder: one value per 0.08 s.
    static std::vector<float> frames(std::initializer_list<double> values) { return test::frameSignal(values); }

    QTemporaryDir dir;
    QString mic, sys;
    FakeStore store;
    QStringList logs;
};

TEST_F(RefinerTest, RefinesBothTracksWithSpeakerKeys)
{
    // mic: "hello" at 1.0 s; system: "world" at 2.0 s (speaker 0) and "the" at 4.0 s (speaker 1).
    // Regions start one encoder frame (0.08 s) before the words so frames line up.
    std::vector<float> m = seconds(1);
    auto hello = frames({centre(test::kHello), centre(test::kHello), 0, 0});
    m.insert(m.end(), hello.begin(), hello.end());
    auto rest = seconds(4);
    m.insert(m.end(), rest.begin(), rest.end());
    test::writeTrack(mic, m);
    std::vector<float> s = seconds(2);
    auto world = frames({centre(test::kWor), centre(test::kLd), 0, 0});
    s.insert(s.end(), world.begin(), world.end());
    // The system track has 2 s of silence and four frames of 0.08 s, so 2.32 s so far. Another
    // 1.68 s puts the next word exactly at 4.0 s.
    auto gap = seconds(1.68);
    s.insert(s.end(), gap.begin(), gap.end());
    auto theWord = frames({centre(test::kThe), 0, 0, 0});
    s.insert(s.end(), theWord.begin(), theWord.end());
    auto tail = seconds(1);
    s.insert(s.end(), tail.begin(), tail.end());
    test::writeTrack(sys, s);
    store.tracks = {{AudioSource::mic, mic}, {AudioSource::system, sys}};
    store.segments = {{AudioSource::mic, 0, 500, "live", std::nullopt}};

    // Each script lists the regions first and then the turns as start, end and speaker index.
    // Index 0 occurs in both tracks but means a different person in each: mic 0 becomes S1, system
    // 0 becomes S2 and system 1 becomes S3.
    TranscriptRefiner refiner(store, EnginePackStore(dir.path()),
                              hooks({{mic, {{{0.92, 1.4}}, {{0.92, 1.4, 0}}}},
                                     {sys, {{{1.92, 2.4}, {3.92, 4.4}}, {{1.92, 2.4, 0}, {3.92, 4.4, 1}}}}}));
    EXPECT_TRUE(refiner.engineAvailable());
    EXPECT_TRUE(refiner.canRefine(7));
    QSignalSpy changed(&refiner, &TranscriptRefiner::changed);
    std::vector<std::optional<double>> seen;  // the progress at every notification
    QObject::connect(&refiner, &TranscriptRefiner::changed, [&] { seen.push_back(refiner.progressOf(7)); });
    auto job = refiner.enqueue(7);
    EXPECT_TRUE(refiner.isBusy());
    // Checked before the event loop runs again, so a queued job must show progress at once and not
    // only when its work starts.
    EXPECT_EQ(refiner.progressOf(7), 0.0);
    EXPECT_TRUE(runTask(std::move(job), 60000)) << logs.join("\n").toStdString();
    // 0 when queued, rising through both tracks, none once the job ended.
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen.front(), 0.0);
    EXPECT_FALSE(seen.back());
    double last = 0;
    bool between = false;
    // The last entry is left out because it is the empty value sent after the job ended. The
    // assertion inside stops the test before an empty value is dereferenced.
    for (size_t i = 0; i + 1 < seen.size(); ++i) {
        ASSERT_TRUE(seen[i]) << "no job at notification " << i;
        EXPECT_GE(*seen[i], last) << i;
        EXPECT_LE(*seen[i], 1.0) << i;
        // Rising values alone would also pass if progress jumped from one half straight to 1, so
        // at least one value strictly between them is required.
        between = between || (*seen[i] > 0.5 && *seen[i] < 1.0);  // into the second track
        last = *seen[i];
    }
    EXPECT_TRUE(between);
    EXPECT_EQ(store.statuses, (QStringList{"queued", "running", "done"}));
    ASSERT_EQ(store.segments.size(), 3u);
    // The region starts at 0.92 s and the word sits in its second frame, so it begins at 0.92 +
    // 0.08 = 1.00 s. It ends one frame later at 1.08 s although the signal holds the value for two
    // frames, since the repeat adds no second token.
    EXPECT_EQ(store.segments[0], (RefineSegmentDraft{AudioSource::mic, 1000, 1080, "hello", QStringLiteral("S1")}));
    EXPECT_EQ(store.segments[1].text, QStringLiteral("world"));
    EXPECT_EQ(store.segments[1].speakerKey, QStringLiteral("S2"));
    EXPECT_EQ(store.segments[2].text, QStringLiteral("the"));
    EXPECT_EQ(store.segments[2].speakerKey, QStringLiteral("S3"));
    // Only the microphone's speaker gets a name; S2 and S3 exist as keys on the lines but have no
    // entry here.
    EXPECT_EQ(store.names, (SpeakerNames{{"S1", "나"}}));
    EXPECT_FALSE(refiner.isBusy());
    EXPECT_FALSE(refiner.progressOf(7));
    EXPECT_GT(changed.count(), 3);
    // The keepRecordings hook answers true, so a finished job has to leave the audio in place.
    EXPECT_FALSE(store.deleted);
    ASSERT_FALSE(logs.isEmpty());
    EXPECT_TRUE(logs.last().startsWith("[TranscriptRefiner] 7: 3 lines, 3 speakers in ")) << logs.last().toStdString();
}

TEST_F(RefinerTest, SkipsWithoutADiariserInThePack)
{
    QTemporaryDir other;
    // This pack is made without the diariser stubs, while the track does exist, so the missing
    // diariser is what stops the job.
    test::makeVqPack(other.path());
    test::writeTrack(mic, seconds(1));
    store.tracks = {{AudioSource::mic, mic}};
    TranscriptRefiner refiner(store, EnginePackStore(other.path()), hooks({}));
    EXPECT_FALSE(refiner.engineAvailable());
    EXPECT_FALSE(refiner.canRefine(7));
    // Queueing is still allowed when canRefine is false. The job then ends with "skipped" and
    // never reaches "running".
    EXPECT_FALSE(runTask(refiner.enqueue(7), 30000));
    EXPECT_EQ(store.statuses, (QStringList{"queued", "skipped"}));
}

TEST_F(RefinerTest, KeepsTheLiveTranscriptWhenNothingIsRecognised)
{
    test::writeTrack(mic, seconds(3));
    store.tracks = {{AudioSource::mic, mic}};
    store.segments = {{AudioSource::mic, 0, 500, "live", std::nullopt}};
    // The script claims speech from 0.5 to 2.5 s, but the samples are all zero and the recogniser
    // returns no text. The result must depend on recognised words, not on the diariser's regions.
    TranscriptRefiner refiner(store, EnginePackStore(dir.path()), hooks({{mic, {{{0.5, 2.5}}, {{0.5, 2.5, 0}}}}}));
    EXPECT_FALSE(refiner.foundNoSpeech(7));
    EXPECT_FALSE(runTask(refiner.enqueue(7), 60000));
    EXPECT_EQ(store.statuses, (QStringList{"queued", "running", "failed"}));
    EXPECT_EQ(store.replacements, 0);
    EXPECT_EQ(store.segments[0].text, QStringLiteral("live"));
    EXPECT_TRUE(logs.contains("[TranscriptRefiner] 7: no speech found, keeping the live transcript"));
    // The answer is false before the job and true after it, and it is kept per meeting: 8 stays
    // false.
    EXPECT_TRUE(refiner.foundNoSpeech(7));
    EXPECT_FALSE(refiner.foundNoSpeech(8));
}

TEST_F(RefinerTest, AnEditDuringTheJobKeepsItsTextAndTakesTheSpeakers)
{
    std::vector<float> m = seconds(1);
    auto hello = frames({centre(test::kHello), 0, 0});
    m.insert(m.end(), hello.begin(), hello.end());
    test::writeTrack(mic, m);
    store.tracks = {{AudioSource::mic, mic}};
    store.segments = {{AudioSource::mic, 0, 500, "live", std::nullopt}};
    // The user edits the line and a late live line arrives while the job runs.
    auto edit = [this] {
        store.segments[0].text = "edited by the user";
        store.segments.push_back({AudioSource::mic, 900, 1400, "late line", std::nullopt});
    };
    // The track is 1 s plus three frames, so 1.24 s long, while the region ends at 1.3 s. Reading
    // the span therefore also has to cope with an end past the audio.
    TranscriptRefiner refiner(store, EnginePackStore(dir.path()), hooks({{mic, {{{0.92, 1.3}}, {{0.92, 1.3, 0}}}}}, edit));
    EXPECT_TRUE(runTask(refiner.enqueue(7), 60000));
    ASSERT_EQ(store.segments.size(), 2u);
    EXPECT_EQ(store.segments[0].text, QStringLiteral("edited by the user"));
    EXPECT_EQ(store.segments[1].text, QStringLiteral("late line"));
    // The refined line runs from 1000 to 1080 ms. The first line, 0 to 500, does not touch it and
    // takes S1 as the nearest; the late line, 900 to 1400, takes S1 by overlap.
    EXPECT_EQ(store.segments[0].speakerKey, QStringLiteral("S1"));
    EXPECT_EQ(store.segments[1].speakerKey, QStringLiteral("S1"));
    // A replacement would have lost the user's text and the late line, so the job must choose the
    // merge and still end as "done".
    EXPECT_EQ(store.replacements, 0);
    EXPECT_EQ(store.merges, 1);
    EXPECT_EQ(store.statuses.last(), QStringLiteral("done"));
    EXPECT_TRUE(logs.contains("[TranscriptRefiner] 7: transcript changed during refinement, keeping it with its speakers"));
}

// Lines take the speaker of the refined line of their source that overlaps
// them most, else of the nearest one.
TEST(RefineMerge, SpeakersForTheCurrentLines)
{
    using D = RefineSegmentDraft;
    const std::vector<D> refined = {{AudioSource::mic, 0, 4000, "a", QStringLiteral("S1")},
                                    {AudioSource::mic, 4000, 9000, "b", QStringLiteral("S2")},
                                    {AudioSource::system, 0, 9000, "c", QStringLiteral("S3")},
                                    {AudioSource::mic, 9500, 9600, "no key", std::nullopt}};
    // "mostly b" overlaps a by 1000 ms and b by 3000 ms, so it gets S2. "inside a" loses its old
    // S9 to S1. "after b" is closer to the line without a key (2400 ms away) than to b (3000 ms),
    // yet gets S2, so lines without a key do not count. "system" gets S3 although a covers the
    // same time, because sources are not mixed.
    const std::vector<D> current = {{AudioSource::mic, 3000, 7000, "mostly b", std::nullopt},
                                    {AudioSource::mic, 1000, 2000, "inside a", QStringLiteral("S9")},
                                    {AudioSource::mic, 12000, 13000, "after b", std::nullopt},
                                    {AudioSource::system, 500, 600, "system", std::nullopt}};
    EXPECT_EQ(refine::speakersForLines(current, refined),
              (std::vector<std::optional<QString>>{QStringLiteral("S2"), QStringLiteral("S1"), QStringLiteral("S2"),
                                                   QStringLiteral("S3")}));
    // With nothing refined the result still has one entry per current line, all of them empty.
    EXPECT_EQ(refine::speakersForLines(current, {}), (std::vector<std::optional<QString>>(4)));
}

TEST_F(RefinerTest, QueueingTwiceGivesTheSameJob)
{
    test::writeTrack(mic, seconds(1));
    store.tracks = {{AudioSource::mic, mic}};
    TranscriptRefiner refiner(store, EnginePackStore(dir.path()), hooks({{mic, {{}, {}}}}));
    auto a = refiner.enqueue(7);
    // Both tasks must complete, with the same result, although the work and the "queued" status
    // happen once. The script has no regions, so that result is false.
    auto b = refiner.enqueue(7);
    EXPECT_FALSE(runTask(std::move(a), 60000));
    EXPECT_FALSE(runTask(std::move(b), 60000));
    EXPECT_EQ(store.statuses.count("queued"), 1);
}

TEST_F(RefinerTest, DeletedMeetingEndsWithoutAStatus)
{
    store.exists = false;
    test::writeTrack(mic, seconds(1));
    store.tracks = {{AudioSource::mic, mic}};
    TranscriptRefiner refiner(store, EnginePackStore(dir.path()), hooks({}));
    // The store is asked whether the meeting still exists when the job comes up. As it does not,
    // the job ends as false and writes neither "running" nor a final status for it.
    EXPECT_FALSE(runTask(refiner.enqueue(7), 30000));
    EXPECT_EQ(store.statuses, (QStringList{"queued"}));
}

TEST_F(RefinerTest, DisposeEndsQueuedJobsWithoutAStatus)
{
    test::writeTrack(mic, seconds(1));
    store.tracks = {{AudioSource::mic, mic}};
    TranscriptRefiner refiner(store, EnginePackStore(dir.path()), hooks({{mic, {{}, {}}}}));
    store.exists = true;
    auto first = refiner.enqueue(7);
    auto second = refiner.enqueue(8);  // waits behind the first
    // Dispose is awaited before either task, so both must then finish by themselves. A job left
    // unresolved would hold its caller until the 10 s limit.
    runTask(refiner.dispose(), 10000);
    EXPECT_FALSE(runTask(std::move(second), 10000));
    EXPECT_FALSE(runTask(std::move(first), 10000));
    EXPECT_FALSE(refiner.isBusy());
}

// A recogniser that records the piece lengths it is given.
class CountingRecognizer : public RefineRecognizer {
public:
    explicit CountingRecognizer(std::vector<int64_t>* pieces) : pieces_(pieces) {}
    QCoro::Task<int> setHotwords(QStringList) override { co_return 0; }
    QCoro::Task<EngineTranscript> transcribe(std::vector<float> samples) override
    {
        pieces_->push_back(int64_t(samples.size()));
        // The text is never empty, so the job counts as having found speech and can succeed.
        co_return EngineTranscript{"x", {{"x", 0.0, 0.5}}, 1};
    }
    QCoro::Task<void> close() override { co_return; }

private:
    // Not owned: the vector belongs to the test and must outlive the recogniser.
    std::vector<int64_t>* pieces_;
};

QCoro::Task<std::unique_ptr<RefineRecognizer>> openCounting(std::vector<int64_t>* pieces)
{
    co_return std::make_unique<CountingRecognizer>(pieces);
}

TEST_F(RefinerTest, LongSpansAreCutAtTheQuietestWindowPieceByPiece)
{
    // 150 s of tone with quiet 0.1 s windows at 55.0 s and 112.0 s.
    std::vector<float> m = seconds(150, 0.3f);
    for (double at : {55.0, 112.0})
        std::fill_n(m.begin() + long(at * 16000), 1600, 0.0f);
    test::writeTrack(mic, m);
    store.tracks = {{AudioSource::mic, mic}};
    // Declared before the refiner, and so destroyed after it, because the recogniser writes into
    // this vector through a pointer.
    std::vector<int64_t> pieces;
    auto h = hooks({{mic, {{{0, 150}}, {{0, 150, 0}}}}});
    h.openRecognizer = [&pieces](EnginePackRoot) { return openCounting(&pieces); };
    TranscriptRefiner refiner(store, EnginePackStore(dir.path()), h);
    EXPECT_TRUE(runTask(refiner.enqueue(7), 60000));
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[0], 55 * 16000 + 800);   // cut in the middle of the quiet window
    // The second piece runs from 55.05 to 112.05 s, so the search for its end starts at the
    // previous cut and not at fixed multiples. The lengths 880800, 912000 and 607200 add up to the
    // 2400000 samples of the track: nothing is lost or sent twice.
    EXPECT_EQ(pieces[1], (112 - 55) * 16000);
    EXPECT_EQ(pieces[2], 150 * 16000 - 112 * 16000 - 800);
}

}  // namespace
}  // namespace orv
