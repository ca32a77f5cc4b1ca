/*
 * Exercises the life of a meeting in a real database: creation, status changes, transcript
 * replacement, recovery after an interrupted recording and permanent deletion. Tests write through
 * the repository and read back rows, often with plain SQL, so that the stored columns themselves
 * are checked. Replacing a transcript is the most connected step, because insights point at lines,
 * names hang on speaker keys and a shared cache mirrors those names. Deletion adds a folder of
 * audio files and runs in a fixed order: cancel other work, delete the row, then remove the audio.
 */
#include "app/database/speaker_name_cache.h"
#include "app/database/meeting_deleter.h"
#include "app/database/recording_folder.h"
#include "repo_test_support.h"

#include "app/database/meeting_titles.h"

#include <QDateTime>
#include <QDir>
#include <functional>
#include <QFile>

using namespace orv;
using namespace orv::test;

namespace {

using MeetingRepositoryTest = RepoFixture;

TEST_F(MeetingRepositoryTest, CreateStoresSourcesMicFirstAndDefaults)
{
    // The sources are passed with system first but stored as "mic,system", so the text doesn't
    // depend on the caller's order.
    const QString both = wait(repo.createMeeting({AudioSource::system, AudioSource::mic}, 5000, QStringLiteral("t")));
    const QString sys = wait(repo.createMeeting({AudioSource::system}, 6000, QStringLiteral("t")));
    const MeetingRow a = meetingRow(both);
    EXPECT_EQ(a.sources(), QStringLiteral("mic,system"));
    EXPECT_EQ(meetingRow(sys).sources(), QStringLiteral("system"));
    EXPECT_EQ(a.status(), QStringLiteral("recording"));
    EXPECT_EQ(a.language(), QStringLiteral("ko"));
    EXPECT_EQ(a.origin(), QStringLiteral("live"));
    EXPECT_EQ(a.participants(), QString());
    EXPECT_FALSE(a.syncWs());
    // The id also names the folder of the recording, so a newly made one has to pass the folder
    // name check.
    EXPECT_TRUE(RecordingFolder::isSafeId(both));
}

TEST_F(MeetingRepositoryTest, CreateStampsCurrentWorkspace)
{
    repo.setWorkspaceGetter([] { return std::optional<QString>(QStringLiteral("ws-1")); });
    EXPECT_EQ(meetingRow(newMeeting()).syncWs(), QStringLiteral("ws-1"));
    // A getter that finds no workspace leaves the column null; the meeting is created all the
    // same.
    repo.setWorkspaceGetter([] { return std::optional<QString>(); });
    EXPECT_FALSE(meetingRow(newMeeting()).syncWs());
}

TEST_F(MeetingRepositoryTest, StatusWritesOnlyGivenColumns)
{
    const QString id = newMeeting();
    EXPECT_EQ(wait(repo.setStatus(id, QStringLiteral("ended"), 9000, QStringLiteral("boom"))), 1);
    // Arguments left out mean "leave as it is", not "clear": the end of 9000 and the error "boom"
    // must survive this second call.
    EXPECT_EQ(wait(repo.setStatus(id, QStringLiteral("ended"))), 1);
    const MeetingRow m = meetingRow(id);
    EXPECT_EQ(m.endedAt(), 9000);
    EXPECT_EQ(m.error(), QStringLiteral("boom"));
    EXPECT_EQ(wait(repo.setStatus(QStringLiteral("nope"), QStringLiteral("ended"))), 0);

    // Recording again is the opposite case: the end and the error are cleared, and start and
    // language are overwritten.
    EXPECT_EQ(wait(repo.markRecording(id, QStringLiteral("en"), {AudioSource::system}, 7777)), 1);
    const MeetingRow r = meetingRow(id);
    EXPECT_EQ(r.status(), QStringLiteral("recording"));
    EXPECT_FALSE(r.endedAt());
    EXPECT_FALSE(r.error());
    EXPECT_EQ(r.startedAt(), 7777);
    EXPECT_EQ(r.language(), QStringLiteral("en"));
}

TEST_F(MeetingRepositoryTest, BriefingMemoParticipantsAndSharing)
{
    const QString id = newMeeting();
    // Blank text and an empty list are stored as null, so readers need to test for one kind of
    // "nothing" only.
    wait(repo.saveBriefing(id, QStringLiteral("  \n "), {}));
    EXPECT_FALSE(meetingRow(id).briefing());
    EXPECT_FALSE(meetingRow(id).briefTerms());
    wait(repo.saveBriefing(id, QStringLiteral(" 핵심 "), {QStringLiteral("a"), QStringLiteral("b\"c")}));
    EXPECT_EQ(meetingRow(id).briefing(), QStringLiteral("핵심"));
    // The terms are kept as a JSON array, so a quote inside a term has to come out escaped.
    EXPECT_EQ(meetingRow(id).briefTerms(), QStringLiteral("[\"a\",\"b\\\"c\"]"));

    // With neither value given there is no column to write, so the count is 0 although the meeting
    // exists.
    EXPECT_EQ(wait(repo.saveMemoAndParticipants(id, std::nullopt, std::nullopt)), 0);
    wait(repo.saveMemoAndParticipants(id, QStringLiteral("  "), QStringList{QStringLiteral("김"), QStringLiteral(" 이")}));
    EXPECT_FALSE(meetingRow(id).memo());
    // Names are joined with a comma and a blank but not trimmed: "김" and " 이" give two blanks in a
    // row.
    EXPECT_EQ(meetingRow(id).participants(), QStringLiteral("김,  이"));

    // Sharing without named people still sets the time, and the list of names stays null.
    wait(repo.markShared(id, {}));
    EXPECT_TRUE(meetingRow(id).sharedAt());
    EXPECT_FALSE(meetingRow(id).sharedWith());
    wait(repo.markShared(id, {QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_EQ(meetingRow(id).sharedWith(), QStringLiteral("a, b"));
}

TEST_F(MeetingRepositoryTest, RecentEndedAndPendingRefine)
{
    std::vector<QString> ids;
    for (int i = 0; i < 5; ++i) {
        ids.push_back(newMeeting(1000 + i));
        wait(repo.setStatus(ids.back(), QStringLiteral("ended"), 10'000 + i));
    }
    // The trashed meeting has the latest end, 10'004, so it would lead the list below if trash
    // weren't left out.
    wait(repo.trash(ids[4]));
    // The limit is inclusive and the newest end comes first: 10'001 gives the ends 10'003, 10'002
    // and 10'001.
    EXPECT_EQ(wait(repo.recentEndedIds(10'001)), (QStringList{ids[3], ids[2], ids[1]}));
    EXPECT_EQ(wait(repo.recentEndedIds(10'003)), (QStringList{ids[3]}));

    // Queued and running both count as pending, done doesn't. The statuses are set out of order to
    // show that the result follows the meetings, oldest first, and not the order of these calls.
    wait(repo.setRefineStatus(ids[2], QStringLiteral("running")));
    wait(repo.setRefineStatus(ids[0], QStringLiteral("queued")));
    wait(repo.setRefineStatus(ids[1], QStringLiteral("done")));
    EXPECT_EQ(wait(repo.pendingRefineIds()), (QStringList{ids[0], ids[2]}));
}

TEST_F(MeetingRepositoryTest, SegmentsOrderAndLiveBriefingFilter)
{
    const QString id = newMeeting();
    // Two lines share the start 500, and the one that was stored first and ends first must come
    // first. The line starting at 100 is stored between them but leads the list.
    const qint64 a = addLine(id, AudioSource::mic, 500, 600, QStringLiteral("b"));
    const qint64 b = addLine(id, AudioSource::system, 100, 200, QStringLiteral("a"));
    const qint64 c = addLine(id, AudioSource::mic, 500, 700, QStringLiteral("c"));
    auto lines = wait(repo.getSegments(id));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].id(), b);
    EXPECT_EQ(lines[1].id(), a);
    EXPECT_EQ(lines[2].id(), c);
    EXPECT_EQ(lines[0].source(), QStringLiteral("system"));
    EXPECT_FALSE(lines[0].speaker());
    // The filter goes by row id, not by time: the line at 100 starts before the given one at 500
    // but was stored after it, so it is returned, and the given line itself is left out.
    auto after = wait(db->select(db->transcriptSegments(), repo.segmentsQuery(id, a)));
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0].id(), b);
    EXPECT_EQ(after[1].id(), c);
}

TEST_F(MeetingRepositoryTest, RetractMovesInsightsToReplacementOrNull)
{
    const QString id = newMeeting();
    const qint64 old = addLine(id, AudioSource::mic, 0, 10, QStringLiteral("x"));
    const qint64 repl = addLine(id, AudioSource::mic, 0, 10, QStringLiteral("y"));
    auto ins = MeetingInsightsCompanion::insert(QStringLiteral("i1"), id, QStringLiteral("q"), 1);
    ins.segmentId = old;
    wait(db->insert(db->insights(), ins));
    // The old line is deleted and its insight now points at the replacement, which leaves one line
    // in the table.
    wait(repo.retractSegment(old, repl));
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT segment_id FROM insights")), repl);
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT COUNT(*) FROM transcript_segments")), 1);
    // Without a replacement the insight outlives its line and its link becomes null.
    wait(repo.retractSegment(repl));
    EXPECT_TRUE(db.query(QStringLiteral("SELECT segment_id FROM insights")).front().at(0).isNull());
    wait(repo.retractSegment(12345));  // no such line: nothing happens
}

// One insight pointing at an old line, relinked to the nearest new line.
struct RelinkCase {
    const char* name;
    AudioSource oldSource;
    // The lines in the cases are placed around this position; the old line itself is stored 300 ms
    // long.
    qint64 oldStart;
    std::vector<SegmentDraft> lines;
    int expected;  // index into lines; -1 for NULL
};

class RelinkTest : public RepoFixture, public ::testing::WithParamInterface<RelinkCase> {};

TEST_P(RelinkTest, NearestLineWinsTiesToFirst)
{
    const RelinkCase& c = GetParam();
    const QString id = newMeeting();
    // A second old line, so the relink has to use the position of the line that the insight points
    // at, not simply that of the first line.
    addLine(id, AudioSource::system, 0, 50, QStringLiteral("other"));
    const qint64 old = addLine(id, c.oldSource, c.oldStart, c.oldStart + 300, QStringLiteral("old"));
    auto ins = MeetingInsightsCompanion::insert(QStringLiteral("i1"), id, QStringLiteral("q"), 1);
    ins.segmentId = old;
    wait(db->insert(db->insights(), ins));

    wait(repo.replaceSegments(id, c.lines));
    const auto lines = wait(repo.getSegments(id));
    ASSERT_EQ(lines.size(), c.lines.size());
    auto rows = db.query(QStringLiteral("SELECT segment_id FROM insights WHERE id = 'i1'"));
    // There is no new line to look up, so the index below must not be used.
    if (c.expected < 0) {
        EXPECT_TRUE(rows.front().at(0).isNull());
        return;
    }
    // New ids are given in list order.
    auto idRows = db.query(QStringLiteral("SELECT id FROM transcript_segments WHERE meeting_id = ? ORDER BY id"), {id});
    // Reading by id keeps the index into the given list valid. getSegments sorts by start, which
    // would swap the two lines of the equal-score case, 10'500 and 9000.
    EXPECT_EQ(rows.front().at(0).toInteger(), idRows[size_t(c.expected)].at(0).toInteger());
}

SegmentDraft line(AudioSource s, qint64 a, qint64 b)
{
    return SegmentDraft{s, a, b, QStringLiteral("t"), std::nullopt};
}

// Each old line starts at 10'000. A system line covering that point beats a mic line ending at
// 9500, so a different source must cost less than 500 ms of distance. Lines at 10'500 and up to
// 9500 are both 500 away, and the first in the list wins. Both bounds belong to a line: one from
// 10'000 to 10'000 and one from 9000 to 10'000 each contain the point. With no lines the link
// becomes null.
INSTANTIATE_TEST_SUITE_P(
    Cases, RelinkTest,
    ::testing::Values(
        RelinkCase{"OtherSourceHalfPointBeatsFiveHundred", AudioSource::mic, 10'000,
                   {line(AudioSource::mic, 9000, 9500), line(AudioSource::system, 9800, 10'200)}, 1},
        RelinkCase{"EqualScoresGoToFirst", AudioSource::mic, 10'000,
                   {line(AudioSource::mic, 10'500, 11'000), line(AudioSource::mic, 9000, 9500)}, 0},
        RelinkCase{"InsideBothEndsIncluded", AudioSource::mic, 10'000,
                   {line(AudioSource::mic, 0, 100), line(AudioSource::mic, 10'000, 10'000)}, 1},
        RelinkCase{"EndBoundIncluded", AudioSource::mic, 10'000,
                   {line(AudioSource::mic, 20'000, 20'001), line(AudioSource::mic, 9000, 10'000)}, 1},
        RelinkCase{"EmptyListGivesNull", AudioSource::mic, 10'000, {}, -1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MeetingRepositoryTest, ReplaceNullsInsightsOfMissingOrForeignSegments)
{
    const QString id = newMeeting();
    const QString other = newMeeting();
    const qint64 foreign = addLine(other, AudioSource::mic, 0, 10, QStringLiteral("x"));
    // One insight points at a line of another meeting, the other at an id without a row. The
    // foreign line starts at 0 just like the new one, yet it must not be taken as a position in
    // this meeting, so both links end as null.
    for (auto [iid, seg] : {std::pair{"a", foreign}, std::pair{"b", qint64(99'999)}}) {
        auto ins = MeetingInsightsCompanion::insert(QString::fromUtf8(iid), id, QStringLiteral("q"), 1);
        ins.segmentId = seg;
        wait(db->insert(db->insights(), ins));
    }
    wait(repo.replaceSegments(id, {line(AudioSource::mic, 0, 10)}));
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT COUNT(*) FROM insights WHERE segment_id IS NULL")), 2);
}

TEST_F(MeetingRepositoryTest, ReplaceKeepsStoredSpeakerNamesAndDropsCache)
{
    const QString id = newMeeting();
    wait(db->insert(db->meetingSpeakers(), MeetingSpeakersCompanion::insert(id, QStringLiteral("S1"), QStringLiteral("민지"))));
    // Filled by hand with the old state, so a cache that isn't dropped would still lack S2 below.
    SpeakerNameCache::instance().put(id, {{QStringLiteral("S1"), QStringLiteral("민지")}});
    SegmentDraft l{AudioSource::system, 0, 10, QStringLiteral("  그대로 "), QStringLiteral("S2")};
    // A name already stored wins over the one brought along: S1 stays "민지", while S2 has none yet
    // and gets "준호".
    wait(repo.replaceSegments(id, {l}, {{QStringLiteral("S1"), QStringLiteral("다른")}, {QStringLiteral("S2"), QStringLiteral("준호")}}));
    // This read fills the cache again after the replacement dropped it, so it has to come before
    // the cache is compared.
    auto names = wait(repo.speakerNames(id));
    SpeakerNames h(SpeakerNames{{QStringLiteral("S1"), QStringLiteral("민지")}, {QStringLiteral("S2"), QStringLiteral("준호")}});
    EXPECT_EQ(names.size(), 2u);
    EXPECT_EQ(SpeakerNameCache::instance().get(id), h);
    auto lines = wait(repo.getSegments(id));
    // A replacement stores texts as given, blanks included; trimming belongs to edits by the user.
    EXPECT_EQ(lines.front().content(), QStringLiteral("  그대로 "));
    EXPECT_EQ(lines.front().speaker(), QStringLiteral("S2"));

    // The cache goes with a successful replacement only.
    wait(repo.replaceSegments(id, {}));
    EXPECT_FALSE(SpeakerNameCache::instance().get(id));
}

TEST_F(MeetingRepositoryTest, FailedReplaceLeavesEverythingAsItWas)
{
    const QString id = newMeeting();
    addLine(id, AudioSource::mic, 0, 10, QStringLiteral("keep"));
    // Put in beforehand, so the end of the test can tell a kept cache from one dropped too early.
    SpeakerNameCache::instance().put(id, {{QStringLiteral("S1"), QStringLiteral("a")}});
    // A trigger that fails the speaker insert makes the transaction roll back.
    db.exec(QStringLiteral("CREATE TRIGGER fail_speakers BEFORE INSERT ON meeting_speakers BEGIN SELECT RAISE(ABORT, 'no'); END"));
    // Only the speaker row fails, but the line changes of the same call have to be undone with it.
    EXPECT_THROW(wait(repo.replaceSegments(id, {line(AudioSource::mic, 5, 6)}, {{QStringLiteral("S9"), QStringLiteral("x")}})),
                 DatabaseError);
    auto lines = wait(repo.getSegments(id));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].content(), QStringLiteral("keep"));
    EXPECT_TRUE(SpeakerNameCache::instance().get(id));
}

// The check sees the rows inside the write's transaction; a failed check
// writes nothing, a passing one replaces as usual.
TEST_F(MeetingRepositoryTest, ReplaceWithACheckWritesOnlyOverTheRowsItExpects)
{
    const QString id = newMeeting();
    const qint64 kept = addLine(id, AudioSource::mic, 0, 10, QStringLiteral("편집한 줄"));
    std::vector<TranscriptSegmentRow> seen;
    // Copies the rows it is given and then refuses, which shows both what the check sees and that
    // its answer counts.
    auto refuse = [&seen](const std::vector<TranscriptSegmentRow>& rows) {
        seen = rows;
        return false;
    };
    // A refusal is reported as an error of its own type, so a caller can tell changed lines from a
    // database failure.
    EXPECT_THROW(wait(repo.replaceSegments(id, {line(AudioSource::mic, 5, 6)}, {}, refuse)), SegmentsChangedError);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].id(), kept);
    auto lines = wait(repo.getSegments(id));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].content(), QStringLiteral("편집한 줄"));

    wait(repo.replaceSegments(id, {line(AudioSource::mic, 5, 6)}, {},
                              [](const std::vector<TranscriptSegmentRow>& rows) { return rows.size() == 1; }));
    lines = wait(repo.getSegments(id));
    ASSERT_EQ(lines.size(), 1u);
    // The id differs because the old row was replaced, not updated in place. A segment id kept
    // from before a replacement no longer names the line.
    EXPECT_NE(lines[0].id(), kept);
}

struct RecoveryCase {
    const char* name;
    const char* status;
    std::vector<qint64> ends;
    // Whether the recovery is expected to end this meeting.
    bool ended;
    // Counted in milliseconds from the start of the meeting.
    qint64 endOffset;
};

class RecoveryTest : public RepoFixture, public ::testing::WithParamInterface<RecoveryCase> {};

TEST_P(RecoveryTest, EndsInterruptedMeetingsAtTheirLastLine)
{
    const RecoveryCase& c = GetParam();
    const qint64 t = 1'700'000'000'000;
    const QString id = newMeeting(t, QStringLiteral("x"), NewMeetingOptions{.status = QString::fromUtf8(c.status)});
    // All lines start at 0, so only their ends can decide where the meeting ends.
    for (qint64 e : c.ends)
        addLine(id, AudioSource::mic, 0, e, QStringLiteral("l"));
    auto ins = MeetingInsightsCompanion::insert(QStringLiteral("i"), id, QStringLiteral("q"), 1);
    wait(db->insert(db->insights(), ins));

    // Returns how many meetings were ended; insights set to failed aren't part of the count.
    EXPECT_EQ(wait(repo.recoverInterrupted()), c.ended ? 1 : 0);
    const MeetingRow m = meetingRow(id);
    if (c.ended) {
        EXPECT_EQ(m.status(), QStringLiteral("ended"));
        EXPECT_EQ(m.endedAt(), t + c.endOffset);
        EXPECT_EQ(m.error(), QStringLiteral("앱이 녹음 중에 종료되었습니다"));
    } else {
        EXPECT_EQ(m.status(), QString::fromUtf8(c.status));
        EXPECT_FALSE(m.endedAt());
    }
    // Answering insights fail in every case, also when no meeting was open.
    auto row = db.query(QStringLiteral("SELECT status, error FROM insights"));
    EXPECT_EQ(row.front().at(0).toText(), QStringLiteral("failed"));
    EXPECT_EQ(row.front().at(1).toText(), QStringLiteral("중단됨"));
}

// With lines ending at 5000 and 12'000 the meeting ends 12 s after its start. Without lines it
// ends at its start, so the length is 0 and not the time the app was closed. A planned meeting was
// never recording and keeps its status, even with a line.
INSTANTIATE_TEST_SUITE_P(Cases, RecoveryTest,
                         ::testing::Values(RecoveryCase{"PausedWithLines", "paused", {5000, 12'000}, true, 12'000},
                                           RecoveryCase{"RecordingWithoutLines", "recording", {}, true, 0},
                                           RecoveryCase{"PlannedUntouched", "planned", {3000}, false, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// With the audio each meeting kept: the end is never before the audio's, and
// only a meeting that kept nothing the user made is deleted; every kind of
// material on its own keeps the meeting, which is then ended.
struct AudioRecoveryCase {
    const char* name;
    std::optional<qint64> audioMs;  // none: the meeting is not in the map
    std::vector<qint64> ends;
    // Adds what the user made before the recovery runs; an empty function adds nothing.
    std::function<void(RepoFixture&, const QString& id)> material;
    std::optional<qint64> endOffset;  // none: deleted
    const char* title = nullptr;      // none: the default title of its own start
};

class AudioRecoveryTest : public RepoFixture, public ::testing::WithParamInterface<AudioRecoveryCase> {};

TEST_P(AudioRecoveryTest, EndsAtTheAudioOrRemovesWhatKeptNothing)
{
    const AudioRecoveryCase& c = GetParam();
    const qint64 t = 1'700'000'000'000;
    // Without a title of its own, the case gets the default one for exactly this start, which the
    // recovery doesn't count as something the user made.
    const QString title =
        c.title ? QString::fromUtf8(c.title) : defaultMeetingTitle(QDateTime::fromMSecsSinceEpoch(t));
    const QString id = newMeeting(t, title);
    // Already ended and without any material, so it would be deleted if the recovery looked beyond
    // the interrupted meetings.
    const QString other = newMeeting(t, QStringLiteral("회의 2024-01-01 10:00"), NewMeetingOptions{.status = QStringLiteral("ended")});
    for (qint64 e : c.ends)
        addLine(id, AudioSource::mic, 0, e, QStringLiteral("l"));
    if (c.material)
        c.material(*this, id);
    std::map<QString, qint64> audio;
    // A length of 0 and a missing entry mean different things: 0 says that no audio was kept and
    // allows deletion, while a missing entry says that nothing is known and keeps the meeting.
    if (c.audioMs)
        audio[id] = *c.audioMs;

    const InterruptedRecovery done = wait(repo.recoverInterrupted(audio));
    const auto row = wait(repo.getMeeting(id));
    if (!c.endOffset) {
        // The result holds the number of meetings ended and the ids of those deleted; a deleted
        // one isn't counted as ended.
        EXPECT_EQ(done, (InterruptedRecovery{0, {id}}));
        EXPECT_FALSE(row);
    } else {
        EXPECT_EQ(done, (InterruptedRecovery{1, {}}));
        ASSERT_TRUE(row);
        EXPECT_EQ(row->status(), QStringLiteral("ended"));
        EXPECT_EQ(row->endedAt(), t + *c.endOffset);
        EXPECT_EQ(row->error(), QStringLiteral("앱이 녹음 중에 종료되었습니다"));
    }
    EXPECT_TRUE(wait(repo.getMeeting(other)));
}

using Material = std::function<void(RepoFixture&, const QString&)>;

Material withMemo(const char* memo)
{
    // The function runs long after the table is built, so it may keep only a pointer that stays
    // valid; the cases pass string literals, which live as long as the program.
    return [memo](RepoFixture& f, const QString& id) {
        wait(f.repo.saveMemoAndParticipants(id, QString::fromUtf8(memo), std::nullopt));
    };
}

Material withBriefing(const char* briefing, QStringList terms)
{
    // The terms are captured by value, because the caller's list is gone by the time a test runs.
    return [briefing, terms](RepoFixture& f, const QString& id) {
        wait(f.repo.saveBriefing(id, QString::fromUtf8(briefing), terms));
    };
}

// The end is the later of the audio and the last line: 9'500 against 5000 gives 9'500, 4'000
// against 5000 gives 5'000. Most other cases have audio of 0 and no lines, and add a single kind
// of material each, so losing one check in the recovery makes exactly its case fail. A title in
// the default form also counts as the user's when its minute isn't that of the start.
INSTANTIATE_TEST_SUITE_P(
    Cases, AudioRecoveryTest,
    ::testing::Values(
        AudioRecoveryCase{"AudioLongerThanTheLines", 9'500, {5000}, {}, 9'500},
        AudioRecoveryCase{"LinesLongerThanTheAudio", 4'000, {5000}, {}, 5'000},
        AudioRecoveryCase{"AudioWithoutLines", 1'200, {}, {}, 1'200},
        AudioRecoveryCase{"NothingKeptIsRemoved", 0, {}, {}, std::nullopt},
        AudioRecoveryCase{"BlankMemoAndBriefingAreNothing", 0, {},
                          [](RepoFixture& f, const QString& id) {
                              // Blank values count as nothing made, so this meeting is still
                              // deleted.
                              wait(f.repo.saveMemoAndParticipants(id, QStringLiteral("  "), QStringList{}));
                              wait(f.repo.saveBriefing(id, QStringLiteral(" \n"), {}));
                          },
                          std::nullopt},
        AudioRecoveryCase{"LinesWithoutAudioStay", 0, {3000}, {}, 3'000},
        AudioRecoveryCase{"AMemoStays", 0, {}, withMemo("안건"), 0},
        AudioRecoveryCase{"AMarkStays", 0, {},
                          [](RepoFixture& f, const QString& id) {
                              // A bookmark without text at position 0 is enough to keep the
                              // meeting.
                              wait(f.repo.addMark(id, QStringLiteral("bookmark"), 0));
                          },
                          0},
        AudioRecoveryCase{"ParticipantsStay", 0, {},
                          [](RepoFixture& f, const QString& id) {
                              // Passing no memo leaves that column alone, so the participants are
                              // the only material.
                              wait(f.repo.saveMemoAndParticipants(id, std::nullopt, QStringList{QStringLiteral("김")}));
                          },
                          0},
        AudioRecoveryCase{"ABriefingStays", 0, {}, withBriefing("지난 회의 요약", {}), 0},
        AudioRecoveryCase{"BriefTermsStay", 0, {}, withBriefing("", {QStringLiteral("예산")}), 0},
        AudioRecoveryCase{"SpeakerNamesStay", 0, {},
                          [](RepoFixture& f, const QString& id) {
                              // Plain SQL gives a speaker name without any line that uses its key.
                              f.db.exec(QStringLiteral("INSERT INTO meeting_speakers (meeting_id, speaker_key, "
                                                       "display_name) VALUES (?, 'S1', '민수')"),
                                        {id});
                          },
                          0},
        AudioRecoveryCase{"AUsersTitleStays", 0, {}, {}, 0, "주간 회의"},
        // A planned note keeps the default title of the minute it was made
        // in, before it started recording.
        AudioRecoveryCase{"APlannedNoteStays", 0, {}, {}, 0, "회의 2023-11-14 08:00"},
        AudioRecoveryCase{"UnknownAudioEndsByTheLines", std::nullopt, {}, {}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// --- permanent deletion ------------------------------------------------------

struct Journal {
    // Shared by both fakes below, so the order of steps between them shows in one list.
    QStringList steps;
};

class FakeWrapUp : public SummaryWorkCanceller {
public:
    explicit FakeWrapUp(Journal& j) : j_(j) {}
    QCoro::Task<void> cancel(QString id) override
    {
        j_.steps << QStringLiteral("cancel ") + id;
        co_return;
    }
    Journal& j_;
};

// The recorder's audio removal over a real recordings folder.
class FolderAudio : public MeetingAudioRemover {
public:
    FolderAudio(Journal& j, QString root, AppDatabase& db) : j_(j), folder_(std::move(root)), db_(db) {}
    // The id is taken by value: a coroutine keeps such a parameter in its frame, so it is still
    // valid after the co_await.
    QCoro::Task<void> deleteMeetingAudio(QString id) override
    {
        // Counts the meeting's row at the moment the audio is to be removed; rows=0 in the journal
        // proves that the row went first.
        auto still = db_.query(QStringLiteral("SELECT COUNT(*) FROM meetings WHERE id = ?"), {id});
        SqlRows rows = co_await std::move(still);
        j_.steps << QStringLiteral("audio %1 rows=%2").arg(id).arg(rows.front().at(0).toInteger());
        // Throws after the journal entry and before the folder is touched, so a failed step can
        // still be seen in the journal.
        if (failFor == id)
            throw AppException(QStringLiteral("disk"));
        folder_.remove(id);
    }
    Journal& j_;
    RecordingFolder folder_;
    AppDatabase& db_;
    // A test sets this to the id whose audio removal is to fail.
    QString failFor;
};

class DeletionTest : public RepoFixture {
protected:
    // The order of these members matters: each is built from earlier ones, and the fakes and the
    // deleter keep using the journal, repository and database they were given.
    QTemporaryDir root;
    QString recordings = root.filePath(QStringLiteral("recordings"));
    Journal journal;
    FakeWrapUp wrapUp{journal};
    FolderAudio audio{journal, recordings, *db};
    MeetingDeleter deleter{repo, wrapUp, audio};

    // The folder must exist before a test can put a link into it; makeFile creates the parents it
    // needs itself.
    void SetUp() override { QDir().mkpath(recordings); }
    QString makeFile(const QString& rel)
    {
        // The path is relative to the root above the recordings, so a test can also place files
        // outside them.
        const QString path = QDir(root.path()).filePath(rel);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
        return path;
    }
};

TEST_F(DeletionTest, StepsRunInOrderAndChildRowsGo)
{
    const QString a = newMeeting();
    const QString b = newMeeting();
    addLine(a, AudioSource::mic, 0, 1, QStringLiteral("l"));
    wait(repo.addMark(a, QStringLiteral("memo"), 5));
    const QString fa = makeFile(QStringLiteral("recordings/") + a + QStringLiteral("/mic.wav"));
    // The second meeting has no folder at all, so removing audio that isn't there must not count
    // as a failure.
    wait(deleter.deleteMeetingsForever({a, b}));
    // One meeting is finished completely before the next is begun, and each row is gone by the
    // time its audio is removed.
    EXPECT_EQ(journal.steps, (QStringList{QStringLiteral("cancel ") + a, QStringLiteral("audio %1 rows=0").arg(a),
                                          QStringLiteral("cancel ") + b, QStringLiteral("audio %1 rows=0").arg(b)}));
    EXPECT_FALSE(QFile::exists(fa));
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT COUNT(*) FROM meetings")), 0);
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT COUNT(*) FROM transcript_segments")), 0);
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT COUNT(*) FROM note_marks")), 0);
}

TEST_F(DeletionTest, StopsAtFirstFailure)
{
    const QString a = newMeeting();
    const QString b = newMeeting();
    const QString c = newMeeting();
    // The failure hits the middle one of three, which shows the state before, at and after it.
    audio.failFor = b;
    EXPECT_THROW(wait(deleter.deleteMeetingsForever({a, b, c})), AppException);
    EXPECT_FALSE(wait(repo.getMeeting(a)));
    // Its row was deleted before the audio step threw, and it doesn't come back.
    EXPECT_FALSE(wait(repo.getMeeting(b)));
    EXPECT_TRUE(wait(repo.getMeeting(c)));
    // The third meeting isn't even cancelled, since the failure ends the whole run.
    EXPECT_FALSE(journal.steps.join(' ').contains(c));
}

TEST_F(DeletionTest, HostileIdsDeleteNothingOutsideTheirFolder)
{
    const QString outside = makeFile(QStringLiteral("precious.txt"));
    const QString sibling = makeFile(QStringLiteral("recordings/keep/a.wav"));
    // "keep" is a plain name with an existing folder, yet it isn't a valid meeting id and is
    // refused like the paths that lead elsewhere.
    for (const QString& bad : {QStringLiteral(".."), QStringLiteral("a/b"), QStringLiteral(""), QStringLiteral("."),
                               QStringLiteral("../recordings"), QStringLiteral("keep")}) {
        SCOPED_TRACE(bad.toStdString());
        EXPECT_THROW(wait(deleter.deleteMeetingsForever({bad})), UnsafeMeetingIdError);
        EXPECT_THROW(RecordingFolder(recordings).dirFor(bad), UnsafeMeetingIdError);
    }
    // The refusal comes before the first step, so no work was cancelled and no audio removal was
    // tried.
    EXPECT_TRUE(journal.steps.isEmpty());
    EXPECT_TRUE(QFile::exists(outside));
    EXPECT_TRUE(QFile::exists(sibling));
}

TEST_F(DeletionTest, LinkedFolderOutsideRecordingsIsRefused)
{
    const QString id = newMeeting();
    const QString victim = makeFile(QStringLiteral("elsewhere/data.bin"));
    // The id is valid and the link lies in the right place; only its target is outside, so
    // checking the name alone would let the removal reach the other folder.
    ASSERT_TRUE(QFile::link(QFileInfo(victim).absolutePath(), QDir(recordings).filePath(id)));
    EXPECT_THROW(wait(deleter.deleteMeetingsForever({id})), UnsafeMeetingIdError);
    EXPECT_TRUE(QFile::exists(victim));
}

TEST_F(DeletionTest, EmptyTrashAndPurgeEdge)
{
    wait(deleter.emptyTrash());  // empty trash: nothing to do
    EXPECT_TRUE(journal.steps.isEmpty());

    const qint64 now = 1'800'000'000'000;
    const QString exactly = newMeeting();
    const QString older = newMeeting();
    const QString kept = newMeeting();
    // Age equal to the limit is still kept, and one millisecond more is purged. The third meeting
    // was never trashed, so neither the purge nor emptying may touch it.
    db.exec(QStringLiteral("UPDATE meetings SET trashed_at = ? WHERE id = ?"), {now - MeetingDeleter::kTrashKeepMs, exactly});
    db.exec(QStringLiteral("UPDATE meetings SET trashed_at = ? WHERE id = ?"), {now - MeetingDeleter::kTrashKeepMs - 1, older});
    wait(deleter.purgeTrash(now));
    EXPECT_TRUE(wait(repo.getMeeting(exactly)));
    EXPECT_FALSE(wait(repo.getMeeting(older)));
    EXPECT_TRUE(wait(repo.getMeeting(kept)));

    // Emptying ignores the age, so the meeting that the purge just spared goes now.
    wait(deleter.emptyTrash());
    EXPECT_FALSE(wait(repo.getMeeting(exactly)));
    EXPECT_TRUE(wait(repo.getMeeting(kept)));
}

}  // namespace
