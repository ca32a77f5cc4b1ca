// The sync triggers queue what changed, silenced by the guard row.
#include "db_test_support.h"

using namespace orv;
using namespace orv::test;

namespace {

// One queued change. base and ws stay SqlValue because they can be null, which the folder deletion
// test checks for base.
struct Outbox {
    QString kind, ref;
    qint64 at;
    SqlValue base, ws;
};

// Returns the queue sorted by at, so the indexes used in the tests follow the order of queueing.
// The fields are read by position and must match the column order of the SELECT.
std::vector<Outbox> outbox(TempDb& t)
{
    std::vector<Outbox> out;
    for (const auto& r : t.query(QStringLiteral("SELECT kind, ref_id, at, base, ws FROM sync_outbox ORDER BY at")))
        out.push_back({r.at(0).toText(), r.at(1).toText(), r.at(2).toInteger(), r.at(3), r.at(4)});
    return out;
}

class Triggers : public ::testing::Test {
protected:
    // Inserting m1 fires a trigger itself, so the queue is emptied afterwards. Each test starts
    // with one meeting and nothing queued.
    void SetUp() override
    {
        wait(t->insert(t->meetings(), meeting(QStringLiteral("m1"))));
        t.exec(QStringLiteral("DELETE FROM sync_outbox"));
    }
    TempDb t;
};

}  // namespace

// The local_only mode does not hold back the insert trigger, so a queued note says nothing about
// the mode of its meeting.
TEST_F(Triggers, InsertQueuesEvenLocalOnlyNotes)
{
    auto c = meeting(QStringLiteral("m2"));
    c.syncMode = QStringLiteral("local_only");
    wait(t->insert(t->meetings(), c));
    auto o = outbox(t);
    ASSERT_EQ(o.size(), 1u);
    EXPECT_EQ(o[0].kind, QStringLiteral("note"));
    EXPECT_EQ(o[0].ref, QStringLiteral("m2"));
}

TEST_F(Triggers, MeetingUpdatesQueueOnlyForTheWatchedColumns)
{
    // set is the assignment that goes into the UPDATE statement; queues tells whether it should
    // leave a row.
    struct Case {
        const char* set;
        bool queues;
    };
    // What counts is the column named in the UPDATE, not a changed value: "status = status" queues
    // although nothing differs. Columns such as server_version and sync_ws are not watched, so
    // writing them does not put the meeting back in the queue.
    const Case cases[] = {
        {"server_version = 4", false}, {"sync_ws = 'w'", false},     {"remote_audio = 'r'", false},
        {"refine_status = 'done'", false}, {"briefing = 'b'", false}, {"shared_at = 5", false},
        {"sync_mode = 'manual'", false}, {"title = 'new'", true},     {"status = status", true},
        {"memo = 'm'", true},            {"participants = 'a, b'", true}, {"trashed_at = 9", true},
    };
    for (const Case& c : cases) {
        // Emptied for each case, since a row left by an earlier case would be counted again.
        t.exec(QStringLiteral("DELETE FROM sync_outbox"));
        // The assignment is inserted as SQL text because a column name cannot be bound as a
        // parameter.
        t.exec(QStringLiteral("UPDATE meetings SET %1 WHERE id = 'm1'").arg(QLatin1String(c.set)));
        EXPECT_EQ(outbox(t).size(), c.queues ? 1u : 0u) << c.set;
    }
}

TEST_F(Triggers, ChildRowsQueueTheirMeeting)
{
    // The second meeting must exist before the mark can move to it. Its own insert is then removed
    // from the queue.
    wait(t->insert(t->meetings(), meeting(QStringLiteral("m2"))));
    t.exec(QStringLiteral("DELETE FROM sync_outbox"));
    // The queued ref is the meeting m1, not the mark k1: child rows have no entry of their own.
    wait(t->insert(t->noteMarks(), NoteMarksCompanion::insert(QStringLiteral("k1"), QStringLiteral("m1"),
                                                              QStringLiteral("bookmark"), 0, 1, 1)));
    auto o = outbox(t);
    ASSERT_EQ(o.size(), 1u);
    EXPECT_EQ(o[0].ref, QStringLiteral("m1"));
    // Moving a child row to another meeting queues only the new one.
    t.exec(QStringLiteral("DELETE FROM sync_outbox"));
    t.exec(QStringLiteral("UPDATE note_marks SET meeting_id = 'm2' WHERE id = 'k1'"));
    o = outbox(t);
    ASSERT_EQ(o.size(), 1u);
    EXPECT_EQ(o[0].ref, QStringLiteral("m2"));
    // Deleting one child of an existing meeting queues it.
    t.exec(QStringLiteral("DELETE FROM sync_outbox"));
    // The table holds only k1, which belongs to m2 by now, so m2 is the meeting to expect.
    t.exec(QStringLiteral("DELETE FROM note_marks"));
    o = outbox(t);
    ASSERT_EQ(o.size(), 1u);
    EXPECT_EQ(o[0].ref, QStringLiteral("m2"));
}

TEST_F(Triggers, MeetingDeletionAndItsCascades)
{
    struct Case {
        const char* name;
        std::optional<qint64> serverVersion;
        const char* mode;
        bool leavesDelete;
    };
    // A deletion is reported only if the meeting has a server version and is not local_only. The
    // other two cases each lack one of these conditions. sync_ws is set in all three, so it does
    // not decide the outcome.
    const Case cases[] = {
        {"never uploaded", std::nullopt, "auto", false},
        {"uploaded", 7, "auto", true},
        {"uploaded local-only", 7, "local_only", false},
    };
    int n = 0;
    for (const Case& c : cases) {
        const QString id = QStringLiteral("d%1").arg(n++);
        auto m = meeting(id);
        m.serverVersion = c.serverVersion;
        m.syncWs = QStringLiteral("ws1");
        m.syncMode = QString::fromUtf8(c.mode);
        wait(t->insert(t->meetings(), m));
        // The segment and the action item give the later deletion something to cascade to, which
        // brings the child triggers into play.
        wait(t->insert(t->transcriptSegments(),
                       TranscriptSegmentsCompanion::insert(id, QStringLiteral("mic"), 0, 1, QStringLiteral("a"), 1)));
        wait(t->insert(t->actionItems(), ActionItemsCompanion::insert(QStringLiteral("a") + id, id, QStringLiteral("t"), 0, 1)));
        t.exec(QStringLiteral("DELETE FROM sync_outbox WHERE ref_id <> ?"), {id});
        // Three inserts leave one row, because a meeting that is already queued is not queued
        // twice.
        ASSERT_EQ(outbox(t).size(), 1u) << c.name;  // the "note" row
        // The waiting note row must go together with the meeting. If it stayed, the reported case
        // would show two rows and the others one.
        t.exec(QStringLiteral("DELETE FROM meetings WHERE id = ?"), {id});
        auto o = outbox(t);
        if (c.leavesDelete) {
            ASSERT_EQ(o.size(), 1u) << c.name;
            EXPECT_EQ(o[0].kind, QStringLiteral("note_delete"));
            // The deleted row can no longer be looked up, so the queue entry itself carries its
            // server version 7 and its ws1.
            EXPECT_EQ(o[0].base.toInteger(), 7);
            EXPECT_EQ(o[0].ws.toText(), QStringLiteral("ws1"));
        } else {
            EXPECT_TRUE(o.empty()) << c.name << ": cascaded child deletes queue nothing";
        }
        t.exec(QStringLiteral("DELETE FROM sync_outbox"));
    }
}

TEST_F(Triggers, FolderRenameAndDeletion)
{
    wait(t->insert(t->noteFolders(), NoteFoldersCompanion::insert(QStringLiteral("f1"), QStringLiteral("기본폴더"), 1)));
    ASSERT_EQ(outbox(t).size(), 1u);
    EXPECT_EQ(outbox(t)[0].kind, QStringLiteral("folder"));
    t.exec(QStringLiteral("DELETE FROM sync_outbox"));
    t.exec(QStringLiteral("UPDATE note_folders SET created_at = 2 WHERE id = 'f1'"));
    EXPECT_TRUE(outbox(t).empty()) << "only the name is watched";
    t.exec(QStringLiteral("UPDATE note_folders SET name = 'x' WHERE id = 'f1'"));
    EXPECT_EQ(outbox(t).size(), 1u);

    // An uploaded folder with a note filed in it.
    t.exec(QStringLiteral("UPDATE note_folders SET server_version = 3, sync_ws = 'w' WHERE id = 'f1'"));
    // Filing the meeting queues it as well, so the queue is cleared before the deletion that is
    // under test.
    t.exec(QStringLiteral("UPDATE meetings SET folder_id = 'f1' WHERE id = 'm1'"));
    t.exec(QStringLiteral("DELETE FROM sync_outbox"));
    t.exec(QStringLiteral("DELETE FROM note_folders WHERE id = 'f1'"));
    auto o = outbox(t);
    ASSERT_EQ(o.size(), 2u);
    // The foreign key clears folder_id, and that update names a watched column.
    std::map<QString, Outbox> byKind;
    // Looking rows up by kind keeps the test independent of whether the folder trigger or the
    // foreign key update queued first.
    for (auto& r : o)
        byKind[r.kind] = r;
    EXPECT_EQ(byKind[QStringLiteral("note")].ref, QStringLiteral("m1"));
    EXPECT_EQ(byKind[QStringLiteral("folder_delete")].ws.toText(), QStringLiteral("w"));
    // Unlike note_delete, the entry for a folder has a null base although the folder had server
    // version 3.
    EXPECT_TRUE(byKind[QStringLiteral("folder_delete")].base.isNull());
    EXPECT_EQ(t.scalar(QStringLiteral("SELECT COUNT(*) FROM meetings WHERE folder_id IS NULL")), 1);

    // A folder never uploaded leaves nothing behind.
    wait(t->insert(t->noteFolders(), NoteFoldersCompanion::insert(QStringLiteral("f2"), QStringLiteral("a"), 1)));
    t.exec(QStringLiteral("DELETE FROM note_folders WHERE id = 'f2'"));
    // The rows from deleting f1 are still queued, so the check looks for f2 instead of an empty
    // queue.
    for (const auto& r : outbox(t))
        EXPECT_NE(r.ref, QStringLiteral("f2"));
}

TEST_F(Triggers, QueueTimesStrictlyIncrease)
{
    // Far in the future: every new queueing must still climb above it.
    t.exec(QStringLiteral("INSERT INTO sync_outbox (kind, ref_id, at) VALUES ('folder', 'zz', 99999999999999)"));
    // Five updates of the same meeting must end in one row, whose time moves up instead of a new
    // row being added.
    wait(t->run([](SqlSession& s) {
        for (int i = 0; i < 5; ++i)
            s.execute(QStringLiteral("UPDATE meetings SET title = ? WHERE id = 'm1'"), {QString::number(i)});
    }));
    t.exec(QStringLiteral("UPDATE meetings SET memo = 'a' WHERE id = 'm1'"));
    wait(t->insert(t->meetings(), meeting(QStringLiteral("m2"))));
    auto o = outbox(t);
    // The planted row, m1 and m2, in that order.
    ASSERT_EQ(o.size(), 3u);
    EXPECT_EQ(o[0].at, 99999999999999);
    EXPECT_EQ(o[1].ref, QStringLiteral("m1")) << "a queued note keeps one row";
    // The current time is far below the planted value, so a trigger that only read the clock would
    // fail here. The new time has to be above the largest one already queued.
    EXPECT_GT(o[1].at, o[0].at);
    EXPECT_GT(o[2].at, o[1].at);
}

// Both inserts can fall within the same millisecond, where the clock alone would give equal times
// and leave their order open.
TEST_F(Triggers, TwoQueueingsInOneMillisecond)
{
    wait(t->transaction([](SqlSession& s) {
        s.execute(QStringLiteral("INSERT INTO note_folders (id, name, created_at) VALUES ('a', 'a', 1)"));
        s.execute(QStringLiteral("INSERT INTO note_folders (id, name, created_at) VALUES ('b', 'b', 1)"));
    }));
    auto o = outbox(t);
    ASSERT_EQ(o.size(), 2u);
    EXPECT_GT(o[1].at, o[0].at);
}

TEST_F(Triggers, GuardSilencesEveryTrigger)
{
    wait(t->insert(t->noteFolders(), NoteFoldersCompanion::insert(QStringLiteral("f1"), QStringLiteral("a"), 1)));
    // A meeting without a server version leaves nothing on deletion even when unguarded, so m1
    // gets one to make the silence meaningful.
    t.exec(QStringLiteral("UPDATE meetings SET server_version = 1 WHERE id = 'm1'"));
    t.exec(QStringLiteral("DELETE FROM sync_outbox"));
    wait(t->transaction([](SqlSession& s) {
        // The guard row is added and removed within one transaction, so a rollback takes it away
        // too and the triggers cannot stay silenced by accident.
        s.execute(QStringLiteral("INSERT INTO sync_guard (id) VALUES (1) ON CONFLICT DO NOTHING"));
        s.execute(QStringLiteral("INSERT INTO meetings (id, title, started_at, sources) VALUES ('m3', 't', 1, '')"));
        s.execute(QStringLiteral("UPDATE meetings SET title = 'x'"));
        // For each child table the insert comes first, then the update, then the delete, so that
        // every statement meets a row and would fire its trigger. Meetings go last: deleting them
        // earlier would remove the children by cascade and leave the direct deletes with nothing
        // to do.
        for (const char* sql : {
                 "INSERT INTO transcript_segments (meeting_id, source, start_ms, end_ms, content, created_at) VALUES ('m1','mic',0,1,'a',1)",
                 "UPDATE transcript_segments SET content = 'b'",
                 "INSERT INTO meeting_speakers VALUES ('m1', 'S1', 'a')",
                 "UPDATE meeting_speakers SET display_name = 'b'",
                 "INSERT INTO meeting_summaries (meeting_id, updated_at) VALUES ('m1', 1)",
                 "UPDATE meeting_summaries SET notes = 'n'",
                 "INSERT INTO action_items (id, meeting_id, task, position, created_at) VALUES ('a','m1','t',0,1)",
                 "UPDATE action_items SET done = 1",
                 "INSERT INTO note_marks (id, meeting_id, kind, at_ms, created_at, updated_at) VALUES ('k','m1','memo',0,1,1)",
                 "UPDATE note_marks SET content = 'c'",
                 "INSERT INTO extra_summaries (id, meeting_id, title, body, created_at) VALUES ('e','m1','t','b',1)",
                 "UPDATE extra_summaries SET content = 'c'",
                 "DELETE FROM transcript_segments", "DELETE FROM meeting_speakers", "DELETE FROM meeting_summaries",
                 "DELETE FROM action_items", "DELETE FROM note_marks", "DELETE FROM extra_summaries",
                 "INSERT INTO note_folders (id, name, created_at) VALUES ('f2', 'b', 1)",
                 "UPDATE note_folders SET name = 'z'", "DELETE FROM note_folders", "DELETE FROM meetings"})
            s.execute(QString::fromUtf8(sql));
        // Without this the insert of m4 below would be silenced as well.
        s.execute(QStringLiteral("DELETE FROM sync_guard"));
    }));
    EXPECT_TRUE(outbox(t).empty());
    // Without the guard the same kind of write queues again.
    wait(t->insert(t->meetings(), meeting(QStringLiteral("m4"))));
    EXPECT_EQ(outbox(t).size(), 1u);
}
