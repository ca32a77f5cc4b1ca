/*
 * Checks the text and JSON forms a note takes on its way to the cloud and back. The first tests
 * feed literals to the conversion functions: action items as checkbox lines, brief and notes as
 * one headed text, speaker keys as numbers, clock texts and keyword lists. The fixture tests then
 * insert rows into a temporary database, build the payload from them, and one of them hands the
 * result to parseCloudNote in the shape the backend returns. A note that is not ready yields no
 * payload, and a malformed cloud note throws CloudNoteMalformed.
 */
#include "app/sync/note_sync_payload.h"
#include "app/notes/action_items.h"
#include "../database/db_test_support.h"

#include <QJsonDocument>

using namespace orv;
using namespace orv::test;

namespace {

// The parts of an action item that its text line can carry. Id, meeting, position and creation
// time are missing because the parser assigns them itself.
struct Item {
    bool done;
    QString task, owner, due, type;
    std::optional<qint64> timeMs;
};

// Builds a row whose fixed meeting m1 and creation time 100 differ from the m9 and 0 expected
// after parsing. A round trip therefore shows that those values come from the parser and not from
// the line.
ActionItemRow rowOf(const Item& i, int n)
{
    return ActionItemRow(QStringLiteral("a%1").arg(n), QStringLiteral("m1"), i.task, i.owner, i.due, i.type, false,
                         i.timeMs, i.done, n, 100);
}

TEST(NoteSyncPayload, ActionItemLinesRoundTrip)
{
    // The mix covers an item with every detail, items with none, times below and above an hour, a
    // due date without an owner, and a task that contains the same dash that separates the
    // details.
    const std::vector<Item> items{
        {true, "표 갱신", "김민지", "금요일", "request", 75'000},
        {false, "할 일", "", "", "other", std::nullopt},
        {false, "초안 검토", "", "", "proposal", std::nullopt},
        {true, "긴 회의", "", "", "assignment", 3'723'000},
        {false, "A — B 비교", "박", "", "offer", std::nullopt},
        {false, "마감", "", "다음 주", "other", 5'000},
    };
    QStringList lines;
    for (size_t n = 0; n < items.size(); ++n)
        lines << actionItemMarkdownLine(rowOf(items[n], int(n)));
    // 75,000 ms is 75 seconds, hence [01:15]. The type request is written as a Korean word; the
    // type other is not written at all, and the parser falls back to it when no type is found.
    EXPECT_EQ(lines[0], QStringLiteral("- [x] 표 갱신 — 담당: 김민지 · 기한: 금요일 · 요청 · [01:15]"));

    const auto parsed = parseActionItemLines(lines.join(QLatin1Char('\n')), QStringLiteral("m9"));
    // Fatal on purpose, because the loop below indexes parsed by the number of items.
    ASSERT_EQ(parsed.size(), items.size());
    for (size_t n = 0; n < items.size(); ++n) {
        SCOPED_TRACE(lines[n].toStdString());
        const auto& p = parsed[n];
        EXPECT_EQ(p.done(), items[n].done);
        // The fifth line has two separators, one inside the task "A — B 비교" and one before the
        // owner. Splitting at the first would leave just "A" here.
        EXPECT_EQ(p.task(), items[n].task);
        EXPECT_EQ(p.owner(), items[n].owner);
        EXPECT_EQ(p.due(), items[n].due);
        EXPECT_EQ(p.type(), items[n].type);
        EXPECT_EQ(p.timeMs(), items[n].timeMs);
        // Nothing in the line says confirmed; every parsed item gets true.
        EXPECT_TRUE(p.confirmed());
        // Ids are the meeting id plus a zero-based index, m9-0 to m9-5, so parsing the same text
        // again gives the same ids.
        EXPECT_EQ(p.id(), QStringLiteral("m9-%1").arg(n));
        EXPECT_EQ(p.meetingId(), QStringLiteral("m9"));
        EXPECT_EQ(p.position(), qint64(n));
        EXPECT_EQ(p.createdAt(), 0);
    }
}

// An item needs a checkbox and a task that is not blank. Details leave the task only if the whole
// tail is understood, so unknown text is kept instead of lost.
TEST(NoteSyncPayload, ActionItemLinesThatAreNotItemsOrHaveUnknownPieces)
{
    // Accepts indentation, a star as bullet, a capital X, trailing blanks and CRLF. The opening
    // prose and the empty checkbox give no item.
    const QString text = QStringLiteral("머리말\n  * [X]   대문자 완료  \n- [ ]   \n- [x] 보고 — 담당: 이 · 어딘가\n"
                                        "- [ ] 시각 — [1:02:03]\n- [ ] 잘못된 시각 — [123:00]\r\n");
    const auto parsed = parseActionItemLines(text, QStringLiteral("m"));
    ASSERT_EQ(parsed.size(), 4u);
    EXPECT_EQ(parsed[0].task(), QStringLiteral("대문자 완료"));
    EXPECT_TRUE(parsed[0].done());
    // The piece "어딘가" is no known detail, so the entire tail stays in the task, even "담당: 이",
    // which would give an owner by itself.
    EXPECT_EQ(parsed[1].task(), QStringLiteral("보고 — 담당: 이 · 어딘가"));
    EXPECT_EQ(parsed[1].owner(), QString());
    EXPECT_EQ(parsed[1].type(), QStringLiteral("other"));
    // [1:02:03] is 3600 + 120 + 3 seconds, or 3,723,000 ms.
    EXPECT_EQ(parsed[2].timeMs(), 3'723'000);
    EXPECT_EQ(parsed[2].task(), QStringLiteral("시각"));
    // 123:00 does not count as a clock, so the text stays in the task and no time is set. The
    // carriage return at the end is gone.
    EXPECT_EQ(parsed[3].task(), QStringLiteral("잘못된 시각 — [123:00]"));
    EXPECT_FALSE(parsed[3].timeMs());
    // The index counts items kept, not lines: this is the sixth line of the text but the fourth
    // item.
    EXPECT_EQ(parsed[3].id(), QStringLiteral("m-3"));
}

// Composes brief and notes into one text, then splits that text again. A blank part counts as an
// absent one, and its heading is left out.
TEST(NoteSyncPayload, SummaryTextComposesAndSplits)
{
    struct Case {
        std::optional<QString> brief, notes;
        std::optional<QString> text;
    };
    const std::vector<Case> cases{
        {std::nullopt, QStringLiteral(" 노트만 "), QStringLiteral("## 회의 노트\n\n노트만")},
        {QStringLiteral("짧게"), QStringLiteral("길게\n\n- 점"), QStringLiteral("## 요약\n\n짧게\n\n## 회의 노트\n\n길게\n\n- 점")},
        {QStringLiteral("요약만"), QStringLiteral("  "), QStringLiteral("## 요약\n\n요약만")},
        {QStringLiteral(" "), std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto text = composeSummaryText(c.brief, c.notes);
        EXPECT_EQ(text, c.text);
        // With both parts blank or absent there is no text at all, so there is nothing to split.
        if (!text)
            continue;
        const auto [brief, notes] = splitSummaryText(*text);
        // Composing trims each part, so the input must be trimmed before it is compared: " 노트만 "
        // comes back as "노트만" and "  " as no value.
        auto trimmedOrNone = [](const std::optional<QString>& v) -> std::optional<QString> {
            if (!v || v->trimmed().isEmpty())
                return std::nullopt;
            return v->trimmed();
        };
        EXPECT_EQ(brief, trimmedOrNone(c.brief));
        EXPECT_EQ(notes, trimmedOrNone(c.notes));
    }
    auto split = [](const char* t) { return splitSummaryText(QString::fromUtf8(t)); };
    // Text ahead of the first known heading is not dropped: it goes in front of the notes with a
    // blank line between. Extra blanks around a heading are tolerated, and CRLF becomes LF.
    EXPECT_EQ(split("소개 문단\r\n\r\n##  요약 \r\n\r\n짧게\r\n## 회의 노트\n본문"),
              std::make_pair(std::optional<QString>("짧게"), std::optional<QString>("소개 문단\n\n본문")));
    // Without a known heading the whole text becomes notes, including the heading it does not
    // know.
    EXPECT_EQ(split("제목 없는 글\n## 다른 것"), std::make_pair(std::optional<QString>(), std::optional<QString>("제목 없는 글\n## 다른 것")));
    // When a heading occurs twice the later section wins, and a section with no body gives no
    // value.
    EXPECT_EQ(split("## 요약\n\n처음\n## 요약\n\n나중\n## 회의 노트\n"),
              std::make_pair(std::optional<QString>("나중"), std::optional<QString>()));
    EXPECT_EQ(split("머리\n## 요약\n짧게"), std::make_pair(std::optional<QString>("짧게"), std::optional<QString>("머리")));
    EXPECT_EQ(split("  "), std::make_pair(std::optional<QString>(), std::optional<QString>()));
}

TEST(NoteSyncPayload, SpeakerNumbersClockAndKeywords)
{
    // Keys of the form S plus a number keep that number, and a repeated key has one entry. Other
    // keys take the lowest free number: with 2 and 5 in use, "A" gets 1.
    auto numbers = speakerNumbers({"S2", "A", "S2", "S5"});
    EXPECT_EQ(numbers.value("S2"), 2);
    EXPECT_EQ(numbers.value("A"), 1);
    EXPECT_EQ(numbers.value("S5"), 5);
    numbers = speakerNumbers({"X", "Y"});
    EXPECT_EQ(numbers.value("X"), 1);
    EXPECT_EQ(numbers.value("Y"), 2);
    // S01 and S1 both read as 1 and share it. S0 keeps no number of its own, since 0 stands for no
    // speaker in the payload, and gets 2. With 1, 2 and 3 in use, Z gets 4.
    numbers = speakerNumbers({"S01", "S1", "S0", "S3", "Z"});
    EXPECT_EQ(numbers.value("S01"), 1);
    EXPECT_EQ(numbers.value("S1"), 1);
    EXPECT_EQ(numbers.value("S0"), 2);
    EXPECT_EQ(numbers.value("Z"), 4);
    // Numbers below 1 fall back to S1. Segments with speaker 0 must end up without a speaker, so
    // that case has to be settled before this function is called.
    EXPECT_EQ(speakerKeyFor(0), QStringLiteral("S1"));
    EXPECT_EQ(speakerKeyFor(-3), QStringLiteral("S1"));
    EXPECT_EQ(speakerKeyFor(7), QStringLiteral("S7"));

    // Two fields are minutes and seconds: 3 × 60 + 12 = 192 seconds.
    EXPECT_EQ(parseClockText("03:12"), 192'000);
    EXPECT_EQ(parseClockText("1:02:03"), 3'723'000);
    // A field that is empty or not a number makes the whole text invalid. The result is no value,
    // which differs from a time of zero.
    EXPECT_FALSE(parseClockText("1:x"));
    EXPECT_FALSE(parseClockText("1::2"));

    // Blank entries and entries that are not strings are dropped, and the rest are trimmed. Input
    // that is not a JSON array gives an empty list and does not throw.
    EXPECT_EQ(parseKeywordList(R"([" ", 3, " 예산 ", "일정"])"), (QStringList{"예산", "일정"}));
    EXPECT_TRUE(parseKeywordList("{\"a\": 1}").isEmpty());
    EXPECT_TRUE(parseKeywordList("not json").isEmpty());
    EXPECT_TRUE(parseKeywordList("").isEmpty());
}

// Segments are read leniently, with single bad entries dropped. Extras and summaries are strict:
// one bad entry fails the whole note.
TEST(NoteSyncPayload, IncomingListsAndEnd)
{
    const auto doc = QJsonDocument::fromJson(R"({
      "segments": [
        {"idx": 2, "start_ms": 20, "end_ms": 30, "text": "둘", "speaker": 3},
        {"start_ms": 0, "end_ms": 1, "text": "idx 없음"},
        {"idx": 1.7, "start_ms": 0, "end_ms": 10.9, "text": null},
        {"idx": 3, "start_ms": 0, "end_ms": 1, "text": 5}
      ],
      "summaries": [{"kind": "action_items", "content": "- [x] 일"}, {"kind": "summary"}],
      "extras": [{"id": "e2", "note_id": "n", "created_at": 9, "content": "나중"},
                 {"id": "e1", "note_id": "n", "title": "제목", "status": "done", "error": null, "created_at": 2}]
    })").object();
    const auto content = parseCloudNote(QStringLiteral("local"), doc["segments"].toArray(), doc["summaries"].toArray(),
                                        doc["extras"].toArray());
    // Two of the four remain: the entry without idx and the one whose text is a number are
    // dropped.
    ASSERT_EQ(content.segments.size(), 2u);
    // The segment id is idx cut to a whole number, 1.7 to 1, and segments are ordered by it, so
    // this one comes before idx 2. Times are cut the same way, 10.9 to 10.
    EXPECT_EQ(content.segments[0].id(), 1);
    EXPECT_EQ(content.segments[0].endMs(), 10);
    EXPECT_EQ(content.segments[0].content(), QString());
    // A missing speaker gives S1, unlike an explicit 0, which means no speaker.
    EXPECT_EQ(content.segments[0].speaker(), QStringLiteral("S1"));
    EXPECT_EQ(content.segments[0].meetingId(), QStringLiteral("local"));
    EXPECT_EQ(content.segments[1].speaker(), QStringLiteral("S3"));
    // A summary entry that lacks content is passed over without an error, whereas content of the
    // wrong type throws further down.
    EXPECT_FALSE(content.brief);
    EXPECT_FALSE(content.notes);
    ASSERT_EQ(content.actionItems.size(), 1u);
    EXPECT_EQ(content.actionItems[0].meetingId(), QStringLiteral("local"));
    EXPECT_TRUE(content.keywords.isEmpty());
    ASSERT_EQ(content.extras.size(), 2u);
    // Extras are ordered by created_at, 2 before 9, not by their place in the list.
    EXPECT_EQ(content.extras[0].id(), QStringLiteral("e1"));
    EXPECT_EQ(content.extras[0].status(), QStringLiteral("done"));
    // A missing status reads as queued and a missing title as an empty string.
    EXPECT_EQ(content.extras[1].status(), QStringLiteral("queued"));
    EXPECT_EQ(content.extras[1].title(), QString());

    const auto bad = QJsonDocument::fromJson(R"([{"note_id": "n"}])").array();
    EXPECT_THROW(parseCloudNote("x", {}, {}, bad), CloudNoteMalformed);
    const auto badTitle = QJsonDocument::fromJson(R"([{"id": "e", "note_id": "n", "title": 4}])").array();
    EXPECT_THROW(parseCloudNote("x", {}, {}, badTitle), CloudNoteMalformed);
    // A summary entry of another shape fails the note; only unknown kinds are passed over.
    for (const char* summaries : {R"([{"kind": "summary", "content": 5}])", R"([{"kind": 1, "content": "x"}])",
                                  R"(["요약"])"})
        EXPECT_THROW(parseCloudNote("x", {}, QJsonDocument::fromJson(summaries).array(), {}), CloudNoteMalformed)
            << summaries;
    EXPECT_NO_THROW(parseCloudNote("x", {}, QJsonDocument::fromJson(R"([{"kind": "later", "content": "x"}])").array(), {}));

    // With no end given, it is computed as start plus duration: 1000 + 60000 = 61000. Without a
    // duration there is no end.
    EXPECT_EQ(cloudNoteEnd(QJsonObject{{"ended_at", QJsonValue::Null}, {"started_at", 1000}, {"duration_ms", 60000}}),
              61'000);
    EXPECT_FALSE(cloudNoteEnd(QJsonObject{{"ended_at", QJsonValue::Null}, {"started_at", 1000}}));
    // A given end wins, though start plus duration would be 60001.
    EXPECT_EQ(cloudNoteEnd(QJsonObject{{"ended_at", 5}, {"started_at", 1}, {"duration_ms", 60000}}), 5);
}

// GoogleTest creates a new fixture object for each test, so each one starts with its own database.
class NotePayloadDbTest : public ::testing::Test {
protected:
    TempDb db;

    // Fills every table the payload reads. Segments, action items and marks go in out of order, so
    // a payload in insertion order would fail the test.
    void fullNote()
    {
        db.exec("INSERT INTO note_folders (id, name, created_at) VALUES ('f1', '프로젝트', 1)");
        // The local columns status, sources, refine_status and sync_mode get real values, which
        // gives meaning to the check that they stay out of the payload. A note in the trash is
        // still built.
        db.exec("INSERT INTO meetings (id, title, started_at, ended_at, status, sources, origin, memo, participants, "
                "trashed_at, folder_id, refine_status, sync_mode) VALUES ('m1', '주간 회의', 1000, 61000, 'ended', "
                "'mic', 'live', '메모', '김, 이', 5000, 'f1', 'done', 'manual')");
        db.exec("INSERT INTO transcript_segments (meeting_id, source, start_ms, end_ms, content, created_at, speaker) "
                "VALUES ('m1', 'mic', 2000, 3000, '둘째', 1, 'A'), ('m1', 'mic', 0, 1000, '첫째', 1, 'S2'), "
                "('m1', 'system', 4000, 5000, '셋째', 1, NULL), ('m1', 'mic', 6000, 7000, '넷째', 1, 'S5')");
        // One name needs trimming and the one for "A" is blank, so "A" still has a number but no
        // entry in the speakers list.
        db.exec("INSERT INTO meeting_speakers (meeting_id, speaker_key, display_name) VALUES "
                "('m1', 'S2', ' 김민지 '), ('m1', 'A', '  '), ('m1', 'S5', '이준')");
        db.exec("INSERT INTO meeting_summaries (meeting_id, status, brief, notes, updated_at, keywords) VALUES "
                "('m1', 'done', '짧은 요약', '- 결정 사항', 1, '[\" \", 3, \" 예산 \", \"일정 \"]')");
        db.exec("INSERT INTO action_items (id, meeting_id, task, owner, due, type, time_ms, done, position, created_at) "
                "VALUES ('i2', 'm1', '둘째 일', '', '', 'other', NULL, 0, 1, 1), "
                "('i1', 'm1', '표 갱신', '김', '금요일', 'request', 75000, 1, 0, 1)");
        db.exec("INSERT INTO note_marks (id, meeting_id, kind, at_ms, end_ms, content, created_at, updated_at) VALUES "
                "('k1', 'm1', 'star', 1500, NULL, '', 10, 11), ('k2', 'm1', 'memo', 500, 900, '중요', 12, 13)");
        // One finished and one failed extra. The failed one is left out without holding back the
        // note.
        db.exec("INSERT INTO extra_summaries (id, meeting_id, title, body, content, status, created_at) VALUES "
                "('e1', 'm1', '양식', '본문', '결과', 'done', 20), ('e2', 'm1', '실패', 'b', '', 'error', 21)");
    }
    // Runs the asynchronous build to its end. No value means that the note is unknown or still
    // being worked on.
    std::optional<QJsonObject> build(const QString& id) { return wait(buildNotePayload(*db, id)); }
};

TEST_F(NotePayloadDbTest, EveryFieldGoesOutAndComesBack)
{
    fullNote();
    const auto payload = build(QStringLiteral("m1"));
    ASSERT_TRUE(payload);
    // An equal count together with the presence of each listed key shows that the payload has no
    // key outside the list.
    EXPECT_EQ(payload->size(), notePayloadKeys().size());
    for (const QString& key : notePayloadKeys())
        EXPECT_TRUE(payload->contains(key)) << key.toStdString();
    const QJsonObject& p = *payload;
    EXPECT_EQ(p["id"], "m1");
    EXPECT_EQ(p["title"], "주간 회의");
    EXPECT_EQ(p["started_at"].toInteger(), 1000);
    EXPECT_EQ(p["ended_at"].toInteger(), 61000);
    EXPECT_EQ(p["origin"], "live");
    EXPECT_EQ(p["memo"], "메모");
    EXPECT_EQ(p["participants"], "김, 이");
    EXPECT_EQ(p["trashed_at"].toInteger(), 5000);
    EXPECT_EQ(p["folder_id"], "f1");
    EXPECT_EQ(p["folder_name"], "프로젝트");
    for (const char* hidden : {"status", "sync_mode", "server_version", "refine_status", "remote_audio", "sources"})
        EXPECT_FALSE(p.contains(QString::fromUtf8(hidden))) << hidden;

    const QJsonArray segs = p["segments"].toArray();
    ASSERT_EQ(segs.size(), 4);
    // Comparing the whole object also proves that the audio source is not sent.
    EXPECT_EQ(segs[0].toObject(), (QJsonObject{{"start_ms", 0}, {"end_ms", 1000}, {"speaker", 2}, {"text", "첫째"}}));
    // S2 and S5 keep 2 and 5, which leaves 1 as the lowest free number.
    EXPECT_EQ(segs[1].toObject()["speaker"].toInt(), 1);  // "A"
    EXPECT_EQ(segs[2].toObject()["speaker"].toInt(), 0);  // none
    EXPECT_EQ(segs[3].toObject()["speaker"].toInt(), 5);
    const QJsonArray speakers = p["speakers"].toArray();
    ASSERT_EQ(speakers.size(), 2);
    EXPECT_EQ(speakers[0].toObject(), (QJsonObject{{"speaker", 2}, {"name", "김민지"}}));
    EXPECT_EQ(speakers[1].toObject(), (QJsonObject{{"speaker", 5}, {"name", "이준"}}));
    EXPECT_EQ(p["summary"], "## 요약\n\n짧은 요약\n\n## 회의 노트\n\n- 결정 사항");
    EXPECT_EQ(p["action_items"], "- [x] 표 갱신 — 담당: 김 · 기한: 금요일 · 요청 · [01:15]\n- [ ] 둘째 일");
    // Keywords travel as a string that holds JSON, not as an array, and are cleaned on the way
    // out: the blank and the 3 are gone.
    EXPECT_TRUE(p["keywords"].isString());
    EXPECT_EQ(p["keywords"], "[\"예산\",\"일정\"]");
    const QJsonArray marks = p["marks"].toArray();
    ASSERT_EQ(marks.size(), 2);
    // The mark at 500 ms comes before the one at 1500 ms, although it was inserted second.
    EXPECT_EQ(marks[0].toObject(), (QJsonObject{{"id", "k2"}, {"kind", "memo"}, {"at_ms", 500}, {"end_ms", 900},
                                                {"content", "중요"}, {"created_at", 12}, {"updated_at", 13}}));
    EXPECT_TRUE(marks[1].toObject()["end_ms"].isNull());
    const QJsonArray extras = p["extras"].toArray();
    ASSERT_EQ(extras.size(), 1);
    EXPECT_EQ(extras[0].toObject(), (QJsonObject{{"id", "e1"}, {"title", "양식"}, {"body", "본문"}, {"content", "결과"},
                                                 {"created_at", 20}}));

    // The backend hands the same note back with indexed segments and tagged summaries.
    QJsonArray cloudSegments;
    for (int i = 0; i < segs.size(); ++i) {
        QJsonObject s = segs[i].toObject();
        s["idx"] = segs.size() - i;  // reversed on purpose: the index orders them
        cloudSegments.append(s);
    }
    QJsonArray summaries{QJsonObject{{"kind", "keywords"}, {"content", p["keywords"]}},
                         QJsonObject{{"kind", "summary"}, {"content", p["summary"]}},
                         QJsonObject{{"kind", "action_items"}, {"content", p["action_items"]}}};
    QJsonArray cloudExtras;
    // Outgoing extras have neither note_id nor status, so the test adds both as the backend would.
    // Without the status they would be read as queued.
    for (const auto& e : extras) {
        QJsonObject o = e.toObject();
        o["note_id"] = "m1";
        o["status"] = "done";
        cloudExtras.append(o);
    }
    const auto back = parseCloudNote(QStringLiteral("m1"), cloudSegments, summaries, cloudExtras);
    ASSERT_EQ(back.segments.size(), 4u);
    // The segment sent first got idx 4 and the last got idx 1, so the list comes back reversed.
    EXPECT_EQ(back.segments[0].content(), QStringLiteral("넷째"));
    EXPECT_EQ(back.segments[0].speaker(), QStringLiteral("S5"));
    EXPECT_EQ(back.segments[3].content(), QStringLiteral("첫째"));
    EXPECT_EQ(back.segments[3].speaker(), QStringLiteral("S2"));
    // This segment had the key "A" and went out as number 1. The number holds no trace of the old
    // key, so the speaker is not compared here.
    EXPECT_EQ(back.segments[2].startMs(), 2000);
    EXPECT_EQ(back.segments[2].endMs(), 3000);
    EXPECT_EQ(back.brief, QStringLiteral("짧은 요약"));
    EXPECT_EQ(back.notes, QStringLiteral("- 결정 사항"));
    EXPECT_EQ(back.keywords, (QStringList{"예산", "일정"}));
    ASSERT_EQ(back.actionItems.size(), 2u);
    EXPECT_EQ(back.actionItems[0].task(), QStringLiteral("표 갱신"));
    EXPECT_EQ(back.actionItems[0].owner(), QStringLiteral("김"));
    EXPECT_EQ(back.actionItems[0].due(), QStringLiteral("금요일"));
    EXPECT_EQ(back.actionItems[0].type(), QStringLiteral("request"));
    // The clock text holds whole seconds, so a time such as 75,000 ms can come back exactly.
    EXPECT_EQ(back.actionItems[0].timeMs(), 75'000);
    EXPECT_TRUE(back.actionItems[0].done());
    EXPECT_EQ(back.actionItems[1].task(), QStringLiteral("둘째 일"));
    EXPECT_FALSE(back.actionItems[1].done());
    ASSERT_EQ(back.extras.size(), 1u);
    EXPECT_EQ(back.extras[0].content(), QStringLiteral("결과"));
    EXPECT_EQ(back.extras[0].createdAt(), 20);
}

// The second half changes one condition at a time and resets it before the next, so each state is
// shown to block the build by itself.
TEST_F(NotePayloadDbTest, EmptyPartsAreNullAndUnreadyNotesAreNotBuilt)
{
    EXPECT_FALSE(build(QStringLiteral("missing")));
    db.exec("INSERT INTO meetings (id, title, started_at, status, sources, folder_id) "
            "VALUES ('m2', 't', 1, 'ended', 'mic', NULL)");
    // A failed summary does not block the note, but its brief, notes and keywords are withheld
    // even though the row has them.
    db.exec("INSERT INTO meeting_summaries (meeting_id, status, brief, notes, updated_at, keywords) VALUES "
            "('m2', 'error', '요약', '노트', 1, '[\"a\"]')");
    auto p = build(QStringLiteral("m2"));
    ASSERT_TRUE(p);
    for (const char* key : {"ended_at", "memo", "trashed_at", "folder_id", "folder_name", "summary", "action_items",
                            "keywords"})
        EXPECT_TRUE((*p)[QString::fromUtf8(key)].isNull()) << key;
    EXPECT_TRUE((*p)["segments"].toArray().isEmpty());

    // A finished summary with blank text and an empty keyword list gives null for both, not an
    // empty string or "[]".
    db.exec("UPDATE meeting_summaries SET status = 'done', keywords = '[]', brief = ' ', notes = NULL");
    p = build(QStringLiteral("m2"));
    EXPECT_TRUE((*p)["summary"].isNull());
    EXPECT_TRUE((*p)["keywords"].isNull());

    db.exec("UPDATE meeting_summaries SET status = 'running'");
    EXPECT_FALSE(build(QStringLiteral("m2")));
    db.exec("UPDATE meeting_summaries SET status = 'done'");
    // A queued extra blocks the build, while a failed one, as in fullNote, is just left out.
    db.exec("INSERT INTO extra_summaries (id, meeting_id, title, body, status, created_at) VALUES ('e', 'm2', 't', 'b', 'queued', 1)");
    EXPECT_FALSE(build(QStringLiteral("m2")));
    db.exec("DELETE FROM extra_summaries");
    db.exec("UPDATE meetings SET refine_status = 'running'");
    EXPECT_FALSE(build(QStringLiteral("m2")));
    db.exec("UPDATE meetings SET refine_status = NULL, status = 'recording'");
    EXPECT_FALSE(build(QStringLiteral("m2")));
}

}  // namespace
