// The pure rules of the note rows, cards, hits and menus.

#include "app/screens/notes/models/note_menu_state.h"
#include "app/screens/shared/models/note_rows.h"
#include "notes_fixture.h"

using namespace orv;
using namespace orv::test;

namespace {

// Checks the functions that turn a note, a summary or a search text into what a list, card or menu
// shows. The cases about notes store a meeting with chosen columns and read it back, so the
// functions see a row as the database returns it. The summary and search cases pass texts in
// directly and need no fixture. Most cases sit in tables whose trace names the one that failed.
struct RowsTest : NotesFixture {
    MeetingRow row(const QString& status, const QString& origin, std::optional<QString> refine, qint64 lengthMs)
    {
        NewMeetingOptions o;
        o.status = status;
        o.origin = origin;
        const QString id = newMeeting(1'700'000'000'000, QStringLiteral("제목"), o);
        // A negative length skips this write, while 0 stores an end equal to the start. The cases
        // use both, as an ended note without a length must show no length either way.
        if (lengthMs >= 0)
            db.exec(QStringLiteral("UPDATE meetings SET ended_at = started_at + ? WHERE id = ?"), {lengthMs, id});
        // An absent value leaves the column as the meeting was created, so only the cases about
        // conversion touch it.
        if (refine)
            db.exec(QStringLiteral("UPDATE meetings SET refine_status = ? WHERE id = ?"), {*refine, id});
        return meetingRow(id);
    }
};

TEST_F(RowsTest, KindsBadgesAndStatusTexts)
{
    // The status comes before the origin and the conversion: a planned upload has the kind
    // "planned", and a recording whose conversion is marked failed still reads as recording.
    struct Case {
        const char* status;
        const char* origin;
        std::optional<QString> refine;
        qint64 lengthMs;
        const char* kind;
        QColor badge;
        // A row shows a clock and a card a rounded-down unit: 59,400 ms gives "00:59" and 59
        // seconds, 3,660,000 ms gives "1:01:00" and 61 minutes.
        const char* rowText;
        const char* cardText;
    } cases[] = {
        {"planned", "upload", std::nullopt, -1, "planned", QColor(0x1F, 0x92, 0x54), "녹음 전", "녹음 전"},
        {"recording", "upload", QStringLiteral("failed"), -1, "upload", QColor(0x4A, 0xA8, 0xF0), "녹음 중", "녹음 중"},
        {"paused", "live", std::nullopt, -1, "recorded", QColor(0xFF, 0x6F, 0x0F), "일시정지", "일시정지"},
        {"ended", "upload", QStringLiteral("queued"), 5000, "upload", QColor(0x4A, 0xA8, 0xF0), "변환 중", "변환 중"},
        {"ended", "upload", QStringLiteral("running"), 5000, "upload", QColor(0x4A, 0xA8, 0xF0), "변환 중", "변환 중"},
        // A failed conversion is named in a row, a card shows the length.
        {"ended", "upload", QStringLiteral("failed"), 59'400, "upload", QColor(0x4A, 0xA8, 0xF0), "변환 실패", "59초"},
        {"ended", "upload", QStringLiteral("failed"), 0, "upload", QColor(0x4A, 0xA8, 0xF0), "변환 실패", ""},
        {"ended", "live", std::nullopt, 59'400, "recorded", QColor(0xFF, 0x6F, 0x0F), "00:59", "59초"},
        {"ended", "live", std::nullopt, 61 * 60'000, "recorded", QColor(0xFF, 0x6F, 0x0F), "1:01:00", "61분"},
        {"ended", "live", std::nullopt, 0, "recorded", QColor(0xFF, 0x6F, 0x0F), "", ""},
        {"ended", "live", std::nullopt, -1, "recorded", QColor(0xFF, 0x6F, 0x0F), "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.status) + " " + c.origin + " " + c.rowText);
        const MeetingRow m = row(QString::fromUtf8(c.status), QString::fromUtf8(c.origin), c.refine, c.lengthMs);
        const NoteKind kind = noteKind(m);
        EXPECT_EQ(noteKindName(kind), QString::fromUtf8(c.kind));
        EXPECT_EQ(noteBadgeColor(kind), c.badge);
        EXPECT_EQ(noteBadgeColor(kind).alpha(), 255);
        EXPECT_EQ(rowStatusText(m), QString::fromUtf8(c.rowText));
        EXPECT_EQ(cardStatusText(m), QString::fromUtf8(c.cardText));
    }
    // The row's subtitle: the relative date, then the status when there is one.
    const MeetingRow failed = row(QStringLiteral("ended"), QStringLiteral("upload"), QStringLiteral("failed"), 0);
    // The current time is taken from the note's own start, one minute later, so the date reads as
    // today whenever the test runs.
    const QDateTime now = localTime(failed.startedAt()).addSecs(60);
    EXPECT_TRUE(noteStatusLine(failed, now).endsWith(QStringLiteral(" · 변환 실패"))) << noteStatusLine(failed, now).toStdString();
    EXPECT_TRUE(noteStatusLine(failed, now).startsWith(QStringLiteral("오늘 ")));
    // An ended live note of length 0 has an empty status text, so the line must stop after the
    // date with no separator left hanging.
    const MeetingRow bare = row(QStringLiteral("ended"), QStringLiteral("live"), std::nullopt, 0);
    EXPECT_FALSE(noteStatusLine(bare, now).contains(QStringLiteral(" · ")));
}

TEST(SummaryBullets, KeepsBulletTextsWithoutTimeStamps)
{
    // An absent summary and one of only white space both give an empty list. In the others a line
    // counts only if white space follows its bullet sign, so "-붙은 글" is dropped while "• 떨어진 글"
    // stays.
    struct Case {
        const char* name;
        std::optional<QString> summary;
        QStringList expected;
    } cases[] = {
        {"absent", std::nullopt, {}},
        {"blank", QStringLiteral("  \n "), {}},
        {"stamps and skipped lines",
         QStringLiteral("- 예산 확정 [12:30]\n* 일정 (01:02:03 ~ 01:05:00) 조정\n그냥 문장\n•    \n"),
         {QStringLiteral("예산 확정"), QStringLiteral("일정 조정")}},
        {"no blank after the sign", QStringLiteral("-붙은 글\n• 떨어진 글"), {QStringLiteral("떨어진 글")}},
        {"ranges with commas and dashes", QStringLiteral("- 검토 (0:10, 1:20 - 2:30) 끝"), {QStringLiteral("검토 끝")}},
        // Full-width digits and colons make the same stamps as ASCII ones.
        {"full-width digits", QStringLiteral("- 결정 [１２:３０]\n- 확인 [12:30]"),
         {QStringLiteral("결정"), QStringLiteral("확인")}},
        {"full-width colon and range", QStringLiteral("- 일정 (０１：０２：０３ ~ ０１：０５：００) 조정\n- 예산 [12：30] 확정"),
         {QStringLiteral("일정 조정"), QStringLiteral("예산 확정")}},
        // Full-width brackets and a stamp without minutes stay in the text.
        {"not a stamp", QStringLiteral("- 결정 ［１２:３０］\n- 확인 [１２] 끝\n- 시각 [１２:３]"),
         {QStringLiteral("결정 ［１２:３０］"), QStringLiteral("확인 [１２] 끝"), QStringLiteral("시각 [１２:３]")}},
        {"only a stamp", QStringLiteral("- [00:05]\n- 남는 줄"), {QStringLiteral("남는 줄")}},
        {"at most six",
         QStringLiteral("- 1\n- 2\n- 3\n- 4\n- 5\n- 6\n- 7\n- 8\n- 9\n- 10"),
         {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("4"), QStringLiteral("5"),
          QStringLiteral("6")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removing a stamp must not leave a double blank: "일정 (01:02:03 ~ 01:05:00) 조정" becomes
        // "일정 조정". A bullet holding nothing but a stamp gives no line at all.
        EXPECT_EQ(summaryBulletLines(c.summary), c.expected);
    }
}

TEST(SearchSnippet, WindowAroundALateMatchElseTheHead)
{
    // Forty characters put the match at index 40, past the 30 that still count as early. The tail
    // of 200 is longer than the window of 120, so a cut is certain.
    const QString filler = QString(40, u'가');
    const QString longTail = QString(200, u'나');
    struct Case {
        const char* name;
        QString text;
        QString query;
        QString expected;
    } cases[] = {
        {"short text whole", QStringLiteral("  예산을   확정했다\n다음  "), QStringLiteral("확정"), QStringLiteral("예산을 확정했다 다음")},
        {"early match in a long line", QStringLiteral("예산 ") + longTail, QStringLiteral("예산"),
         (QStringLiteral("예산 ") + longTail).left(120) + QStringLiteral(" …")},
        {"late match in a long line", filler + QStringLiteral("예산") + longTail, QStringLiteral("예산"),
         QStringLiteral("… ") + (filler + QStringLiteral("예산") + longTail).mid(10, 120) + QStringLiteral(" …")},
        {"late match near the end", filler + QStringLiteral("예산 끝"), QStringLiteral("예산"),
         QStringLiteral("… ") + (filler + QStringLiteral("예산 끝")).mid(10)},
        {"match at 30 counts as early", QString(30, u'가') + QStringLiteral("예산"), QStringLiteral("예산"),
         QString(30, u'가') + QStringLiteral("예산")},
        {"no match long", longTail, QStringLiteral("없음"), longTail.left(120) + QStringLiteral(" …")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A late match starts the window 30 characters before it: found at 40, the window begins
        // at 10 and, in the text of 242, ends at 130 with an ellipsis on both sides. In the text
        // of 44 characters it reaches the end, so only the leading ellipsis appears. Runs of white
        // space are folded to one blank.
        EXPECT_EQ(searchSnippet(c.text, c.query), c.expected);
    }
}

TEST(FindMatches, IgnoresWhiteSpaceAndCase)
{
    using Ranges = QVector<QPair<int, int>>;
    // Each pair is a start and an end just past the match, counted in the original text with its
    // blanks. "Budget Plan" covers 0 to 11, the blank at 11 belongs to neither, and "budgetplan"
    // covers 12 to 22.
    EXPECT_EQ(findMatches(QStringLiteral("Budget Plan budgetplan"), QStringLiteral("budget plan")), (Ranges{{0, 11}, {12, 22}}));
    EXPECT_EQ(findMatches(QStringLiteral("예 산 확정"), QStringLiteral("예산")), (Ranges{{0, 3}}));
    // Once blanks are ignored nothing is left of this query, and it must find nothing rather than
    // match at every position.
    EXPECT_TRUE(findMatches(QStringLiteral("abc"), QStringLiteral("   ")).isEmpty());
    const QString html = highlightedSnippet(QStringLiteral("a<b 예산"), QStringLiteral("예산"), QColor(0xFF, 0xE3, 0x8A));
    // The text around and inside the match ends up in rich text, so "<" has to be escaped or it
    // would be read as markup.
    EXPECT_EQ(html, QStringLiteral("a&lt;b <span style=\"background-color:#ffe38a\">예산</span>"));
    // A single hit shows the place alone; the count is added for several.
    EXPECT_EQ(hitWhereText(QStringLiteral("음성 기록"), 1), QStringLiteral("음성 기록"));
    EXPECT_EQ(hitWhereText(QStringLiteral("음성 기록"), 3), QStringLiteral("음성 기록 3곳"));
}

TEST_F(RowsTest, NoteMenuListsByStatus)
{
    auto labels = [](const QVector<NoteMenuItem>& items) {
        QStringList out;
        for (const auto& i : items)
            out << (i.separatorBefore ? QStringLiteral("— ") : QString()) + i.label;
        return out;
    };
    // The trailing underscore is needed because short is a keyword. A note not yet ended offers no
    // sharing, downloads or memory entry.
    const QStringList short_ = {QStringLiteral("이름 바꾸기"), QStringLiteral("폴더 이동"), QStringLiteral("회의 자료"),
                                QStringLiteral("— 휴지통으로 이동")};
    EXPECT_EQ(labels(fullNoteMenu(row(QStringLiteral("planned"), QStringLiteral("live"), {}, -1), false)), short_);
    EXPECT_EQ(labels(fullNoteMenu(row(QStringLiteral("recording"), QStringLiteral("live"), {}, -1), false)), short_);
    const MeetingRow ended = row(QStringLiteral("ended"), QStringLiteral("live"), {}, 1000);
    EXPECT_EQ(labels(fullNoteMenu(ended, false)),
              (QStringList{QStringLiteral("이름 바꾸기"), QStringLiteral("폴더 이동"), QStringLiteral("회의 자료"),
                           QStringLiteral("AI 용어 교정"), QStringLiteral("회의 기억에서 빼기"),
                           QStringLiteral("— 공유 (노트 파일)"), QStringLiteral("음성 기록 내려받기"),
                           QStringLiteral("요약·메모 내려받기"), QStringLiteral("음성 파일 내려받기"),
                           QStringLiteral("— 휴지통으로 이동")}));
    // Index 2 holds for the list of noteMenuItems only; in the full menu the memory entry is at
    // index 4. The flag turns its label from taking the note out of the memory to putting it back.
    EXPECT_EQ(noteMenuItems(ended, true)[2].label, QStringLiteral("회의 기억에 다시 넣기"));
    QStringList keys;
    for (const auto& i : fullNoteMenu(ended, false))
        keys << i.key;
    // No sync key appears here: the pure list does not contain them, and the full order with them
    // is checked through NoteMenuState.
    EXPECT_EQ(keys, (QStringList{"note-rename", "note-move", "note-briefing", "note-correct", "note-memory", "note-share",
                                 "note-dl-transcript", "note-dl-summary", "note-dl-audio", "note-trash"}));
}

}  // namespace
