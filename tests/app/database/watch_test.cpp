// Change streams, transactions and the connection thread.
#include "app/database/monotonic_clock.h"
#include "app/database/text_limits.h"
#include "db_test_support.h"

#include <QThread>

using namespace orv;
using namespace orv::test;

namespace {

// The returned handle holds the latest row count and the number of deliveries so far, which the
// tests check separately. The table name is captured by value because the query runs again after
// this function has returned. It is placed inside double quotes, so SQL reads it as an identifier.
std::shared_ptr<SqlWatch<qint64>> countOf(AppDatabase& db, const QString& table)
{
    return db.watch<qint64>({table}, [table](SqlSession& s) {
        return s.queryOne(QStringLiteral("SELECT COUNT(*) FROM \"%1\"").arg(table))->at(0).toInteger();
    });
}

// Lets every queued job and delivery finish: a round trip through the
// connection thread, then the event loop once more.
void settle(TempDb& t)
{
    // A test that expects no further delivery has nothing to wait for, so it calls this before
    // checking that a count stayed put. The second pass is there because events handled in the
    // first may queue new work for the connection thread.
    t.exec(QStringLiteral("SELECT 1"));
    QCoreApplication::processEvents();
    t.exec(QStringLiteral("SELECT 1"));
    QCoreApplication::processEvents();
}

}  // namespace

TEST(ChangeStreams, OneDeliveryPerCommittedWrite)
{
    TempDb t;
    auto w = countOf(*t, QStringLiteral("meetings"));
    // The first run of the query counts as a delivery. Waiting for it before writing keeps the
    // initial 0 apart from the value that the insert causes.
    ASSERT_TRUE(waitUntil([&] { return w->emissions() == 1; }));
    EXPECT_EQ(*w->latest(), 0);

    wait(t->insert(t->meetings(), meeting(QStringLiteral("m1"))));
    ASSERT_TRUE(waitUntil([&] { return w->emissions() == 2; }));
    EXPECT_EQ(*w->latest(), 1);

    // A transaction of several writes is one commit: one delivery.
    wait(t->transaction([](SqlSession& s) {
        // The loop adds m2 to m5, four rows. Together with m1 the table then holds 5, while the
        // delivery count rises by one, from 2 to 3.
        for (int i = 2; i < 6; ++i)
            s.insert(MeetingsTable(), meeting(QStringLiteral("m%1").arg(i)));
    }));
    ASSERT_TRUE(waitUntil([&] { return w->emissions() == 3; }));
    // waitUntil returns as soon as the count reaches 3, so a surplus fourth delivery could still
    // be on its way. Settling first makes the equality below meaningful.
    settle(t);
    EXPECT_EQ(w->emissions(), 3);
    EXPECT_EQ(*w->latest(), 5);

    // Writes to other tables and reads do not wake it.
    wait(t->insert(t->settings(), SettingsEntriesCompanion::insert(QStringLiteral("k"), QStringLiteral("v"))));
    t.exec(QStringLiteral("SELECT * FROM meetings"));
    settle(t);
    EXPECT_EQ(w->emissions(), 3);
}

TEST(ChangeStreams, NothingForARolledBackTransaction)
{
    TempDb t;
    auto w = countOf(*t, QStringLiteral("meetings"));
    ASSERT_TRUE(waitUntil([&] { return w->emissions() == 1; }));
    // The row is inserted before the throw, so there is real work to undo. The exception must also
    // come out of wait as the same type.
    EXPECT_THROW(wait(t->transaction([](SqlSession& s) {
                     s.insert(MeetingsTable(), meeting(QStringLiteral("m1")));
                     throw DatabaseError(QStringLiteral("abort"));
                 })),
                 DatabaseError);
    // A failing statement inside a write with its own commit changes nothing either.
    EXPECT_THROW(t.exec(QStringLiteral("INSERT INTO meetings (id) VALUES ('x')")), DatabaseError);
    // Neither failure should produce a delivery, so the count must still be the 1 from the initial
    // run, and the table itself must be empty.
    settle(t);
    EXPECT_EQ(w->emissions(), 1);
    EXPECT_EQ(t.scalar(QStringLiteral("SELECT COUNT(*) FROM meetings")), 0);
}

TEST(ChangeStreams, TriggerAndCascadeRowsNotify)
{
    TempDb t;
    wait(t->insert(t->meetings(), meeting(QStringLiteral("m1"))));
    wait(t->insert(t->transcriptSegments(),
                   TranscriptSegmentsCompanion::insert(QStringLiteral("m1"), QStringLiteral("mic"), 0, 1, QStringLiteral("a"), 1)));
    // Emptying the outbox before watching it lets the later count of 1 belong to the UPDATE alone,
    // whatever the inserts above put there.
    t.exec(QStringLiteral("DELETE FROM sync_outbox"));
    auto outbox = countOf(*t, QStringLiteral("sync_outbox"));
    auto segments = countOf(*t, QStringLiteral("transcript_segments"));
    ASSERT_TRUE(waitUntil([&] { return outbox->emissions() == 1 && segments->emissions() == 1; }));

    // Only a trigger writes sync_outbox here.
    t.exec(QStringLiteral("UPDATE meetings SET title = 'b' WHERE id = 'm1'"));
    ASSERT_TRUE(waitUntil([&] { return outbox->emissions() == 2; }));
    EXPECT_EQ(*outbox->latest(), 1);

    // Only the cascade deletes the segment; a whole-table delete as well.
    t.exec(QStringLiteral("DELETE FROM meetings"));
    // No statement after the watch began names transcript_segments, so this second delivery shows
    // that rows removed by a cascade count as a change to their own table.
    ASSERT_TRUE(waitUntil([&] { return segments->emissions() == 2; }));
    EXPECT_EQ(*segments->latest(), 0);
}

TEST(ChangeStreams, NextValueAndCancel)
{
    TempDb t;
    auto w = t->watchSelect(t->meetings(), {.orderBy = QStringLiteral("\"started_at\"")});
    ASSERT_TRUE(waitUntil([&] { return w->emissions() == 1; }));
    // The future is taken before the insert. Asked for afterwards, the delivery might already have
    // passed, and the wait would then be for a change that never comes.
    auto next = w->next();
    wait(t->insert(t->meetings(), meeting(QStringLiteral("m1"))));
    const auto rows = wait(std::move(next));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].id(), QStringLiteral("m1"));
    w->cancel();
    wait(t->insert(t->meetings(), meeting(QStringLiteral("m2"))));
    settle(t);
    // The two deliveries are the initial empty result and the one for m1. The insert of m2 came
    // after cancel and must add none.
    EXPECT_EQ(w->emissions(), 2);
}

TEST(ChangeStreams, FailingQueryReportsAndRecovers)
{
    TempDb t;
    QStringList errors;
    auto w = t->watch<qint64>({QStringLiteral("meetings")}, [](SqlSession& s) -> qint64 {
        // With 0, 1 and 2 rows the query gives a value, an error and a value again, so one watch
        // goes through failure and recovery.
        const qint64 n = s.queryOne(QStringLiteral("SELECT COUNT(*) FROM meetings"))->at(0).toInteger();
        if (n == 1)
            throw DatabaseError(QStringLiteral("odd"));
        return n;
    });
    // The error callback writes to a local list by reference. That list is declared before the
    // watch handle and so is destroyed after it.
    w->listen([](const qint64&) {}, [&](const AppException& e) { errors << e.message(); });
    ASSERT_TRUE(waitUntil([&] { return w->emissions() == 1; }));
    wait(t->insert(t->meetings(), meeting(QStringLiteral("m1"))));
    ASSERT_TRUE(waitUntil([&] { return errors.size() == 1; }));
    wait(t->insert(t->meetings(), meeting(QStringLiteral("m2"))));
    // The failed run reached only the error callback and was not counted: the count goes from 1 to
    // 2 although the query has run for three table states.
    ASSERT_TRUE(waitUntil([&] { return w->emissions() == 2; }));
    EXPECT_EQ(*w->latest(), 2);
}

TEST(Transactions, NoOtherStatementRunsInside)
{
    TempDb t;
    t.exec(QStringLiteral("SELECT 1"));
    // The transaction body runs alone on the connection thread; a write queued
    // meanwhile runs only after the commit and sees its result.
    auto tx = t->transaction([](SqlSession& s) {
        s.insert(MeetingsTable(), meeting(QStringLiteral("a")));
        // The pause holds the transaction open long enough for the test thread to queue the second
        // job while the body is still running.
        QThread::msleep(50);
        // The title is set only after the pause. A job that slipped in during it would not read
        // 'inside', so the title checked below reveals any interleaving.
        s.execute(QStringLiteral("UPDATE meetings SET title = 'inside' WHERE id = 'a'"));
        return s.queryOne(QStringLiteral("SELECT COUNT(*) FROM meetings"))->at(0).toInteger();
    });
    auto other = t->run([](SqlSession& s) {
        const bool inTx = s.inTransaction();
        const auto title = s.queryOne(QStringLiteral("SELECT title FROM meetings WHERE id = 'a'"));
        // The row may be absent, and an empty string then stands for it, so a wrong order shows up
        // as a failed comparison and not as a bad dereference.
        return std::make_pair(inTx, title ? title->at(0).toText() : QString());
    });
    // The body reads its own uncommitted insert, hence 1.
    EXPECT_EQ(wait(std::move(tx)), 1);
    const auto [inTx, title] = wait(std::move(other));
    EXPECT_FALSE(inTx);
    EXPECT_EQ(title, QStringLiteral("inside"));
}

TEST(Transactions, AJobNeverLeavesATransactionOpen)
{
    TempDb t;
    EXPECT_THROW(wait(t->run([](SqlSession& s) {
                     // The job opens a transaction by hand and throws before any COMMIT, leaving
                     // the cleanup to the code that runs jobs.
                     s.execute(QStringLiteral("BEGIN"));
                     s.insert(MeetingsTable(), meeting(QStringLiteral("a")));
                     throw DatabaseError(QStringLiteral("stop"));
                 })),
                 DatabaseError);
    EXPECT_EQ(t.scalar(QStringLiteral("SELECT COUNT(*) FROM meetings")), 0);
    // An empty table alone would not prove the cleanup, since a count on the same connection could
    // run inside a transaction still open. A later job must also find none active.
    EXPECT_FALSE(wait(t->run([](SqlSession& s) { return s.inTransaction(); })));
}

TEST(Transactions, StatementsArePreparedOnce)
{
    TempDb t;
    wait(t->insert(t->meetings(), meeting(QStringLiteral("m1"))));
    // The baseline is taken after the meeting insert, so that statement is already counted and the
    // segment insert is the only new one.
    const int before = wait(t->run([](SqlSession& s) { return s.preparedCount(); }));
    for (int i = 0; i < 20; ++i)
        wait(t->insert(t->transcriptSegments(), TranscriptSegmentsCompanion::insert(QStringLiteral("m1"), QStringLiteral("mic"),
                                                                                    i, i, QStringLiteral("x"), 1)));
    const int after = wait(t->run([](SqlSession& s) { return s.preparedCount(); }));
    // Twenty inserts differ only in their values and share one prepared statement: the count grows
    // by 1, not by 20.
    EXPECT_EQ(after, before + 1);
}

TEST(TextLimits, CutNeverSplitsASurrogatePair)
{
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");  // one character, two code units
    const QString text = QString(29, QLatin1Char('a')) + emoji + QStringLiteral("bc");
    // The text has 29 + 2 + 2 = 33 code units, with the emoji at indexes 29 and 30. A limit of 30
    // falls between its halves, so the whole emoji goes and 29 units remain; a limit of 31 keeps
    // it.
    EXPECT_EQ(truncateUtf16(text, 30), QString(29, QLatin1Char('a')));
    EXPECT_EQ(truncateUtf16(text, 31), QString(29, QLatin1Char('a')) + emoji);
    EXPECT_EQ(truncateUtf16(QStringLiteral("abc"), 30), QStringLiteral("abc"));
    // Here 201 units are cut to exactly 200: without a pair at the boundary nothing extra is
    // dropped.
    EXPECT_EQ(truncateUtf16(QString(200, QLatin1Char('x')) + QStringLiteral("y"), 200), QString(200, QLatin1Char('x')));
}

TEST(MonotonicClock, IncreasesAcrossRestartsAndSetBackClocks)
{
    qint64 wall = 1000;
    // The clock reads wall by reference, so assigning to the variable moves the time it sees on
    // its next call.
    MonotonicClock a([&] { return wall; });
    EXPECT_EQ(a.nowMs(), 1000);
    EXPECT_EQ(a.nowMs(), 1001) << "twice in one millisecond";
    wall = 500;
    // The last value given out was 1001 and the wall now says 500, so the result is the last value
    // plus one.
    EXPECT_EQ(a.nowMs(), 1002) << "clock set back";

    TempDb t;
    wait(t->insert(t->chats(), ChatsCompanion::insert(QStringLiteral("c"), QStringLiteral("t"), QStringLiteral("m"), 10, 5000)));
    wait(t->insert(t->chatMessages(), ChatMessagesCompanion::insert(QStringLiteral("q"), QStringLiteral("c"),
                                                                    QStringLiteral("user"), QStringLiteral("?"), 7000)));
    MonotonicClock b([&] { return wall; });
    // The largest stored time is the message's 7000, above the chat's 5000. The wall still says
    // 500, so a clock seeded with 7000 continues at 7001.
    b.seed(wait(t->run([](SqlSession& s) { return AppDatabase::largestChatTime(s); })));
    EXPECT_EQ(b.nowMs(), 7001);
}
