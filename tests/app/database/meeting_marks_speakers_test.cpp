/*
 * Exercises the marks, speaker names and line texts of a meeting against a real database. Each
 * test creates a meeting, changes it through the repository or a reference bound to that meeting,
 * and reads the rows back. Marks are checked for clamping, toggling and order, renames for which
 * lines move to which speaker key. Speaker names also live in a process-wide cache, which reads
 * and renames have to keep in step with the table.
 */
#include "app/database/speaker_name_cache.h"
#include "app/database/meeting_ref.h"
#include "repo_test_support.h"

using namespace orv;
using namespace orv::test;

namespace {

using MarksTest = RepoFixture;

TEST_F(MarksTest, AddMarkClampsPositionAndTrimsContent)
{
    const QString id = newMeeting();
    // Only the start is clamped: -250 becomes 0, while the end of -5 is stored as given.
    const QString m = wait(repo.addMark(id, QStringLiteral("highlight"), -250, QStringLiteral(" \n 내용 \t\n"), -5));
    auto marks = wait(repo.getMarks(id));
    ASSERT_EQ(marks.size(), 1u);
    EXPECT_EQ(marks[0].id(), m);
    EXPECT_EQ(marks[0].atMs(), 0);
    EXPECT_EQ(marks[0].endMs(), -5);
    EXPECT_EQ(marks[0].content(), QStringLiteral("내용"));
    EXPECT_EQ(marks[0].createdAt(), marks[0].updatedAt());

    // Pushes the time back to 1, so the edit below is provable even if it falls in the same
    // millisecond as the creation.
    db.exec(QStringLiteral("UPDATE note_marks SET updated_at = 1"));
    EXPECT_EQ(wait(repo.updateMarkContent(m, QStringLiteral("  새 \n"))), 1);
    marks = wait(repo.getMarks(id));
    EXPECT_EQ(marks[0].content(), QStringLiteral("새"));
    EXPECT_GT(marks[0].updatedAt(), 1);
    EXPECT_EQ(wait(repo.updateMarkContent(QStringLiteral("none"), QStringLiteral("x"))), 0);
    EXPECT_EQ(wait(repo.deleteMark(m)), 1);
    // The result is the number of rows changed, so deleting the same mark twice gives 1 and then
    // 0.
    EXPECT_EQ(wait(repo.deleteMark(m)), 0);
}

// One mark is stored at existingAt, then a bookmark is toggled at toggleAt. A distance of exactly
// 1000 ms still hits the old bookmark and deletes it, on either side; 11'001 against 10'000 is
// 1001 ms away and adds a second one.
struct BookmarkCase {
    const char* name;
    const char* existingKind;
    qint64 existingAt;
    qint64 toggleAt;
    std::vector<qint64> after;  // bookmark positions afterwards
};

class BookmarkTest : public RepoFixture, public ::testing::WithParamInterface<BookmarkCase> {};

TEST_P(BookmarkTest, ToggleAtTheOneSecondEdge)
{
    const BookmarkCase& c = GetParam();
    const QString id = newMeeting();
    wait(repo.addMark(id, QString::fromUtf8(c.existingKind), c.existingAt));
    // The toggle works on a list handed in by the caller, so the test reads it first, as a screen
    // would.
    auto shown = wait(repo.getMarks(id));
    wait(repo.toggleBookmark(id, shown, c.toggleAt));
    std::vector<qint64> at;
    for (const auto& m : wait(repo.getMarks(id)))
        if (m.kind() == QStringLiteral("bookmark"))
            at.push_back(m.atMs());
    // Makes the comparison independent of the order in which the marks are read.
    std::sort(at.begin(), at.end());
    EXPECT_EQ(at, c.after);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BookmarkTest,
    ::testing::Values(BookmarkCase{"ExactlyOneSecondAfterDeletes", "bookmark", 11'000, 10'000, {}},
                      BookmarkCase{"ExactlyOneSecondBeforeDeletes", "bookmark", 9000, 10'000, {}},
                      BookmarkCase{"OneMillisecondTooFarAdds", "bookmark", 11'001, 10'000, {10'000, 11'001}},
                      BookmarkCase{"HighlightIsIgnored", "highlight", 10'000, 10'000, {10'000}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MarksTest, ToggleDecidesOnTheShownList)
{
    const QString id = newMeeting();
    wait(repo.toggleBookmark(id, {}, 500));
    // A bookmark at 500 is already stored, but the empty list passed in decides, so a second one
    // is added at the same position.
    wait(repo.toggleBookmark(id, {}, 500));  // the screen still showed none
    EXPECT_EQ(wait(repo.getMarks(id)).size(), 2u);
}

TEST_F(MarksTest, WatchMarksOrdersByPositionThenCreation)
{
    const QString id = newMeeting();
    // Stored in the reverse of their position, so insertion order would give "b" first.
    wait(repo.addMark(id, QStringLiteral("memo"), 50, QStringLiteral("b")));
    wait(repo.addMark(id, QStringLiteral("memo"), 10, QStringLiteral("a")));
    auto w = repo.watchMarks(id);
    auto initial = withSize(w, 2);
    ASSERT_EQ(initial.size(), 2u);
    EXPECT_EQ(initial[0].content(), QStringLiteral("a"));
    // The mark at 5 belongs in front of those at 10 and 50, so the watch has to deliver a newly
    // sorted list, not an appended one.
    wait(repo.addMark(id, QStringLiteral("memo"), 5, QStringLiteral("c")));
    auto second = withSize(w, 3);
    ASSERT_EQ(second.size(), 3u);
    EXPECT_EQ(second[0].content(), QStringLiteral("c"));
}

// --- speaker renames -----------------------------------------------------------

struct Line {
    AudioSource source;
    // No value means that the line has no speaker yet.
    std::optional<QString> key;
};

struct RenameCase {
    const char* name;
    std::vector<Line> lines;
    std::vector<std::pair<QString, QString>> stored;  // existing speaker rows
    // An index into lines; the test turns it into the row id.
    int picked;
    const char* newName;
    // `only` changes the picked line, `from` also the later lines with its key, and `all` every
    // line with that key. For a line without a key, `all` takes the keyless lines of the same
    // source.
    SpeakerScope scope;
    std::vector<std::optional<QString>> keysAfter;
    std::vector<std::pair<QString, QString>> namesAfter;  // sorted by key
};

class RenameTest : public RepoFixture, public ::testing::WithParamInterface<RenameCase> {};

TEST_P(RenameTest, Scopes)
{
    const RenameCase& c = GetParam();
    const QString id = newMeeting();
    std::vector<qint64> ids;
    // Starts lie 1 s apart, so the index order is also the time order that `from` depends on.
    for (size_t i = 0; i < c.lines.size(); ++i) {
        ids.push_back(addLine(id, c.lines[i].source, qint64(i) * 1000, qint64(i) * 1000 + 500, QStringLiteral("l")));
        if (c.lines[i].key)
            setSpeaker(ids.back(), *c.lines[i].key);
    }
    // Written straight to the table, so these names exist before the rename without going through
    // the code under test.
    for (const auto& [k, v] : c.stored)
        wait(db->insert(db->meetingSpeakers(), MeetingSpeakersCompanion::insert(id, k, v)));

    wait(repo.renameSpeaker(id, ids[size_t(c.picked)], QString::fromUtf8(c.newName), c.scope));

    std::vector<std::optional<QString>> keys;
    for (qint64 s : ids)
        keys.push_back(speakerOf(s));
    EXPECT_EQ(keys, c.keysAfter);
    auto names = wait(repo.speakerNames(id));
    // Pairs sort by key first, which is the order that namesAfter is written in.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, c.namesAfter);
}

const std::optional<QString> none;
std::optional<QString> k(const char* key) { return QString::fromUtf8(key); }
std::pair<QString, QString> nm(const char* key, const char* name) { return {QString::fromUtf8(key), QString::fromUtf8(name)}; }
const AudioSource mic = AudioSource::mic;
const AudioSource sys = AudioSource::system;

// A new key takes the number after the highest one in use: S1 and S3 lead to S4, not to the free
// S2. A name that already belongs to a key creates nothing and moves the lines there: "화자 1" is
// the default label of S1, so the S2 lines become S1 and no name is stored, and "영희" leads to S1
// through its stored row. `from` on the third of five S1 lines gives S1, S1, S2, S2, S2. A name of
// blanks leaves keys and names untouched.
INSTANTIATE_TEST_SUITE_P(
    Cases, RenameTest,
    ::testing::Values(
        RenameCase{"AllOnUnnamedKeyNamesTheKey", {{mic, k("S2")}, {mic, k("S2")}}, {}, 0, " 민지 ", SpeakerScope::all,
                   {k("S2"), k("S2")}, {nm("S2", "민지")}},
        RenameCase{"OnlyKeylessLineGetsNextFreeKey", {{mic, k("S1")}, {mic, k("S2")}, {mic, none}}, {}, 2, "새 사람",
                   SpeakerScope::only, {k("S1"), k("S2"), k("S3")}, {nm("S3", "새 사람")}},
        RenameCase{"NewKeySkipsTakenNumbers", {{mic, k("S1")}, {mic, k("S3")}, {mic, none}}, {}, 2, "새 사람",
                   SpeakerScope::only, {k("S1"), k("S3"), k("S4")}, {nm("S4", "새 사람")}},
        RenameCase{"FromThirdOfFive", {{mic, k("S1")}, {mic, k("S1")}, {mic, k("S1")}, {mic, k("S1")}, {mic, k("S1")}},
                   {}, 2, "철수", SpeakerScope::from, {k("S1"), k("S1"), k("S2"), k("S2"), k("S2")}, {nm("S2", "철수")}},
        RenameCase{"AllOnKeylessSystemLines", {{sys, none}, {mic, none}, {sys, none}, {sys, k("S1")}}, {}, 0, "발표자",
                   SpeakerScope::all, {k("S2"), none, k("S2"), k("S1")}, {nm("S2", "발표자")}},
        RenameCase{"DefaultLabelOfKnownKeyMovesLines", {{mic, k("S1")}, {mic, k("S2")}, {mic, k("S2")}}, {}, 1, "화자 1",
                   SpeakerScope::all, {k("S1"), k("S1"), k("S1")}, {}},
        RenameCase{"StoredNameOfOtherKeyMovesOnlyLine", {{mic, k("S1")}, {mic, k("S2")}, {mic, k("S2")}},
                   {nm("S1", "영희")}, 2, "영희", SpeakerScope::only, {k("S1"), k("S2"), k("S1")}, {nm("S1", "영희")}},
        RenameCase{"AllRenamesExistingName", {{mic, k("S1")}}, {nm("S1", "old")}, 0, "new", SpeakerScope::all, {k("S1")},
                   {nm("S1", "new")}},
        RenameCase{"BlankNameIsIgnored", {{mic, k("S1")}}, {}, 0, "   ", SpeakerScope::only, {k("S1")}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MarksTest, RenameOfUnknownLineChangesNothing)
{
    const QString id = newMeeting();
    const QString other = newMeeting();
    // The line exists but in another meeting, so neither a key nor a name may be written for it.
    const qint64 foreign = addLine(other, AudioSource::mic, 0, 1, QStringLiteral("x"));
    wait(repo.renameSpeaker(id, foreign, QStringLiteral("이름"), SpeakerScope::all));
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT COUNT(*) FROM meeting_speakers")), 0);
    EXPECT_FALSE(speakerOf(foreign));
}

TEST_F(MarksTest, SpeakerReadsFillTheSharedCache)
{
    const QString id = newMeeting();
    // The cache is shared by the whole process; dropping the entry means that the value found
    // later comes from the read below.
    SpeakerNameCache::instance().drop(id);
    wait(db->insert(db->meetingSpeakers(), MeetingSpeakersCompanion::insert(id, QStringLiteral("S1"), QStringLiteral("가"))));
    auto w = repo.watchSpeakerNames(id);
    withSize(w, 1);
    EXPECT_EQ(SpeakerNameCache::instance().get(id)->value(QStringLiteral("S1")), QStringLiteral("가"));
    const qint64 seg = addLine(id, AudioSource::mic, 0, 1, QStringLiteral("x"));
    setSpeaker(seg, QStringLiteral("S1"));
    // The rename has to reach the cache as well, or it would go on giving the old name.
    wait(MeetingRef(repo, id).renameSpeaker(seg, QStringLiteral("나"), SpeakerScope::all));
    EXPECT_EQ(SpeakerNameCache::instance().get(id)->value(QStringLiteral("S1")), QStringLiteral("나"));
}

TEST_F(MarksTest, TextEditsTrimAndReplaceCaseSensitively)
{
    const QString id = newMeeting();
    const qint64 a = addLine(id, AudioSource::mic, 0, 1, QStringLiteral("api 호출 api"));
    const qint64 b = addLine(id, AudioSource::mic, 1, 2, QStringLiteral("API 문서"));
    MeetingRef ref(repo, id);
    // An empty search text would match everywhere, so it changes no line.
    EXPECT_EQ(wait(ref.replaceText(QString(), QStringLiteral("x"))), 0);
    // "API 문서" first becomes a few blanks and "문서", then loses the blanks. The line with the
    // lower-case api doesn't match and isn't counted.
    EXPECT_EQ(wait(ref.replaceText(QStringLiteral("API"), QStringLiteral(" "))), 1);
    auto lines = wait(repo.getSegments(id));
    EXPECT_EQ(lines[0].content(), QStringLiteral("api 호출 api"));
    EXPECT_EQ(lines[1].content(), QStringLiteral("문서"));  // replaced, then trimmed
    EXPECT_EQ(wait(ref.updateLineText(a, QStringLiteral("  고침 \n"))), 1);
    EXPECT_EQ(wait(repo.getSegments(id))[0].content(), QStringLiteral("고침"));
    // No line has this id, so the count is 0 and nothing is thrown.
    EXPECT_EQ(wait(repo.updateSegmentText(99'999, QStringLiteral("x"))), 0);
    (void)b;
}

}  // namespace
