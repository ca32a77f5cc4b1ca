// Reference meetings over a real database: the scoring, the related search,
// the pinned choice, the picker's suggestions, the terms for the recogniser
// and the material files the briefing dialog reads.

#include "app/startup/meeting_references.h"

#include "app/core/app_exception.h"
#include "app/core/method_channel.h"
#include "app/database/app_database.h"
#include "app/database/meeting_repository.h"
#include "app/database/settings_store.h"
#include "app/database/summary_repository.h"
#include "tests/support/run_task.h"

#include <QDateTime>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace orv::test {
namespace {

// Coroutine lambdas capture nothing (g++ 12), so the tasks come from here.
QCoro::Task<void> done() { co_return; }
// The handler lambda in the PDF test returns this task as the host's reply: a list with one string
// for each page.
QCoro::Task<Value> twoPages() { co_return Value(ValueList{Value(QStringLiteral("1쪽")), Value(QStringLiteral("2쪽"))}); }

// Members are built in declaration order and destroyed in reverse: the directory must exist before
// the database opens a file in it, and the repository, the settings and the references all go
// before the database they were built on.
class MeetingReferencesTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    // A larger daysAgo means an older meeting. Start times count back from the fixture's one fixed
    // clock reading, so their order doesn't depend on how fast the rows are made.
    QString meeting(const QString& title, int daysAgo, const QString& status = QStringLiteral("ended"),
                    const QString& participants = {})
    {
        NewMeetingOptions options;
        options.participants = participants;
        options.status = status;
        const qint64 at = now.addDays(-daysAgo).toMSecsSinceEpoch();
        return runTask(meetings->createMeeting({AudioSource::mic}, at, title, options));
    }
    // Writes through a store on the same database that refs uses, so the switch reaches refs
    // without being passed to it.
    void setMemory(bool on)
    {
        runTask(settings.update([on](const AppSettings& s) {
            AppSettings::Changes c;
            c.meetingMemory = on;
            return s.copyWith(c);
        }));
    }
    QStringList ids(const QVector<RelatedMeeting>& list)
    {
        QStringList out;
        for (const auto& r : list)
            out << r.id;
        return out;
    }

    QTemporaryDir dir;
    std::shared_ptr<AppDatabase> db = std::make_shared<AppDatabase>(dir.path() + QStringLiteral("/app.db"));
    std::shared_ptr<MeetingRepository> meetings = std::make_shared<MeetingRepository>(*db);
    SettingsStore settings{*db};
    MeetingReferences refs{*db, meetings};
    const QDateTime now = QDateTime::currentDateTime();
};

TEST_F(MeetingReferencesTest, ScoresTitleAndParticipantOverlap)
{
    struct Case {
        const char* name;
        QString title;
        QString people;
        QString candidateTitle;
        QString candidateParticipants;
        double score;
    };
    // The expected values show the weights: up to 0.7 for the title and 0.4 for participants.
    // Sharing 2 of 3 distinct words gives 0.7 * 2 / 3, about 0.467. A full match on both would be
    // 1.1, so it is cut to 1.0. The first pair differs only in a space, and names may be split by
    // a comma or a slash.
    const std::vector<Case> cases = {
        {"same title after normalising", QStringLiteral("제품 주간 회의"), {}, QStringLiteral("제품주간 회의"), {}, 0.7},
        {"stop words do not count", QStringLiteral("주간 회의"), {}, QStringLiteral("월간 회의"), {}, 0.0},
        {"half the words shared", QStringLiteral("결제 흐름 리뷰"), {}, QStringLiteral("결제 리뷰"), {}, 0.7 * 2 / 3},
        {"a default title compares nothing", QStringLiteral("제품 회의"), {}, QStringLiteral("회의 2025-03-07 14:05"), {}, 0.0},
        {"participants alone", QString(), QStringLiteral("오하린, 서도윤"), QStringLiteral("아무 제목"),
         QStringLiteral("오하린/서도윤"), 0.4},
        {"both, clamped to one", QStringLiteral("제품 회의"), QStringLiteral("오하린"), QStringLiteral("제품 회의"),
         QStringLiteral("오하린"), 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Rows from earlier cases stay in the database. They can't affect the score, which is
        // given only the one row read back here.
        const QString id = meeting(c.candidateTitle, 1, QStringLiteral("ended"), c.candidateParticipants);
        const MeetingRow row = *runTask(meetings->getMeeting(id));
        // The tolerance is there because fractions such as 0.7 * 2 / 3 have no exact binary form.
        EXPECT_NEAR(relatednessScore(c.title, participantSet(c.people), row), c.score, 1e-9);
    }
    // Spaces around a default title are ignored, but it needs the time as well as the date.
    EXPECT_TRUE(isDefaultMeetingTitle(QStringLiteral(" 미팅 2025-03-07 14:05 ")));
    EXPECT_FALSE(isDefaultMeetingTitle(QStringLiteral("미팅 2025-03-07")));
}

TEST_F(MeetingReferencesTest, RelatedSearchScoresEndedMeetingsAndFallsBackToTheNearestEarlierOnes)
{
    // Four candidates for self: only this one is ended, not trashed and similar in title. The
    // recording and the trashed meeting have the same title and would match on words alone; the
    // interview shares no word.
    const QString weekly = meeting(QStringLiteral("제품 주간 회의"), 7);
    const QString other = meeting(QStringLiteral("채용 면접"), 3);
    meeting(QStringLiteral("제품 주간 회의"), 2, QStringLiteral("recording"));
    const QString trashed = meeting(QStringLiteral("제품 주간 회의"), 1);
    runTask(meetings->trash(trashed));
    const QString self = meeting(QStringLiteral("제품 주간 회의"), 0, QStringLiteral("recording"));
    EXPECT_EQ(ids(runTask(refs.related(self))), QStringList{weekly});

    // A meeting with nothing to compare gets the nearest earlier ones.
    const QString unnamed = meeting(QStringLiteral("회의 2025-03-07 14:05"), 5, QStringLiteral("recording"));
    // The unnamed meeting started 5 days ago, so the one from 7 days ago is earlier, while the
    // interview from 3 days ago came later and is left out.
    EXPECT_EQ(ids(runTask(refs.related(unnamed))), QStringList{weekly});
    // A limit of zero gives an empty list even though a match exists.
    EXPECT_EQ(ids(runTask(refs.related(self, 0))), QStringList());

    // An excluded meeting is not offered; a switched-off memory offers nothing.
    runTask(db->run([weekly](SqlSession& s) {
        // The exclusion is a settings row for each meeting: the prefix followed by the id of the
        // meeting to leave out.
        s.execute(QStringLiteral("INSERT INTO settings(\"key\", value) VALUES (?, '1')"),
                  {QStringLiteral("memory_exclude:") + weekly});
    }));
    // No fallback here: self has a title to compare, so losing its only match leaves nothing. The
    // picker below still fills up with recent meetings, which is why it offers the unrelated
    // interview.
    EXPECT_TRUE(runTask(refs.related(self)).isEmpty());
    EXPECT_EQ(ids(runTask(refs.pickerSuggestions(self))), QStringList{other});
    setMemory(false);
    EXPECT_TRUE(runTask(refs.pickerSuggestions(self)).isEmpty());
    EXPECT_TRUE(runTask(refs.relatedMeetings(self)).isEmpty());
}

TEST_F(MeetingReferencesTest, APinnedChoiceReplacesTheSearchAndSkipsTrashedMeetings)
{
    const QString a = meeting(QStringLiteral("디자인 리뷰"), 4);
    const QString b = meeting(QStringLiteral("분기 계획"), 3);
    const QString self = meeting(QStringLiteral("제품 회의"), 0, QStringLiteral("recording"));
    // Neither title shares a word with self, so the title search would not find them; they can
    // come back only through the pin.
    runTask(refs.setReferences(self, {b, a}));
    EXPECT_EQ(runTask(refs.referenceIds(self)), (QStringList{b, a}));
    EXPECT_EQ(ids(runTask(refs.relatedMeetings(self))), (QStringList{b, a}));
    runTask(meetings->trash(b));
    // The trashed meeting is dropped when the list is read; the choice was not stored again.
    EXPECT_EQ(ids(runTask(refs.relatedMeetings(self))), QStringList{a});
    // An empty choice brings back the automatic one.
    runTask(refs.setReferences(self, {}));
    EXPECT_TRUE(runTask(refs.referenceIds(self)).isEmpty());
    // A stored value that is not a list pins nothing.
    runTask(db->run([self](SqlSession& s) {
        // Written straight into the settings table, because setReferences takes a list and could
        // not store such a value.
        s.execute(QStringLiteral("INSERT INTO settings(\"key\", value) VALUES (?, 'oops')"),
                  {QStringLiteral("memory_ref:") + self});
    }));
    EXPECT_TRUE(runTask(refs.referenceIds(self)).isEmpty());
}

TEST_F(MeetingReferencesTest, PickerOffersRelatedFirstThenTheMostRecentUpToEight)
{
    // The related meeting is made the oldest, so only its score, not its date, can put it first.
    const QString related = meeting(QStringLiteral("결제 흐름 리뷰"), 20);
    QStringList recent;
    // Counting up from one day ago puts the list in newest-first order, ready to compare.
    for (int i = 1; i <= 9; ++i)
        recent << meeting(QStringLiteral("기타 %1").arg(i), i);
    const QString self = meeting(QStringLiteral("결제 흐름 리뷰"), 0, QStringLiteral("recording"));
    const QStringList offered = ids(runTask(refs.pickerSuggestions(self)));
    ASSERT_EQ(offered.size(), 8);
    EXPECT_EQ(offered.front(), related);
    // Eight places: one for the related meeting and seven for the newest others, so those from 8
    // and 9 days ago fall off.
    EXPECT_EQ(offered.mid(1), recent.mid(0, 7));
}

TEST_F(MeetingReferencesTest, ReferenceTermsTakeTermsKeywordsPeopleAndNamedSpeakers)
{
    const QString past = meeting(QStringLiteral("제품 회의"), 3, QStringLiteral("ended"), QStringLiteral("오하린, 서도윤"));
    // HBM3E is stored again below as a keyword, yet it is expected once. The single letter X is
    // not expected at all.
    runTask(meetings->saveBriefing(past, QString(), {QStringLiteral("HBM3E"), QStringLiteral("X")}));
    SummaryRepository summaries(*db);
    runTask(summaries.saveKeywords(past, {QStringLiteral("수율"), QStringLiteral("HBM3E")}));
    runTask(db->run([past](SqlSession& s) {
        for (const auto& [key, name] : std::vector<std::pair<QString, QString>>{
                 {QStringLiteral("S1"), QStringLiteral("화자 1")}, {QStringLiteral("S2"), QStringLiteral("한부장")}})
            s.execute(QStringLiteral("INSERT INTO meeting_speakers(meeting_id, speaker_key, display_name) VALUES (?, ?, ?)"),
                      {past, key, name});
    }));
    const QString self = meeting(QStringLiteral("제품 회의"), 0, QStringLiteral("recording"));
    // The order is briefing terms, keywords, participants, then speakers. The numbered label "화자
    // 1" is left out, while the real name given to S2 is kept.
    EXPECT_EQ(runTask(refs.referenceTerms(self)),
              (QStringList{QStringLiteral("HBM3E"), QStringLiteral("수율"), QStringLiteral("오하린"),
                           QStringLiteral("서도윤"), QStringLiteral("한부장")}));
    // The limit cuts the merged list from its end, so the earlier kinds of term win.
    EXPECT_EQ(runTask(refs.referenceTerms(self, 2)), (QStringList{QStringLiteral("HBM3E"), QStringLiteral("수율")}));
}

TEST_F(MeetingReferencesTest, TheMemoryCountsEveryStoredChoice)
{
    const QString self = meeting(QStringLiteral("제품 회의"), 0, QStringLiteral("recording"));
    int refreshes = 0;
    RepositoryMeetingMemory memory(*db, meetings, [&refreshes] {
        ++refreshes;
        return done();
    });
    // The spy counts only signals sent after it is made, so it has to come before the first
    // change.
    QSignalSpy changed(&memory, &MeetingMemorySource::changeCounterChanged);
    runTask(memory.setReferences(self, {QStringLiteral("x")}));
    runTask(memory.setReferences(self, {}));
    // Clearing a choice counts as a change just like setting one.
    EXPECT_EQ(memory.changeCounter(), 2);
    EXPECT_EQ(changed.count(), 2);
    runTask(memory.refreshLiveHotwords());
    // Exactly one call also shows that the two setReferences calls did not run the callback
    // themselves.
    EXPECT_EQ(refreshes, 1);
}

TEST(ReadMaterialFile, ReadsTextByItsEncodingAndRefusesOtherKinds)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString text = QStringLiteral("안건: 수율 개선안");
    struct Case {
        const char* name;
        QString file;
        QByteArray bytes;
        std::optional<QString> expected;
    };
    // The lengths are given explicitly for the raw byte strings. The mark FF FE means
    // little-endian, so the loop writes the low byte first: "안" is U+C548 and becomes 48 C5.
    QByteArray utf16 = QByteArray("\xFF\xFE", 2);
    for (QChar c : text) {
        utf16.append(char(c.unicode() & 0xFF));
        utf16.append(char(c.unicode() >> 8));
    }
    // Marks must not appear in the returned text, and the upper-case extension is accepted. C3
    // must be followed by a continuation byte, which 28 is not, so that file is not valid UTF-8.
    // The PDF's bytes would decode as plain text, so it is its kind that gets it refused.
    const std::vector<Case> cases = {
        {"UTF-8 Markdown", QStringLiteral("a.md"), text.toUtf8(), text},
        {"UTF-8 with a mark", QStringLiteral("b.txt"), QByteArray("\xEF\xBB\xBF") + text.toUtf8(), text},
        {"UTF-16 by its mark", QStringLiteral("c.TXT"), utf16, text},
        {"not text", QStringLiteral("d.txt"), QByteArray("\xC3\x28\xFF", 3), std::nullopt},
        {"a kind not read yet", QStringLiteral("e.pdf"), QByteArray("%PDF-1.4"), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.path() + QStringLiteral("/") + c.file;
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(c.bytes);
        // Closing flushes the bytes to disk before the file is read back by its path.
        f.close();
        if (c.expected) {
            EXPECT_EQ(readMaterialFile(path), *c.expected);
        } else {
            EXPECT_THROW(readMaterialFile(path), AppException);
        }
    }
    EXPECT_THROW(readMaterialFile(dir.path() + QStringLiteral("/missing.md")), AppException);
}

// PDF material comes from the host's page texts; a host without the method
// reports the file unread.
TEST(BriefingDocuments, PdfPagesComeFromTheHostJoinedByFormFeeds)
{
    RepositoryBriefingServices services(nullptr, {}, {});
    const QString channel = QStringLiteral("skylance/knowledge");
    QStringList asked;
    // The messenger is shared by the whole process and the handler refers to a local list, so it
    // must be removed before the test ends.
    Messenger::instance().setHandler(channel, ChannelSide::Host, [&asked](MethodCall call) {
        asked << call.method + QStringLiteral(" ") + call.arguments.toString();
        return twoPages();
    });
    EXPECT_EQ(runTask(services.extractDocumentText(QStringLiteral("/tmp/자료.PDF"))), QStringLiteral("1쪽\f2쪽"));
    // One request carrying the path unchanged; the upper-case extension still counts as PDF.
    EXPECT_EQ(asked, QStringList{QStringLiteral("extractPdfText /tmp/자료.PDF")});
    // An empty handler removes the host's side, which also sets up the case of a host without the
    // method.
    Messenger::instance().setHandler(channel, ChannelSide::Host, {});
    EXPECT_THROW(runTask(services.extractDocumentText(QStringLiteral("/tmp/자료.pdf"))), AppException);
}

}  // namespace
}  // namespace orv::test
