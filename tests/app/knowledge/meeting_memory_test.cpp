// Meeting memory over a real database: the meeting's indexed text, the sync of
// ended meetings into documents, the related-meeting scores with the semantic
// part from a scripted helper, and the terms taken from reference meetings.
#include "app/knowledge/memory/meeting_memory.h"

#include "app/database/app_database.h"
#include "app/database/meeting_repository.h"
#include "app/database/meeting_titles.h"
#include "app/database/settings_store.h"
#include "app/database/summary_repository.h"
#include "app/knowledge/documents/document_manager.h"
#include "app/knowledge/documents/document_store.h"
#include "app/knowledge/documents/document_text_extractor.h"
#include "tests/app/knowledge/scripted_helper.h"
#include "tests/support/run_task.h"
#include "tests/support/wait_until.h"

#include <QDateTime>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace orv::test {
namespace {

// The members build on one another, so their declaration order matters. Each object receives
// references or pointers to ones declared above it, and C++ destroys them in reverse, so the
// memory goes before the manager, store and database it uses. Only the helper is scripted; rows
// are written and read through the real repositories.
class MeetingMemoryTest : public ::testing::Test {
protected:
    // The default status creates a meeting that is already ended but has no end time, so its note
    // text shows no duration. Tests that need a length create it as "recording" and then call
    // end().
    QString meeting(const QString& title, const QDateTime& start, const QString& status = QStringLiteral("ended"),
                    const QString& participants = {})
    {
        NewMeetingOptions options;
        options.participants = participants;
        options.status = status;
        return runTask(meetings->createMeeting({AudioSource::mic}, start.toMSecsSinceEpoch(), title, options));
    }
    void end(const QString& id, const QDateTime& at)
    {
        runTask(meetings->setStatus(id, QStringLiteral("ended"), at.toMSecsSinceEpoch()));
    }
    // Only meetingMemory is set in the change set, so the other settings keep their stored values
    // through copyWith.
    void setMemory(bool on)
    {
        runTask(settings.update([on](const AppSettings& s) {
            AppSettings::Changes c;
            c.meetingMemory = on;
            return s.copyWith(c);
        }));
    }
    void speakers(const QString& id, const std::vector<std::pair<QString, QString>>& names)
    {
        runTask(db->run([id, names](SqlSession& s) {
            for (const auto& [key, name] : names)
                s.execute(QStringLiteral(
                              "INSERT INTO meeting_speakers(meeting_id, speaker_key, display_name) VALUES (?, ?, ?)"),
                          {id, key, name});
        }));
    }
    MeetingRow row(const QString& id) { return *runTask(meetings->getMeeting(id)); }
    // The join brings in modified_at, which holds the change hash, so comparing two snapshots also
    // shows a rewritten hash. A document without a processed_uris row would not appear here.
    std::vector<SqlRow> documentRows()
    {
        return runTask(db->query(QStringLiteral("SELECT d.*, p.modified_at FROM documents d JOIN processed_uris p "
                                                "ON p.document_id = d.id ORDER BY d.id")));
    }
    QString documentOf(const QString& meetingId)
    {
        const auto docs = runTask(store.meetingDocuments());
        return docs.contains(meetingId) ? docs.value(meetingId).id : QString();
    }
    // A meeting without a document gives an empty string. The id is checked first because byId
    // returns an optional that is dereferenced at once.
    QString contentOf(const QString& meetingId)
    {
        const QString id = documentOf(meetingId);
        return id.isEmpty() ? QString() : runTask(store.byId(id))->content().value_or(QString());
    }
    // The scheduled sync may leave work queued in the manager, so the helper also waits until
    // nothing is pending before a test looks at the store. A timeout in ASSERT_TRUE returns from
    // this helper only; the test itself carries on with a recorded failure.
    void sync()
    {
        runTask(memory.scheduleSync());
        ASSERT_TRUE(waitUntil([&] { return manager.pendingCount() == 0; }));
    }

    // Declared first so that it is removed last, after the database inside it has been destroyed.
    QTemporaryDir dir;
    std::shared_ptr<AppDatabase> db = std::make_shared<AppDatabase>(dir.path() + QStringLiteral("/app.db"));
    std::shared_ptr<MeetingRepository> meetings = std::make_shared<MeetingRepository>(*db);
    SummaryRepository summaries{*db};
    SettingsStore settings{*db};
    DocumentStore store{*db};
    ScriptedEngine helper;
    // The manager and the memory both read this flag through a lambda, so a test can take the
    // helper away midway by setting it to false.
    bool ready = true;
    DocumentTextExtractor extractor{nullptr};
    DocumentManager manager{&helper.engine(), [this] { return ready; }, &extractor, &store};
    QStringList log;
    MeetingMemory memory{*db, meetings, &store, &manager, &helper.engine(), [this] { return ready; }, {},
                         [this](const QString& line) { log << line; }};
    // Local time, a real Friday. The weekday and the 12-hour clock in the expected texts are
    // derived from it.
    const QDateTime friday{QDate(2025, 3, 7), QTime(14, 5)};
};

// The inputs carry stray spaces and blank entries on purpose: the expected text shows each block
// trimmed and the blank entries gone, headings included.
TEST_F(MeetingMemoryTest, TheNoteTextHasEveryBlockInOrder)
{
    const QString id = meeting(QStringLiteral("주간 회의"), friday, QStringLiteral("recording"),
                               QStringLiteral(" 오하린, 서도윤 "));
    end(id, friday.addSecs(45 * 60 + 30));  // 45.5 minutes: rounded away from zero
    runTask(meetings->saveMemoAndParticipants(id, QStringLiteral("  메모 한 줄 "), std::nullopt));
    runTask(meetings->saveBriefing(id, QStringLiteral(" 안건: 수율 "), {}));
    runTask(summaries.setStatus(id, QStringLiteral("done")));
    runTask(summaries.saveNotes(id, QStringLiteral(" 본문 노트 "), false, 1, 2));
    runTask(summaries.saveBrief(id, QStringLiteral("한 줄 요약")));
    runTask(summaries.saveKeywords(id, {QStringLiteral("수율"), QStringLiteral("HBM3E")}));
    const QString extra = runTask(summaries.createExtraSummary(id, QStringLiteral("본문"), QStringLiteral("결정 사항")));
    runTask(summaries.updateExtraSummary(extra, QStringLiteral("done"), std::nullopt, QStringLiteral(" 출시 연기 ")));
    // Done but blank: neither its title nor an empty block may appear in the expected text.
    const QString empty = runTask(summaries.createExtraSummary(id, QStringLiteral("본문"), QStringLiteral("빈 요약")));
    runTask(summaries.updateExtraSummary(empty, QStringLiteral("done"), std::nullopt, QStringLiteral("  ")));
    // The second item has no assignee and no due date, so its line must have no parentheses at
    // all, only the done mark set below.
    std::vector<ActionItemDraft> items{
        {QStringLiteral("보고서 작성"), QStringLiteral("오하린"), QStringLiteral("3월 10일"), ActionType::other, false, std::nullopt},
        {QStringLiteral("회의실 예약"), QString(), QString(), ActionType::other, false, std::nullopt}};
    runTask(summaries.replaceActionItems(id, items));
    runTask(summaries.setActionItemDone(runTask(summaries.actionItemsFor(id)).at(1).id(), true));
    runTask(meetings->addMark(id, QStringLiteral("memo"), 5000, QStringLiteral(" 중요한 점 ")));
    // A bookmark without text and a memo of spaces are both left out, so the memo block ends up
    // with the single line at 5000 ms.
    runTask(meetings->addMark(id, QStringLiteral("bookmark"), 9000));
    runTask(meetings->addMark(id, QStringLiteral("memo"), 9500, QStringLiteral("   ")));
    // Times are in milliseconds and the hour appears only when needed: 65000 gives [01:05], while
    // 3725000 is 3600 + 125 seconds and gives [1:02:05]. A line with a speaker key takes the
    // mapped name; one without falls back to the label of its audio source. The blank last line is
    // dropped.
    std::vector<SegmentDraft> lines{{AudioSource::mic, 0, 1000, QStringLiteral("시작하겠습니다."), QStringLiteral("S1")},
                                    {AudioSource::mic, 65000, 66000, QStringLiteral(" 네. "), std::nullopt},
                                    {AudioSource::system, 3725000, 3726000, QStringLiteral("한 시간 뒤"), std::nullopt},
                                    {AudioSource::mic, 70000, 71000, QStringLiteral("  "), std::nullopt}};
    runTask(meetings->replaceSegments(id, lines, {{QStringLiteral("S1"), QStringLiteral("한부장")}}));

    const QString expected = QStringLiteral(
        "회의: 주간 회의\n"
        "일시: 2025-03-07 (금) 오후 2:05, 46분\n"
        "참석자: 오하린, 서도윤\n"
        "화자: 한부장\n"
        "노트 메모: 메모 한 줄\n"
        "\n[회의 자료]\n안건: 수율\n"
        "\n[요약]\n한 줄 요약\n본문 노트\n"
        "\n[키워드] 수율, HBM3E\n"
        "\n[결정 사항]\n출시 연기\n"
        "\n[할 일]\n- 보고서 작성 (담당 오하린, 기한 3월 10일)\n- 회의실 예약 [완료]\n"
        "\n[메모]\n- [00:05] 중요한 점\n"
        "\n[음성 기록]\n[00:00] 한부장: 시작하겠습니다.\n[01:05] 마이크: 네.\n[1:02:05] 시스템 오디오: 한 시간 뒤");
    EXPECT_EQ(runTask(memory.noteText(row(id))), expected);
    EXPECT_EQ(meetingDocumentName(row(id)), QStringLiteral("주간 회의 · 3월 7일"));

    // Nothing but the meeting itself: exactly two lines.
    const QDateTime morning(QDate(2025, 3, 7), QTime(9, 30));
    // The title is in the form of a dated default one, so the note shows the display title instead
    // of the stored text. With no end time, the date line stops after the clock time.
    const QString bare = meeting(QStringLiteral("회의 2025-03-07 09:30"), morning, QStringLiteral("ended"));
    EXPECT_EQ(runTask(memory.noteText(row(bare))),
              QStringLiteral("회의: ") + displayMeetingTitle(QStringLiteral("회의 2025-03-07 09:30"), morning)
                  + QStringLiteral("\n일시: 2025-03-07 (금) 오전 9:30"));
    EXPECT_FALSE(displayMeetingTitle(QStringLiteral("회의 2025-03-07 09:30"), morning).contains(u"2025"));
    // An 11-second note is "11초", not "0분".
    const QString brief = meeting(QStringLiteral("짧은 회의"), morning, QStringLiteral("recording"));
    end(brief, morning.addSecs(11));
    EXPECT_EQ(runTask(memory.noteText(row(brief))), QStringLiteral("회의: 짧은 회의\n일시: 2025-03-07 (금) 오전 9:30, 11초"));
    // The two edges of the 12-hour clock: hour 0 is written as 12 in the morning and hour 12 as 12
    // in the afternoon, never as 0.
    EXPECT_EQ(meetingDateLabel(QDateTime(QDate(2025, 3, 9), QTime(0, 7))), QStringLiteral("2025-03-09 (일) 오전 12:07"));
    EXPECT_EQ(meetingDateLabel(QDateTime(QDate(2025, 3, 10), QTime(12, 0))), QStringLiteral("2025-03-10 (월) 오후 12:00"));

    // The briefing is cut after 2,000 code units.
    for (const int length : {2000, 2001}) {
        SCOPED_TRACE(length);
        // Exactly 2,000 units pass unchanged; 2,001 are cut to the first 2,000 and get an
        // ellipsis. Since the briefing is the last block here, endsWith sees the whole cut.
        runTask(meetings->saveBriefing(bare, QString(length, u'가'), {}));
        const QString text = runTask(memory.noteText(row(bare)));
        const QString block = QStringLiteral("\n\n[회의 자료]\n") + QString(2000, u'가');
        EXPECT_TRUE(text.endsWith(length == 2000 ? block : block + QStringLiteral("…")));
    }
}

// One meeting is followed through its states, each step relying on the one before: recording,
// ended, unchanged, summary queued, summary done, then removed and restored three times. The
// second meeting stays in recording to show that having text is not enough for a document.
TEST_F(MeetingMemoryTest, SyncKeepsEndedMeetingsAsDocumentsAndNothingElse)
{
    const QString a = meeting(QStringLiteral("주간 회의"), friday, QStringLiteral("recording"));
    runTask(meetings->addSegment(a, AudioSource::mic, 0, 1000, QStringLiteral("첫 줄")));
    const QString live = meeting(QStringLiteral("진행 중"), friday.addDays(1), QStringLiteral("recording"));
    runTask(meetings->addSegment(live, AudioSource::mic, 0, 1000, QStringLiteral("녹음 중")));
    sync();
    EXPECT_TRUE(documentOf(a).isEmpty());

    end(a, friday.addSecs(600));
    sync();
    const QString doc = documentOf(a);
    ASSERT_FALSE(doc.isEmpty());
    EXPECT_TRUE(documentOf(live).isEmpty());
    const auto stored = *runTask(store.byId(doc));
    EXPECT_EQ(stored.name(), QStringLiteral("주간 회의 · 3월 7일"));
    // The source URI is the link from a document back to its meeting, the prefix followed by the
    // meeting id.
    EXPECT_EQ(stored.sourceUri(), QStringLiteral("skmeeting:") + a);
    EXPECT_EQ(stored.sourceType(), QStringLiteral("meeting"));
    EXPECT_EQ(stored.status(), QStringLiteral("ready"));
    const QString text = runTask(memory.noteText(row(a)));
    EXPECT_EQ(stored.content(), text);
    // Despite the column's name, the size here is QString::size(), which counts UTF-16 units. For
    // Korean text that is smaller than the UTF-8 byte count.
    EXPECT_EQ(stored.sizeBytes(), text.size());
    // modifiedAt carries a hash of the note text, not a time. This is what lets the next sync tell
    // whether the meeting changed.
    EXPECT_EQ(runTask(store.processedByUri(stored.sourceUri()))->modifiedAt, meetingChangeHash(text));

    // A second sync finds every hash unchanged and writes nothing.
    const auto before = documentRows();
    const QStringList indexed = helper.client.indexed;
    sync();
    const auto after = documentRows();
    ASSERT_EQ(before.size(), after.size());
    // Every column is compared as text, so even a rewrite with the same content would show if it
    // touched a timestamp or the id.
    for (size_t i = 0; i < before.size(); ++i)
        for (const QString& column : before[i].names())
            EXPECT_EQ(before[i].value(column).toText(), after[i].value(column).toText()) << column.toStdString();
    EXPECT_EQ(helper.client.indexed, indexed);

    // While a summary is queued the old text stays; once done the new one comes.
    runTask(meetings->addSegment(a, AudioSource::mic, 2000, 3000, QStringLiteral("둘째 줄")));
    // The new segment has already changed the note text, so only the queued status holds the
    // update back. Once the status is done, the same document id gets the new content: the entry
    // is updated, not replaced by a second one.
    runTask(summaries.setStatus(a, QStringLiteral("queued")));
    sync();
    EXPECT_EQ(documentOf(a), doc);
    EXPECT_EQ(contentOf(a), text);
    runTask(summaries.setStatus(a, QStringLiteral("done")));
    sync();
    EXPECT_EQ(documentOf(a), doc);
    EXPECT_TRUE(contentOf(a).endsWith(QStringLiteral("[00:02] 마이크: 둘째 줄")));

    // Trash, exclusion and the setting each remove it; undoing brings it back.
    const struct {
        const char* what;
        std::function<void()> remove;
        std::function<void()> restore;
    } cases[] = {
        {"trash", [&] { runTask(meetings->trash(a)); }, [&] { runTask(meetings->restore(a)); }},
        {"exclude", [&] { runTask(memory.setExcluded(a, true)); }, [&] { runTask(memory.setExcluded(a, false)); }},
        {"setting", [&] { setMemory(false); }, [&] { setMemory(true); }},
    };
    // Each round needs the document that the previous round restored. The id is read afresh
    // because only the document's return is checked, not that it keeps its old id. The helper must
    // also have been told to delete the id that was present before.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString present = documentOf(a);
        ASSERT_FALSE(present.isEmpty());
        c.remove();
        sync();
        EXPECT_TRUE(documentOf(a).isEmpty());
        EXPECT_TRUE(helper.client.deleted.contains(present));
        c.restore();
        sync();
        EXPECT_FALSE(documentOf(a).isEmpty());
    }
    EXPECT_TRUE(runTask(memory.isExcluded(a)) == false);
    EXPECT_TRUE(log.isEmpty()) << log.join('\n').toStdString();
}

// No sync is requested by hand here; after attach() the changes to the meeting alone must lead to
// a document. The short debounce keeps the wait brief, and dispose() is awaited while the objects
// the memory uses still exist.
TEST_F(MeetingMemoryTest, ADebouncedSyncFollowsTheLastChange)
{
    memory.debounce = std::chrono::milliseconds(50);
    memory.attach();
    const QString a = meeting(QStringLiteral("주간 회의"), friday, QStringLiteral("recording"));
    runTask(meetings->addSegment(a, AudioSource::mic, 0, 1000, QStringLiteral("첫 줄")));
    end(a, friday.addSecs(600));
    EXPECT_TRUE(waitUntil([&] { return !documentOf(a).isEmpty(); }));
    runTask(memory.dispose());
}

TEST_F(MeetingMemoryTest, RelatedMeetingsMixTitlesPeopleAndTheSemanticWindow)
{
    // Three title words against four with one shared gives 1 of 6 distinct words, and two people
    // against two with one shared gives 1 of 3. So 0.7/6 + 0.4/3 = 0.1167 + 0.1333 = 0.25.
    const QString self = meeting(QStringLiteral("제품 로드맵 리뷰"), friday, QStringLiteral("recording"),
                                 QStringLiteral("오하린, 서도윤"));
    // 0.7 × 1/6 for the title and 0.4 × 1/3 for the people: 0.25.
    const QString titled = meeting(QStringLiteral("제품 일정 점검 회고"), friday.addDays(-1), QStringLiteral("ended"),
                                   QStringLiteral("오하린, 한부장"));
    // These three have one-character titles unlike the others and no participants, so whatever
    // rank they get comes from the scripted hits.
    const QString near = meeting(QStringLiteral("가"), friday.addDays(-2));
    const QString best = meeting(QStringLiteral("나"), friday.addDays(-3));
    const QString far = meeting(QStringLiteral("다"), friday.addDays(-4));
    EXPECT_NEAR(relatednessScore(QStringLiteral("제품 로드맵 리뷰"), participantSet(QStringLiteral("오하린, 서도윤")),
                                 row(titled)),
                0.25, 1e-9);
    QHash<QString, QString> docOf;
    // The documents are inserted directly, without a sync, so that each meeting's document id is
    // known for the script. They use the same URI form as synced ones. The meeting asked about
    // gets none.
    for (const QString& m : {titled, near, best, far}) {
        const QString doc = runTask(store.insertImported(1, m, 1, QStringLiteral("meeting"), QStringLiteral("skmeeting:") + m));
        runTask(store.markReady(doc, 1));
        docOf.insert(m, doc);
    }
    // The hits are listed out of score order, and one document has two chunks. The result must be
    // sorted by score and name that meeting once.
    helper.client.hits = {{docOf[near], QStringLiteral("a"), 0.65, 0, 0},
                          {docOf[best], QStringLiteral("b"), 0.7, 0, 0},
                          {docOf[far], QStringLiteral("c"), 0.6, 0, 0},
                          {docOf[best], QStringLiteral("d"), 0.62, 0, 1}};
    auto ids = [](const QVector<RelatedMeeting>& list) {
        QStringList out;
        for (const auto& r : list)
            out << r.id;
        return out;
    };
    // Best at 0.7 comes before near at 0.65. The hit at 0.6 and the title match of 0.25 are too
    // weak to be listed. The helper was limited to the four meeting documents inserted above.
    EXPECT_EQ(ids(runTask(memory.related(self, 5))), (QStringList{best, near}));
    EXPECT_EQ(helper.client.lastAllowed.size(), 4);
    EXPECT_TRUE(helper.client.queries.last().startsWith(QStringLiteral("제품 로드맵 리뷰 오하린, 서도윤")));

    // A failed retrieval is logged by type and the titles answer alone.
    helper.client.failRetrieve = true;
    EXPECT_TRUE(runTask(memory.related(self, 5)).isEmpty());
    EXPECT_EQ(log, QStringList{QStringLiteral("[MeetingMemory] related search failed: KnowledgeException")});
    // Without the helper the semantic part is skipped silently.
    ready = false;
    // The query count is kept to prove that the helper is not called at all, rather than called
    // and its failure swallowed. The log must still hold just the earlier line.
    const int asked = int(helper.client.queries.size());
    EXPECT_TRUE(runTask(memory.related(self, 5)).isEmpty());
    EXPECT_EQ(helper.client.queries.size(), asked);
    EXPECT_EQ(log.size(), 1);

    // Same title and people: 0.7 + 0.4, clamped to 1.
    const QString twin = meeting(QStringLiteral("제품로드맵 리뷰"), friday.addDays(-5), QStringLiteral("ended"),
                                 QStringLiteral("서도윤 · 오하린"));
    EXPECT_DOUBLE_EQ(relatednessScore(QStringLiteral("제품 로드맵 리뷰"), participantSet(QStringLiteral("오하린, 서도윤")),
                                      row(twin)),
                     1.0);
    // The helper is still switched off, so this meeting is found by title and people alone.
    EXPECT_EQ(ids(runTask(memory.related(self, 5))), QStringList{twin});
}

// Of the five speaker names, the two numbered ones are dropped with or without the space, and so
// is the one-character name. A label ending in a letter counts as a name. The participant comes
// before the speakers, so a limit of 1 keeps just that one.
TEST_F(MeetingMemoryTest, ReferenceTermsLeaveOutNumberedSpeakers)
{
    const QString past = meeting(QStringLiteral("설계 회의"), friday.addDays(-1), QStringLiteral("ended"),
                                 QStringLiteral("오하린"));
    speakers(past, {{QStringLiteral("S1"), QStringLiteral("화자 1")},
                    {QStringLiteral("S2"), QStringLiteral("화자1")},
                    {QStringLiteral("S3"), QStringLiteral("화자 A")},
                    {QStringLiteral("S4"), QStringLiteral("김")},
                    {QStringLiteral("S5"), QStringLiteral("한부장")}});
    const QString self = meeting(QStringLiteral("다음 회의"), friday, QStringLiteral("recording"));
    runTask(memory.setReferences(self, {past}));
    EXPECT_EQ(memory.referencesVersion(), 1);
    EXPECT_EQ(runTask(memory.referenceTerms(self)),
              (QStringList{QStringLiteral("오하린"), QStringLiteral("화자 A"), QStringLiteral("한부장")}));
    EXPECT_EQ(runTask(memory.referenceTerms(self, 1)), QStringList{QStringLiteral("오하린")});
    // The references are still stored; switching the setting off is enough to yield no terms.
    setMemory(false);
    EXPECT_TRUE(runTask(memory.referenceTerms(self)).isEmpty());
}

// Exclusion keys are matched literally: "_" in an id is no wildcard.
TEST_F(MeetingMemoryTest, ExclusionKeysMatchLiterally)
{
    // In SQL LIKE an underscore matches any single character. This planted row would come back as
    // an excluded id "a" if the key prefix were used as an unescaped pattern.
    runTask(db->execute(QStringLiteral("INSERT INTO settings (key, value) VALUES ('memoryXexclude:a', '1')")));
    runTask(memory.setExcluded(QStringLiteral("b_1"), true));
    EXPECT_EQ(runTask(memory.excludedIds()), QSet<QString>{QStringLiteral("b_1")});
}

}  // namespace
}  // namespace orv::test
