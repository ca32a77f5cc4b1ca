/*
 * Checks that note search through the index gives the same hits, in the same order, as a scan
 * without it. A query runs once with the index switched off and once with it on, and the scan's
 * answer is the expected one. Other tests change lines and meetings between searches, go past the
 * hit cap, and spoil the index file while the database is closed. The index has a file of its own,
 * which is rebuilt from the database when it is stale, missing or damaged.
 */
#include "app/database/search_index.h"
#include "app/database/meeting_titles.h"
#include "repo_test_support.h"

#include <QDir>
#include <QFile>

using namespace orv;
using namespace orv::test;

namespace {

// The flag belongs to the repository, not to one search, so the search is waited for before the
// flag goes back on. Later searches in the same test then use the index again.
std::vector<NoteSearchHit> searchBy(MeetingRepository& repo, const QString& q, bool indexed)
{
    repo.setSearchIndexUsed(indexed);
    auto hits = wait(repo.search(q));
    repo.setSearchIndexUsed(true);
    return hits;
}

// Line n, counted from 0, starts at n * 1000 ms and lasts 900 ms, so the third runs from 2000 to
// 2900. Each write is waited for before the next, so lines are stored in list order.
QString meetingWith(MeetingRepository& repo, qint64 start, const QString& title, const QStringList& lines)
{
    const QString id = wait(repo.createMeeting({AudioSource::mic}, start, title, {}));
    qint64 at = 0;
    for (const QString& l : lines) {
        wait(repo.addSegment(id, AudioSource::mic, at, at + 900, l));
        at += 1000;
    }
    return id;
}

class SearchIndexTest : public RepoFixture {
protected:
    // Vectors compare element by element, so a hit in the wrong place fails just like a missing
    // one.
    void expectSameAsScan(const QString& q)
    {
        const auto scanned = searchBy(repo, q, false);
        const auto indexed = searchBy(repo, q, true);
        EXPECT_EQ(indexed, scanned) << q.toStdString();
    }
    qint64 hitsOf(const char* q) { return qint64(searchBy(repo, QString::fromUtf8(q), true).size()); }
};

TEST_F(SearchIndexTest, SameHitsAsTheScanForEveryKindOfQuery)
{
    meetingWith(repo, 1'000'000, QStringLiteral("주간 회의"),
                {QStringLiteral("분기 결산 보고"), QStringLiteral("예산 검토"), QStringLiteral("ABC def"),
                 QStringLiteral("예"), QStringLiteral("a"), QString()});
    // Wildcards, quotes and operator words stand here as ordinary text, so a query that uses them
    // must find them literally.
    meetingWith(repo, 2'000'000, QStringLiteral("a_b 정리"),
                {QStringLiteral("a%b 와 a_b"), QStringLiteral("\"a\" OR b* 그대로"), QStringLiteral("NEAR(x y)"),
                 QStringLiteral("100% 달성..."), QStringLiteral("끝!?")});
    // Covers letters with accents and special case forms, and a no-break space, tab and newline in
    // places where a query may leave the gap out.
    meetingWith(repo, 3'000'000, QStringLiteral("École 방문"),
                {QStringLiteral("İstanbul ÉCOLE"), QString::fromUtf8("한\u00a0칸 띄움"), QStringLiteral("tab\there"),
                 QStringLiteral("줄\n바꿈"), QStringLiteral("분기결산 다시")});
    meetingWith(repo, 4'000'000, QStringLiteral("빈 노트"), {});

    const char* queries[] = {"결산",  "분기결산", "분기 결산", "예",        "a",        "A",      "ab",   "AB",
                             "%",     "_",        "a%b",       "a_b",       "\"a\" OR b*", "b*",  "NEAR(x y)", "\"",
                             "100%",  "...",      "!?",        "é",         "école",    "ÉCOLE",  "i",    "İ",
                             "한칸",  "한 칸",    "tabhere",   "줄바꿈",    "없는말",   "x",      "끝",   "회의",
                             "a_b정리", "def",    "cde",       "c d e",     "'",        "-",      "\\",   "산"};
    // Two empty results are equal too, so the total proves that the comparisons above had real
    // hits to compare.
    qint64 found = 0;
    for (const char* q : queries) {
        expectSameAsScan(QString::fromUtf8(q));
        found += hitsOf(q);
    }
    EXPECT_GT(found, 30);
    // Spaces don't count: this finds "분기 결산 보고" in the first note and "분기결산 다시" in the third.
    EXPECT_EQ(hitsOf("분기결산"), 2);
    EXPECT_EQ(hitsOf("\"a\" OR b*"), 1);
    // The second note holds this in its title and in a line, yet gives one hit, since hits are
    // counted per note.
    EXPECT_EQ(hitsOf("a_b"), 1);
}

TEST_F(SearchIndexTest, FollowsLinesAndMeetings)
{
    const QString m = meetingWith(repo, 1'000'000, QStringLiteral("메모"), {QStringLiteral("사과 한 개")});
    EXPECT_EQ(hitsOf("사과"), 1);
    const qint64 line = wait(repo.addSegment(m, AudioSource::mic, 5000, 5900, QStringLiteral("배 두 개")));
    EXPECT_EQ(hitsOf("배두"), 1);
    wait(repo.updateSegmentText(line, QStringLiteral("포도 세 송이")));
    EXPECT_EQ(hitsOf("배두"), 0);
    EXPECT_EQ(hitsOf("포도세"), 1);
    // This delete and the one for the meeting below go straight to the database, past the
    // repository, and the index must still follow.
    db.exec(QStringLiteral("DELETE FROM transcript_segments WHERE id = ?"), {line});
    EXPECT_EQ(hitsOf("포도"), 0);
    const QString other = meetingWith(repo, 2'000'000, QStringLiteral("둘째"), {QStringLiteral("사과 두 개")});
    EXPECT_EQ(hitsOf("사과"), 2);
    db.exec(QStringLiteral("DELETE FROM meetings WHERE id = ?"), {other});
    EXPECT_EQ(hitsOf("사과"), 1);
    for (const char* q : {"사과", "포도", "배", "과"})
        expectSameAsScan(QString::fromUtf8(q));
}

TEST_F(SearchIndexTest, RanksAndCountsLikeTheScanPastTheCap)
{
    // 130 notes matching by lines, memo, title or a default title's display
    // form, two at each start time.
    const QString dayPart = displayMeetingTitle(defaultMeetingTitle(QDateTime::fromMSecsSinceEpoch(0)),
                                                QDateTime::fromMSecsSinceEpoch(0))
                                .left(2);
    QString withLines;
    for (int i = 0; i < 130; ++i) {
        // Integer division pairs the notes: 0 and 1 start at 1,000,000, 2 and 3 at 1,060,000. The
        // ties make the second sort key matter.
        const qint64 start = 1'000'000 + qint64(i / 2) * 60'000;
        // The default title wins where both conditions hold: note 29 gets it although 29 % 3 is 2.
        // So 126 of the 130 notes match "예산": 44 by lines, 43 by memo and 39 by title.
        const QString title = i % 10 == 9 ? defaultMeetingTitle(QDateTime::fromMSecsSinceEpoch(start))
                              : i % 3 == 2 ? QStringLiteral("예산 회의 %1").arg(i)
                                           : QStringLiteral("노트 %1").arg(i);
        NewMeetingOptions o;
        if (i % 3 == 1)
            o.memo = QStringLiteral("예산 메모 ") + dayPart;
        const QString id = wait(repo.createMeeting({AudioSource::mic}, start, title, o));
        if (i % 3 == 0) {
            // Stored out of start order, two lines at the same start.
            wait(repo.addSegment(id, AudioSource::mic, 5000, 5900, QStringLiteral("예산 나중")));
            wait(repo.addSegment(id, AudioSource::mic, 1000, 1900, QStringLiteral("예산 먼저")));
            wait(repo.addSegment(id, AudioSource::mic, 1000, 1900, QStringLiteral("예산 같은 때")));
            wait(repo.addSegment(id, AudioSource::mic, 3000, 3900, QStringLiteral("다른 말")));
            withLines = id;
        }
    }
    for (const char* q : {"예산", "예산먼저", "메모", "산", "노트", "회의"})
        expectSameAsScan(QString::fromUtf8(q));
    expectSameAsScan(dayPart);

    const auto hits = searchBy(repo, QStringLiteral("예산"), true);
    ASSERT_EQ(hits.size(), size_t(MeetingRepository::kSearchLimit));
    for (size_t i = 1; i < hits.size(); ++i) {
        const MeetingRow &a = hits[i - 1].meeting, &b = hits[i].meeting;
        // Newest start first, and at equal starts the smaller id first.
        EXPECT_TRUE(a.startedAt() > b.startedAt() || (a.startedAt() == b.startedAt() && a.id() < b.id())) << i;
    }
    const auto it = std::find_if(hits.begin(), hits.end(), [&](const NoteSearchHit& h) { return h.meeting.id() == withLines; });
    ASSERT_NE(it, hits.end());
    EXPECT_EQ(it->label, QStringLiteral("음성 기록"));
    // The snippet is the earliest matching line by start time, not by storage order. Of the two
    // lines at 1000 ms, the one stored first wins.
    EXPECT_EQ(it->snippet, QStringLiteral("예산 먼저"));
    EXPECT_EQ(it->timeMs, 1000);
    // Three of the four lines contain "예산"; "다른 말" does not.
    EXPECT_EQ(it->matchCount, 3);
}

TEST(NoteLines, FirstMatchingLineAndCount)
{
    // One number per line of the text, with the empty fourth line counted too. That is why "xab"
    // is found at index 4.
    const search_index::NoteLines lines{QStringLiteral("ab\ncd\nabab\n\nxab"), {11, 12, 13, 14, 15}};
    struct Case {
        const char* key;
        qsizetype first;
        qsizetype count;
    } cases[] = {
        {"ab", 0, 3},   // a line with two matches counts once
        {"abab", 2, 1}, {"cd", 1, 1}, {"xab", 4, 1},
        {"bc", -1, 0},  // never across a line's end
        {"bx", -1, 0},  {"", -1, 0},  {"없음", -1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(lines.matches(QString::fromUtf8(c.key)), std::make_pair(c.first, c.count));
    }
}

// One way to spoil the index file. movedAside says whether the old file must remain under a
// "damaged" name after the rebuild.
struct IndexFileCase {
    const char* name;
    void (*spoil)(TempDb& t, const QString& indexFile);
    bool movedAside;
};

class SearchIndexFileTest : public ::testing::TestWithParam<IndexFileCase> {};

TEST_P(SearchIndexFileTest, IsRebuiltAndTheDatabaseIsUntouched)
{
    TempDb t;
    const QString indexFile = search_index::fileFor(t.file);
    {
        // The inner scope ends this repository before the index file is spoiled.
        MeetingRepository repo(*t);
        meetingWith(repo, 1'000'000, QStringLiteral("첫 노트"), {QStringLiteral("사과 한 개"), QStringLiteral("배")});
        ASSERT_EQ(wait(repo.search(QStringLiteral("사과"))).size(), 1u);
    }
    ASSERT_TRUE(QFile::exists(indexFile));
    GetParam().spoil(t, indexFile);
    t.reopen();
    MeetingRepository repo(*t);
    // "포도" was added without the index, so it is found only if the index has caught up with the
    // database.
    const auto hits = searchBy(repo, QStringLiteral("포도"), true);
    EXPECT_EQ(hits, searchBy(repo, QStringLiteral("포도"), false));
    EXPECT_EQ(hits.size(), 1u);
    EXPECT_EQ(searchBy(repo, QStringLiteral("사과"), true).size(), 1u);
    EXPECT_TRUE(QFile::exists(indexFile));
    const QStringList aside = QDir(t.dir.path()).entryList({QStringLiteral("*.damaged-*")});
    EXPECT_EQ(!aside.isEmpty(), GetParam().movedAside) << aside.join(u' ').toStdString();
    EXPECT_EQ(t.scalar(QStringLiteral("SELECT count(*) FROM main.sqlite_master WHERE name LIKE 'search%'")), 0);
    // Two lines from meetingWith plus one from addBehindIndex, which inserts a line per meeting
    // and finds just one meeting.
    EXPECT_EQ(t.scalar(QStringLiteral("SELECT count(*) FROM main.transcript_segments")), 3);
}

// Each case adds the line "포도" behind the index's back, then spoils the file.
void addBehindIndex(TempDb& t)
{
    // No repository exists on this new connection. It is closed again afterwards so that the
    // caller can replace the index file, and the test reopens the database.
    t.reopen();
    t.exec(QStringLiteral("INSERT INTO transcript_segments (meeting_id, source, start_ms, end_ms, content, created_at) "
                          "SELECT id, 'mic', 9000, 9900, '포도 세 송이', 0 FROM meetings"));
    t.db->close();
}

const IndexFileCase fileCases[] = {
    {"Stale", [](TempDb& t, const QString&) { addBehindIndex(t); }, false},
    {"Missing",
     [](TempDb& t, const QString& f) {
         addBehindIndex(t);
         QFile::remove(f);
     },
     false},
    {"Damaged",
     [](TempDb& t, const QString& f) {
         addBehindIndex(t);
         QFile file(f);
         ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
         file.write(QByteArray(8192, 'x'));
     },
     true},
};

// The case name becomes part of the test's name, so it must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Cases, SearchIndexFileTest, ::testing::ValuesIn(fileCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
