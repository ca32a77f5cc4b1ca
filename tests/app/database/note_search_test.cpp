/*
 * Checks that text matching ignores blanks and ASCII case, and that searching stored meetings
 * gives one hit per meeting with the expected label, snippet, time and count. The text helpers are
 * tested first, without a database. The other tests store rows through the fixture, either with
 * the repository or with raw SQL, then call search(), which waits for the repository's answer.
 * Googletest builds a new fixture for each test, so hits can only come from rows that the same
 * test wrote. Several tests compare hits by position, which makes the order, newest start first,
 * part of the contract.
 */
#include "app/core/text_lists.h"
#include "app/database/meeting_titles.h"
#include "app/database/note_search.h"
#include "repo_test_support.h"

#include <QDateTime>

using namespace orv;
using namespace orv::test;

namespace {

TEST(ContainsIgnoringWhitespace, Cases)
{
    // Blanks are dropped from both the text and the query, line breaks included. A query of blanks
    // alone therefore becomes empty and is contained in any text, while the repository search
    // returns nothing for such a query.
    struct Case {
        const char* text;
        const char* query;
        bool expected;
    } cases[] = {
        {"주간 회의록", "  주간회의 ", true}, {"주간회의록", "주간 회 의", true}, {"ABC def", "abcDEF", true},
        {"abc", "   ", true},                 {"abc", "abd", false},          {"요약\n정리", "요약정리", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(containsIgnoringWhitespace(QString::fromUtf8(c.text), QString::fromUtf8(c.query)), c.expected)
            << c.text << " / " << c.query;
    EXPECT_EQ(noteSearchLikePattern(QStringLiteral("a%b_c\\")), QStringLiteral("%a\\%b\\_c\\\\%"));
}

TEST(NoteSearchKeyOf, SameAsTheComparisonKey)
{
    // The two functions must agree on inputs where separate implementations could drift apart:
    // non-breaking and ideographic spaces, a dotted capital I, full-width letters, lone jamo, and
    // an emoji that takes two QChars.
    for (const char* text : {"", "  ", "ABC def", "주간 회의록 Q3", "a_b%c\\ ~!", "tab\there", "줄\n바꿈", "한\u00a0칸",
                             "전각\u3000공백", "İstanbul ÉCOLE", "ＡＢＣ １２", "ㄱㄴ 가나", "\U0001F600 웃음"}) {
        const QString t = QString::fromUtf8(text);
        EXPECT_EQ(noteSearchKeyOf(t), normalizeKey(t)) << text;
    }
}

class NoteSearchTest : public RepoFixture {
protected:
    QString note(const QString& title, qint64 start = 1'000'000)
    {
        // newMeeting takes the start first, so the arguments change places here.
        return newMeeting(start, title);
    }
    std::vector<NoteSearchHit> search(const char* q) { return wait(repo.search(QString::fromUtf8(q))); }
};

TEST_F(NoteSearchTest, BlankQueryReadsNothing)
{
    // With a note stored, an empty result comes from the blank query and not from an empty table.
    note(QStringLiteral("무엇이든"));
    EXPECT_TRUE(search("").empty());
    EXPECT_TRUE(search(" \t\n ").empty());
}

TEST_F(NoteSearchTest, BlanksInQueryAndTextAreIgnored)
{
    // This note is stored first but starts later (2000 against 1000), so it must lead the hits.
    const QString a = note(QStringLiteral("제목 없음"), 2000);
    addLine(a, AudioSource::mic, 700, 800, QStringLiteral("오늘은 예산회의 입니다"));
    const QString b = note(QStringLiteral("예산\n회의 정리"), 1000);
    auto hits = search("  예산  회의 ");
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0].meeting.id(), a);
    EXPECT_EQ(hits[0].label, QStringLiteral("음성 기록"));
    // The hit carries the start of the line, 700, and not its end, 800.
    EXPECT_EQ(hits[0].timeMs, 700);
    EXPECT_EQ(hits[1].meeting.id(), b);
    EXPECT_EQ(hits[1].label, QStringLiteral("제목"));
    // The line break is ignored for matching but kept in the snippet.
    EXPECT_EQ(hits[1].snippet, QStringLiteral("예산\n회의 정리"));
    EXPECT_FALSE(hits[1].timeMs);
}

TEST_F(NoteSearchTest, PercentAndUnderscoreAreLiteral)
{
    // Each title is paired with a decoy that would match if the special character lost its literal
    // meaning: 50% would find 500, e_n would find "exn", and an unescaped backslash would turn :\d
    // into :d. Comparing whole id lists shows the decoy is absent.
    const QString pct = note(QStringLiteral("달성률 50%"));
    note(QStringLiteral("달성률 500"));
    const QString us = note(QStringLiteral("file_name"));
    note(QStringLiteral("filexname"));
    const QString bs = note(QStringLiteral("C:\\dir"));
    note(QStringLiteral("C:dir"));
    auto one = [&](const char* q) {
        QStringList ids;
        for (const auto& h : search(q))
            ids << h.meeting.id();
        return ids;
    };
    EXPECT_EQ(one("50%"), QStringList{pct});
    EXPECT_EQ(one("e_n"), QStringList{us});
    EXPECT_EQ(one(":\\d"), QStringList{bs});
}

TEST_F(NoteSearchTest, AutomaticTitleFoundByPartOfDay)
{
    const QDateTime start(QDate(2025, 3, 5), QTime(14, 5));
    const QString title = defaultMeetingTitle(start);
    const QString id = note(title, start.toMSecsSinceEpoch());
    // A second automatic title, from 09:00, must stay out of the results for 오후.
    const QDateTime morning(QDate(2025, 3, 6), QTime(9, 0));
    note(defaultMeetingTitle(morning), morning.toMSecsSinceEpoch());
    auto hits = search("오후");
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].meeting.id(), id);
    EXPECT_EQ(hits[0].label, QStringLiteral("제목"));
    EXPECT_EQ(hits[0].snippet, QStringLiteral("오후 회의"));
}

TEST_F(NoteSearchTest, FiveMatchingLines)
{
    const QString id = note(QStringLiteral("x"));
    addLine(id, AudioSource::mic, 100, 200, QStringLiteral("아무 말"));
    // Lines are added in reverse time order: i = 0 starts at 5000 and i = 4 at 1000. Picking the
    // first inserted line would give "일정 0" instead of "일정 4".
    for (int i = 0; i < 5; ++i)
        addLine(id, AudioSource::mic, 1000 * (5 - i), 1000 * (5 - i) + 10, QStringLiteral("일정 ") + QString::number(i));
    auto hits = search("일정");
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].label, QStringLiteral("음성 기록"));
    EXPECT_EQ(hits[0].snippet, QStringLiteral("일정 4"));  // the earliest by start
    EXPECT_EQ(hits[0].timeMs, 1000);
    EXPECT_EQ(hits[0].matchCount, 5);
}

// Each field alone, with the label it gives.
TEST_F(NoteSearchTest, LabelsByField)
{
    struct Case {
        const char* sql;  // writes the word "표식" somewhere for meeting ?
        const char* label;
        const char* snippet;
    } cases[] = {
        {"UPDATE meetings SET participants = '표식 씨' WHERE id = ?1", "참석자", "표식 씨"},
        {"UPDATE meetings SET memo = '메모 표식' WHERE id = ?1", "노트 메모", "메모 표식"},
        {"INSERT INTO meeting_summaries (meeting_id, brief, updated_at) VALUES (?1, '브리프 표식', 1)", "요약", "브리프 표식"},
        {"INSERT INTO meeting_summaries (meeting_id, notes, updated_at) VALUES (?1, '노트 표식', 1)", "요약", "노트 표식"},
        {"INSERT INTO meeting_summaries (meeting_id, keywords, updated_at) VALUES (?1, '[\"표식\"]', 1)", "키워드", "[\"표식\"]"},
        {"INSERT INTO note_marks (id, meeting_id, kind, at_ms, content, created_at, updated_at) "
         "VALUES ('m', ?1, 'memo', 0, '마크 표식', 1, 1)", "메모", "마크 표식"},
        {"INSERT INTO action_items (id, meeting_id, task, position, created_at) VALUES ('a', ?1, '할일 표식', 0, 1)", "할 일",
         "할일 표식"},
        {"INSERT INTO meeting_speakers (meeting_id, speaker_key, display_name) VALUES (?1, 'S1', '표식')", "참석자", "표식"},
        {"INSERT INTO extra_summaries (id, meeting_id, title, body, content, created_at) "
         "VALUES ('e', ?1, 't', 'b', '템플릿 표식', 1)", "요약", "템플릿 표식"},
        {"INSERT INTO extra_summaries (id, meeting_id, title, body, created_at) VALUES ('e', ?1, '표식 제목', 'b', 1)", "노트",
         "그냥"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        // The title lacks the searched word, so the hit can only come from the column the case
        // writes. In the last case the match is in an extra summary's title, and the snippet falls
        // back to this meeting title.
        const QString id = note(QStringLiteral("그냥"));
        db.exec(QString::fromUtf8(c.sql), {id});
        auto hits = search("표식");
        ASSERT_EQ(hits.size(), 1u);
        EXPECT_EQ(hits[0].label, QString::fromUtf8(c.label));
        EXPECT_EQ(hits[0].snippet, QString::fromUtf8(c.snippet));
        EXPECT_FALSE(hits[0].timeMs);
        // The count covers matching transcript lines, and none of these cases has one.
        EXPECT_EQ(hits[0].matchCount, 0);
        // Clears the meetings, and their dependent rows by cascade, before the next case.
        // Otherwise earlier notes would also hit, and the id 'e', used by two cases, would
        // collide.
        wait(db->deleteWhere(db->meetings()));
    }
}

TEST_F(NoteSearchTest, TrashedNotesNeverHit)
{
    const QString id = note(QStringLiteral("비밀 계획"));
    wait(repo.trash(id));
    EXPECT_TRUE(search("비밀").empty());
}

TEST_F(NoteSearchTest, CapKeepsTheHundredNewest)
{
    wait(db->transaction([](SqlSession& s) {
        // The start equals i, so m129 is the newest. Keeping 100 of 130 leaves m129 down to m30.
        for (int i = 0; i < 130; ++i)
            s.execute(QStringLiteral("INSERT INTO meetings (id, title, started_at, sources) VALUES (?, ?, ?, 'mic')"),
                      {QStringLiteral("m%1").arg(i), QStringLiteral("공통 %1").arg(i), qint64(i)});
    }));
    // Automatic titles join the SQL hits and the whole list is cut again.
    const QDateTime late(QDate(2030, 1, 1), QTime(15, 0));
    // This note is newer than the others but does not contain 공통, so it must not take one of the
    // hundred places.
    note(defaultMeetingTitle(late), late.toMSecsSinceEpoch());
    auto hits = search("공통");
    ASSERT_EQ(hits.size(), 100u);
    EXPECT_EQ(hits.front().meeting.id(), QStringLiteral("m129"));
    EXPECT_EQ(hits.back().meeting.id(), QStringLiteral("m30"));

    // 오후 matches nothing stored; the automatic title is found and sorted in.
    auto afternoon = search("오후");
    ASSERT_EQ(afternoon.size(), 1u);
}

TEST_F(NoteSearchTest, CaseOfAsciiLettersIsIgnored)
{
    const QString id = note(QStringLiteral("Roadmap Review"));
    addLine(id, AudioSource::mic, 10, 20, QStringLiteral("the ROADMAP"));
    // Both the title and the line match, yet there is one hit and it is labelled from the
    // transcript: a matching line goes before the title.
    auto hits = search("roadMAP");
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].label, QStringLiteral("음성 기록"));
    EXPECT_EQ(hits[0].timeMs, 10);
}

}  // namespace
