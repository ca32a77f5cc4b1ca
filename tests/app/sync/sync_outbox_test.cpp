/*
 * Checks how local edits become rows waiting to be sent, using a throwaway database and reading
 * the outbox back after each change. Rows arrive by two ways, database triggers on edits and
 * explicit calls to the outbox, and both must keep times increasing, because a row's time tells
 * whether it was renewed while being handled. Guarded writes hold the triggers off, so that data
 * coming from the cloud isn't queued to go back. The last test needs no outbox and covers the
 * functions that decide whether a note may be uploaded yet.
 */
#include "app/sync/sync_outbox.h"
#include "../database/db_test_support.h"

using namespace orv;
using namespace orv::test;

namespace {

class SyncOutboxTest : public ::testing::Test {
protected:
    // Declared before the outbox, which works on this database and so must be destroyed first.
    TempDb db;
    // Kept tiny so that new times must come from counting on from earlier rows; tests raise it
    // when the clock itself should decide.
    qint64 clock = 5;
    SyncOutbox outbox{*db, [this] { return clock; }};

    // The extra text is pasted into the SET list, so it has to begin with a comma, as in ",
    // server_version = 3".
    void endedMeeting(const QString& id, const QString& extra = {})
    {
        wait(db->insert(db->meetings(), test::meeting(id)));
        db.exec(QStringLiteral("UPDATE meetings SET status = 'ended'") + extra + QStringLiteral(" WHERE id = ?"), {id});
    }
    std::vector<SyncOutboxRow> rows() { return wait(outbox.rows()); }
    // Finds the row by kind and id, which together name at most one row. Tests that dereference
    // the result directly rely on it being there.
    std::optional<SyncOutboxRow> row(const QString& kind, const QString& ref)
    {
        for (const auto& r : rows())
            if (r.kind() == kind && r.refId() == ref)
                return r;
        return std::nullopt;
    }
    // Drops what the triggers queued during setup, so a test starts from rows it added itself.
    void clearOutbox() { db.exec(QStringLiteral("DELETE FROM sync_outbox")); }
};

TEST_F(SyncOutboxTest, TimesStayStrictlyIncreasingAcrossTriggersAndEnqueue)
{
    // A clock stuck far in the past still gives increasing times.
    for (int i = 0; i < 4; ++i)
        wait(outbox.enqueue(outbox_kind::kFolder, QStringLiteral("f%1").arg(i)));
    wait(db->insert(db->meetings(), test::meeting(QStringLiteral("m1"))));
    // Two edits within the same millisecond, each renewing the note's row.
    wait(db->transaction([](SqlSession& s) {
        s.execute(QStringLiteral("UPDATE meetings SET title = 'a' WHERE id = 'm1'"));
        // The newest row with the lowest time. The edit after it gets a later time only by
        // counting from the highest time in the table, not from the row added last.
        s.execute(QStringLiteral("INSERT INTO sync_outbox (kind, ref_id, at) VALUES ('probe', 'x', 0)"));
        s.execute(QStringLiteral("UPDATE meetings SET title = 'b' WHERE id = 'm1'"));
    }));
    wait(outbox.enqueue(outbox_kind::kFolder, QStringLiteral("f9")));

    qint64 previous = -1;
    std::vector<qint64> ats;
    for (const auto& r : rows())
        if (r.kind() != QLatin1String("probe"))
            ats.push_back(r.at());
    // Four folders, one row for m1 despite its two edits, and f9.
    ASSERT_EQ(ats.size(), 6u);
    for (qint64 at : ats) {
        EXPECT_GT(at, previous);
        previous = at;
    }
    EXPECT_EQ(ats[0], 5);
    EXPECT_EQ(ats[1], 6);
    // Both ways count on from the same sequence: the explicit call takes the time right after the
    // trigger's.
    EXPECT_EQ(row(outbox_kind::kFolder, QStringLiteral("f9"))->at(), row(QStringLiteral("note"), QStringLiteral("m1"))->at() + 1);

    clock = 10'000'000'000'000;
    // Once the clock is past the newest row, its own value is used rather than the last time plus
    // one.
    EXPECT_EQ(wait(outbox.nextOutboxTime()), clock);
}

TEST_F(SyncOutboxTest, RenewingReplacesTimeBaseAndWorkspace)
{
    wait(outbox.enqueue(outbox_kind::kNoteDelete, QStringLiteral("m1"), qint64(7), QStringLiteral("ws1")));
    auto first = *row(outbox_kind::kNoteDelete, QStringLiteral("m1"));
    EXPECT_EQ(first.base(), 7);
    EXPECT_EQ(first.ws(), QStringLiteral("ws1"));
    // Leaves out base and workspace. Renewing replaces the whole row, so the old 7 and ws1 must
    // not survive.
    wait(outbox.enqueue(outbox_kind::kNoteDelete, QStringLiteral("m1")));
    auto renewed = *row(outbox_kind::kNoteDelete, QStringLiteral("m1"));
    // The clock hasn't moved, so the later time comes from counting past the row being replaced.
    EXPECT_GT(renewed.at(), first.at());
    EXPECT_FALSE(renewed.base());
    EXPECT_FALSE(renewed.ws());
    EXPECT_EQ(rows().size(), 1u);
}

TEST_F(SyncOutboxTest, RemovingAHandledRowKeepsOneRenewedMeanwhile)
{
    endedMeeting(QStringLiteral("m1"));
    // A copy of the row as the push saw it, including its time.
    const auto handled = *row(outbox_kind::kNote, QStringLiteral("m1"));
    // The user edits the note while its push is in flight.
    db.exec(QStringLiteral("UPDATE meetings SET title = 'edited' WHERE id = 'm1'"));
    // Removal must match the time as well as kind and id. The edit gave the row a later time, so
    // this call removes nothing and the edit is still sent.
    wait(outbox.removeOutboxRow(handled));
    const auto kept = row(outbox_kind::kNote, QStringLiteral("m1"));
    ASSERT_TRUE(kept);
    EXPECT_GT(kept->at(), handled.at());

    // With the current time the same call does remove it.
    wait(outbox.removeOutboxRow(*kept));
    EXPECT_FALSE(row(outbox_kind::kNote, QStringLiteral("m1")));
}

TEST_F(SyncOutboxTest, GuardedWritesQueueNothingAndLeaveNoGuard)
{
    // The guard lasts only as long as the action's transaction. The three inserts imitate a pull
    // that brings a note, its transcript and a folder.
    wait(outbox.guarded([](SqlSession& s) {
        s.execute(QStringLiteral("INSERT INTO meetings (id, title, started_at, sources) VALUES ('pulled', '회의 pulled', 1, 'mic')"));
        s.execute(QStringLiteral("INSERT INTO transcript_segments (meeting_id, source, start_ms, end_ms, content, created_at) "
                                 "VALUES ('pulled', 'mic', 0, 10, 'hi', 1)"));
        s.execute(QStringLiteral("INSERT INTO note_folders (id, name, created_at) VALUES ('f1', 'A', 1)"));
    }));
    EXPECT_TRUE(rows().empty());
    // A guard left behind would keep the user's later edits out of the outbox without any error.
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT COUNT(*) FROM sync_guard")), 0);
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT COUNT(*) FROM transcript_segments")), 1);

    // A failing action writes nothing and leaves the guard empty.
    EXPECT_THROW(wait(outbox.guarded([](SqlSession& s) -> int {
                     // This update is valid by itself. It must be undone along with the failing
                     // insert, so the title is checked afterwards.
                     s.execute(QStringLiteral("UPDATE meetings SET title = 'x' WHERE id = 'pulled'"));
                     s.execute(QStringLiteral("INSERT INTO no_such_table VALUES (1)"));
                     return 1;
                 })),
                 DatabaseError);
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT COUNT(*) FROM sync_guard")), 0);
    EXPECT_EQ(db.query(QStringLiteral("SELECT title FROM meetings WHERE id = 'pulled'")).front().at(0).toText(),
              QStringLiteral("회의 pulled"));

    // The user's own edit afterwards still reaches the outbox.
    db.exec(QStringLiteral("UPDATE meetings SET title = 'mine' WHERE id = 'pulled'"));
    EXPECT_TRUE(row(outbox_kind::kNote, QStringLiteral("pulled")));
    // The action's result is handed back to the caller.
    EXPECT_EQ(wait(outbox.guarded([](SqlSession&) { return 42; })), 42);
}

TEST_F(SyncOutboxTest, DeletingAnUploadedNoteQueuesItsDeletion)
{
    // Three cases: uploaded, never uploaded, and uploaded once but now kept local. Only the first
    // has a deletion to send.
    endedMeeting(QStringLiteral("up"), QStringLiteral(", server_version = 3, sync_ws = 'ws1'"));
    endedMeeting(QStringLiteral("never"));
    endedMeeting(QStringLiteral("local"), QStringLiteral(", server_version = 4, sync_mode = 'local_only'"));
    // One statement removes all three, so the trigger has to act for each row.
    db.exec(QStringLiteral("DELETE FROM meetings"));
    // The pending upload goes with the note; there is nothing left to send.
    EXPECT_FALSE(row(outbox_kind::kNote, QStringLiteral("up")));
    EXPECT_FALSE(row(outbox_kind::kNote, QStringLiteral("never")));
    const auto del = row(outbox_kind::kNoteDelete, QStringLiteral("up"));
    ASSERT_TRUE(del);
    // The version and workspace are copied into the outbox row, because the note that held them no
    // longer exists when the deletion is sent.
    EXPECT_EQ(del->base(), 3);
    EXPECT_EQ(del->ws(), QStringLiteral("ws1"));
    // No row for the local-only note, although it has server version 4.
    EXPECT_EQ(rows().size(), 1u);
}

TEST_F(SyncOutboxTest, EnqueueUnsyncedPicksTheNeverUploadedOfThisWorkspaceOnce)
{
    // Only the first two qualify. Each of the others fails for one reason: another workspace,
    // already uploaded, local only, in the trash, or not ended.
    endedMeeting(QStringLiteral("free"));
    endedMeeting(QStringLiteral("mine"), QStringLiteral(", sync_ws = 'ws1'"));
    endedMeeting(QStringLiteral("other"), QStringLiteral(", sync_ws = 'ws2'"));
    endedMeeting(QStringLiteral("uploaded"), QStringLiteral(", server_version = 1"));
    endedMeeting(QStringLiteral("local"), QStringLiteral(", sync_mode = 'local_only'"));
    endedMeeting(QStringLiteral("trashed"), QStringLiteral(", trashed_at = 9"));
    wait(db->insert(db->meetings(), test::meeting(QStringLiteral("recording"))));
    db.exec(QStringLiteral("INSERT INTO note_folders (id, name, created_at) VALUES ('f1', 'A', 1), ('f2', 'B', 1)"));
    // The folders f3 and f4 are left out on the same grounds: another workspace, and already
    // uploaded.
    db.exec(QStringLiteral("INSERT INTO note_folders (id, name, created_at, sync_ws) VALUES ('f3', 'C', 1, 'ws2')"));
    db.exec(QStringLiteral("INSERT INTO note_folders (id, name, created_at, server_version) VALUES ('f4', 'D', 1, 2)"));
    clearOutbox();

    // Already waiting before the bulk call, which must leave its time alone rather than renew it.
    wait(outbox.enqueue(outbox_kind::kFolder, QStringLiteral("f2")));
    const qint64 f2At = row(outbox_kind::kFolder, QStringLiteral("f2"))->at();
    clock = 1000;
    wait(outbox.enqueueUnsynced(QStringLiteral("ws1")));
    const auto first = rows();
    clock = 2000;
    wait(outbox.enqueueUnsynced(QStringLiteral("ws1")));
    const auto second = rows();
    // The second call runs at 2000 but changes nothing, times included, so it can be repeated
    // freely.
    EXPECT_EQ(first, second);

    QStringList queued;
    for (const auto& r : second)
        queued << r.kind() + QLatin1Char(':') + r.refId();
    queued.sort();
    EXPECT_EQ(queued, (QStringList{"folder:f1", "folder:f2", "note:free", "note:mine"}));
    EXPECT_EQ(row(outbox_kind::kFolder, QStringLiteral("f2"))->at(), f2At);
    // Both new rows carry 1000: a bulk call stamps its rows with one shared time, unlike separate
    // enqueue calls.
    EXPECT_EQ(row(outbox_kind::kNote, QStringLiteral("free"))->at(), 1000);
    EXPECT_EQ(row(outbox_kind::kFolder, QStringLiteral("f1"))->at(), 1000);
}

TEST_F(SyncOutboxTest, StateReadsWritesAndDeletes)
{
    EXPECT_FALSE(wait(outbox.readState(QStringLiteral("auto:ws1"))));
    wait(outbox.writeState(QStringLiteral("auto:ws1"), QStringLiteral("1")));
    wait(outbox.writeState(QStringLiteral("cursor:ws1"), QStringLiteral("12")));
    // Writing an existing key replaces its value.
    wait(outbox.writeState(QStringLiteral("cursor:ws1"), QStringLiteral("40")));
    EXPECT_EQ(wait(outbox.readState(QStringLiteral("auto:ws1"))), QStringLiteral("1"));
    EXPECT_EQ(wait(outbox.readState(QStringLiteral("cursor:ws1"))), QStringLiteral("40"));
    // An empty optional deletes the key, so reading it is the same as if it had never been
    // written.
    wait(outbox.writeState(QStringLiteral("auto:ws1"), std::nullopt));
    EXPECT_FALSE(wait(outbox.readState(QStringLiteral("auto:ws1"))));
    // Reading through a new outbox on the reopened database proves the value was stored and not
    // just remembered.
    db.reopen();
    SyncOutbox again(*db);
    EXPECT_EQ(wait(again.readState(QStringLiteral("cursor:ws1"))), QStringLiteral("40"));
}

TEST(SyncReadiness, ReadyForUploadAndServerProcessing)
{
    TempDb db;
    wait(db->insert(db->meetings(), test::meeting(QStringLiteral("m"))));
    auto base = *wait(db->selectOne(db->meetings(), {}));
    // Updates without a WHERE, since m is the only note. The returned copy is unaffected by later
    // calls, so ended stays valid below while the row goes on changing.
    auto withStatus = [&](const QString& status, std::optional<QString> refine) {
        db.exec(QStringLiteral("UPDATE meetings SET status = ?, refine_status = ?"),
                {status, refine ? SqlValue(*refine) : SqlValue()});
        return *wait(db->selectOne(db->meetings(), {}));
    };
    // Replaces the note's single summary row, so each call tests one status alone.
    auto summary = [&](const QString& status) {
        db.exec(QStringLiteral("INSERT OR REPLACE INTO meeting_summaries (meeting_id, status, updated_at) "
                               "VALUES ('m', ?, 1)"),
                {status});
        return wait(db->selectOne(db->meetingSummaries(), {}));
    };
    auto extra = [&](const QString& status) {
        db.exec(QStringLiteral("DELETE FROM extra_summaries"));
        db.exec(QStringLiteral("INSERT INTO extra_summaries (id, meeting_id, title, body, status, created_at) "
                               "VALUES ('e', 'm', 't', 'b', ?, 1)"),
                {status});
        return wait(db->select(db->extraSummaries(), {}));
    };
    const auto ended = withStatus(QStringLiteral("ended"), std::nullopt);
    EXPECT_TRUE(isReadyForUpload(ended, std::nullopt, {}));
    EXPECT_FALSE(isReadyForUpload(withStatus(QStringLiteral("recording"), std::nullopt), std::nullopt, {}));
    // An ended note still waits while its refinement is queued or running; none at all, or a
    // finished one, lets it through.
    EXPECT_FALSE(isReadyForUpload(withStatus(QStringLiteral("ended"), QStringLiteral("queued")), std::nullopt, {}));
    EXPECT_FALSE(isReadyForUpload(withStatus(QStringLiteral("ended"), QStringLiteral("running")), std::nullopt, {}));
    EXPECT_TRUE(isReadyForUpload(withStatus(QStringLiteral("ended"), QStringLiteral("done")), std::nullopt, {}));
    for (const char* s : {"live", "queued", "running"})
        EXPECT_FALSE(isReadyForUpload(ended, summary(QString::fromUtf8(s)), {})) << s;
    // A failed or partial summary counts as finished. Otherwise one error would hold the note back
    // for good.
    for (const char* s : {"done", "partial", "error"})
        EXPECT_TRUE(isReadyForUpload(ended, summary(QString::fromUtf8(s)), {})) << s;
    // Extra summaries block in the same way while queued or running, and not after an error.
    EXPECT_FALSE(isReadyForUpload(ended, std::nullopt, extra(QStringLiteral("running"))));
    EXPECT_FALSE(isReadyForUpload(ended, std::nullopt, extra(QStringLiteral("queued"))));
    EXPECT_TRUE(isReadyForUpload(ended, std::nullopt, extra(QStringLiteral("error"))));
    (void)base;

    for (const char* s : {"uploading", "queued", "processing"})
        EXPECT_TRUE(isServerProcessing(QString::fromUtf8(s))) << s;
    EXPECT_FALSE(isServerProcessing(QStringLiteral("done")));
    // No status at all counts as not processing.
    EXPECT_FALSE(isServerProcessing(std::nullopt));
}

}  // namespace
