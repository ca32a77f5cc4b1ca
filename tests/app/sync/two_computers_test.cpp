// Two computers of the same user, each with its own app database and sync
// service, meeting through one backend.

#include "app/database/meeting_repository.h"
#include "app/database/meeting_titles.h"
#include "app/screens/home/models/notifications_view_model.h"
#include "app/screens/shared/models/note_card_row.h"
#include "app/screens/shared/models/note_rows.h"
#include "app/startup/screen_sources.h"
#include "app/sync/note_sync_payload.h"
#include "app/sync/sync_rpc_client.h"
#include "app/sync/sync_service.h"
#include "tests/app/database/db_test_support.h"
#include "tests/support/backend/backend_env.h"
#include "tests/support/run_task.h"
#include "tests/support/wait_until.h"

#include <QJsonDocument>
#include <QUuid>
#include <gtest/gtest.h>

namespace orv::test {
namespace {

// The leading space is part of the suffix. A conflict copy's title is the cloud title with this
// appended, so tests find copies by exact title or by a LIKE on the ending.
const QString kCopySuffix = QStringLiteral(" (충돌 사본)");

QString newId() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

// Holds just what a Computer needs to sign in and pick its workspace. The user id is used inside
// newUser for the membership and then dropped.
struct User {
    QString email;
    QString workspace;
};

// Policy is the JSON text stored on the workspace, and "{}" sets no restriction. The user and the
// workspace have to exist before addMember can tie them together.
User newUser(const QString& policy = QStringLiteral("{}"))
{
    User u;
    // A random address for each call keeps the users of different tests apart on the shared
    // backend.
    u.email = QStringLiteral("two-%1@example.test").arg(QUuid::createUuid().toString(QUuid::Id128));
    const QString userId = backend().createUser(u.email, QStringLiteral("민지"));
    u.workspace = backend().createWorkspace(QStringLiteral("내 작업공간"), QStringLiteral("personal"),
                                            QStringLiteral("active"), policy);
    backend().addMember(u.workspace, userId, QStringLiteral("owner"));
    return u;
}

// One PC of the user: a database of its own, a real SyncService over it and a signed-in RPC
// client. Two of them built from the same User share a workspace and exchange data through the
// backend alone, so a change shows up on the other side after this one has synced and then that
// one has.
class Computer {
public:
    explicit Computer(const User& user) : workspace_(user.workspace)
    {
        rpc_ = std::make_shared<SyncRpcClient>(signedInClient(user.email));
        steps_ = std::make_shared<RpcSyncSteps>(rpc_);
        SyncServiceDeps deps;
        deps.steps = steps_;
        deps.isBusinessWorkspace = [](const QString&) { return false; };
        deps.isAccessible = [](const QString&) { return true; };
        // The callback captures this, so a Computer must stay at the address where it was built.
        deps.log = [this](const QString& line) { log << line; };
        deps.mfaRequired = [] { return false; };
        deps.refreshAccount = []() -> QCoro::Task<void> { co_return; };
        // Copied to a local so that the callback holds the workspace id by value and does not
        // reach back into this object.
        const QString ws = workspace_;
        deps.currentWorkspaceId = [ws]() -> std::optional<QString> { return ws; };
        sync = std::make_unique<SyncService>(*db, std::move(deps));
        // Turns automatic sync on for the workspace. Without this entry, folders and notes not
        // marked 'manual' would stay queued, and most tests here would find nothing in the cloud.
        runTask(sync->outbox().writeState(QStringLiteral("auto:") + ws, QStringLiteral("1")));
    }

    // Runs one whole sync and blocks until it ends. The assertion returns from this helper alone,
    // so after a failure the calling test still goes on to its next line.
    void syncNow()
    {
        runTask(sync->sync());
        // The streamed message is evaluated only when the assertion fails, which is when
        // errorText() holds a value, so the dereference is valid there.
        ASSERT_FALSE(sync->errorText().has_value()) << sync->errorText()->toStdString();
    }

    // Writes as a user's edit would: the table triggers see the statement and queue the change for
    // the next sync.
    void exec(const QString& sql, SqlArgs args = {})
    {
        runTask(db->run([sql, args](SqlSession& s) { s.execute(sql, args); }));
    }
    SqlRows query(const QString& sql, SqlArgs args = {}) { return db.query(sql, std::move(args)); }
    // Reads the first column of the first row, so the query must return at least one row. COUNT(*)
    // does so even on an empty table; a plain column select needs the row to exist.
    qint64 count(const QString& sql, SqlArgs args = {}) { return query(sql, std::move(args)).at(0).at(0).toInteger(); }

    // Builds the note's sync payload from this computer's own tables, so the payloads of two
    // computers can be compared field by field. Check the optional before using it.
    std::optional<QJsonObject> payload(const QString& id) { return runTask(buildNotePayload(*db, id)); }

    // An ended note with every kind of content, written as a user's edits
    // are (the triggers queue it).
    QString createNote(const QString& title, const std::optional<QString>& folderId = std::nullopt)
    {
        const QString id = newId();
        // The meeting row goes first because the rows below refer to its id. It runs from 1000 to
        // 61000 ms, a one-minute note, and other tests rely on the start of 1000. Without a folder
        // the last argument is SQL NULL.
        exec(QStringLiteral("INSERT INTO meetings (id, title, started_at, ended_at, status, sources, origin, memo, "
                            "participants, folder_id) VALUES (?, ?, 1000, 61000, 'ended', 'mic', 'live', '메모', "
                            "'민지, 준호', ?)"),
             {id, title, folderId ? SqlValue(*folderId) : SqlValue()});
        // Gives lines at 0-900, 1000-1900 and 2000-2900 ms. The first two have speakers S1 and S2
        // and the third has NULL; as only S1 gets a display name below, a named, an unnamed and an
        // unknown speaker are all covered.
        for (int i = 0; i < 3; ++i)
            exec(QStringLiteral("INSERT INTO transcript_segments (meeting_id, source, start_ms, end_ms, content, "
                                "created_at, speaker) VALUES (?, 'mic', ?, ?, ?, 5, ?)"),
                 {id, qint64(i * 1000), qint64(i * 1000 + 900), QStringLiteral("%1번째 줄").arg(i),
                  i == 2 ? SqlValue() : SqlValue(QStringLiteral("S%1").arg(i + 1))});
        exec(QStringLiteral("INSERT INTO meeting_speakers (meeting_id, speaker_key, display_name) VALUES (?, 'S1', '민지')"),
             {id});
        // The status has to be 'done': a note whose summary is 'running' is held back from the
        // push.
        exec(QStringLiteral("INSERT INTO meeting_summaries (meeting_id, status, brief, notes, keywords, updated_at) "
                            "VALUES (?, 'done', '짧은 요약', '- 긴 노트', '[\"예산\",\"일정\"]', 7)"),
             {id});
        exec(QStringLiteral("INSERT INTO action_items (id, meeting_id, task, owner, due, type, confirmed, time_ms, "
                            "done, position, created_at) VALUES (?, ?, '예산안 보내기', '준호', '금요일', 'request', 1, "
                            "75000, 1, 0, 3)"),
             {newId(), id});
        exec(QStringLiteral("INSERT INTO note_marks (id, meeting_id, kind, at_ms, end_ms, content, created_at, "
                            "updated_at) VALUES (?, ?, 'highlight', 1500, 2500, '중요', 11, 12)"),
             {newId(), id});
        exec(QStringLiteral("INSERT INTO extra_summaries (id, meeting_id, title, body, content, status, created_at) "
                            "VALUES (?, ?, '결정 사항', '결정만', '- 예산 확정', 'done', 13)"),
             {newId(), id});
        return id;
    }

    // Stores the name exactly as given, blanks included, which the folder merge test depends on.
    QString createFolder(const QString& name)
    {
        const QString id = newId();
        exec(QStringLiteral("INSERT INTO note_folders (id, name, created_at) VALUES (?, ?, 1)"), {id, name});
        return id;
    }

    // Declared before sync, which is built on it. Members are destroyed in reverse order, so the
    // database outlives the service.
    TempDb db;
    std::unique_ptr<SyncService> sync;
    QStringList log;

private:
    QString workspace_;
    std::shared_ptr<SyncRpcClient> rpc_;
    std::shared_ptr<RpcSyncSteps> steps_;
};

// Asks Postgres directly, past the sync calls, with the id put in place of %1. The result is text,
// so counts are compared with "0" and "1".
QString cloudScalar(const QString& sql, const QString& id) { return backend().pg().scalar(sql.arg(id)); }
// Leaves out rows marked deleted, so a deleted note and one that was not sent both give "0".
const QString kCloudNotes = QStringLiteral("SELECT count(*) FROM public.notes WHERE id = '%1' AND NOT deleted");

// The user must be declared before the computers, which are initialized from it in order. Each
// test gets a new fixture, and with it a new workspace and two empty databases.
class TwoComputersTest : public ::testing::Test {
protected:
    User user = newUser();
    Computer a{user};
    Computer b{user};
};

// The copy of a note the app titled keeps the stored title peers read, and the
// notifications panel names it as the note list does, not by its stored date.
TEST_F(TwoComputersTest, TheConflictNoticeNamesTheCopyAsTheNoteListDoes)
{
    // The same 1000 ms that createNote writes as started_at, so the title built from it is the one
    // the app would give this note.
    const QDateTime start = QDateTime::fromMSecsSinceEpoch(1000);
    const QString stored = defaultMeetingTitle(start);
    const QString id = a.createNote(stored);
    a.syncNow();
    b.syncNow();
    a.exec(QStringLiteral("UPDATE meetings SET memo = 'A의 메모' WHERE id = ?"), {id});
    a.syncNow();
    // B edits while still on the version it pulled before A's second push. Syncing B first would
    // bring in A's memo and leave no conflict.
    b.exec(QStringLiteral("UPDATE meetings SET memo = 'B의 메모' WHERE id = ?"), {id});
    b.syncNow();

    const SqlRows copies = b.query(QStringLiteral("SELECT id FROM meetings WHERE title = ?"), {stored + kCopySuffix});
    ASSERT_EQ(copies.size(), 1u);
    MeetingRepository meetings(*b.db);
    const auto copy = runTask(meetings.getMeeting(copies.at(0).at(0).toText()));
    ASSERT_TRUE(copy.has_value());
    // Builds the row as the note list would, so the expected title comes from the real display
    // path. The notice is compared with this same value further down.
    const QString listed = noteCardRow(noteFacts(*copy), std::nullopt, std::nullopt, QString(), false, false,
                                       QDateTime::currentDateTime())
                               .title;
    EXPECT_EQ(listed, displayMeetingTitle(stored, start) + kCopySuffix);
    // 1000 ms after the epoch is in 1970 in UTC, so that year in the title would mean the stored
    // date had leaked into the list.
    EXPECT_FALSE(listed.contains(QStringLiteral("1970"))) << listed.toStdString();

    // The panel keeps a pointer to the source, so the source is declared first and destroyed last.
    StoreNotificationSource source(*b.db);
    NotificationsViewModel panel(&source);
    // The panel fills asynchronously. Waiting for exactly one row also makes index(0) valid below.
    ASSERT_TRUE(waitUntil([&] { return panel.rowCount() == 1; }));
    EXPECT_EQ(panel.data(panel.index(0), NotificationsViewModel::TitleRole).toString(), listed);
}

TEST_F(TwoComputersTest, NoteMadeOnOneArrivesEqualOnTheOther)
{
    const QString folder = a.createFolder(QStringLiteral("프로젝트"));
    const QString id = a.createNote(QStringLiteral("주간 회의"), folder);
    a.syncNow();
    // An empty outbox means the folder and the note were both accepted, as a sent entry is removed
    // from the queue.
    EXPECT_EQ(a.count(QStringLiteral("SELECT COUNT(*) FROM sync_outbox")), 0);
    // After a push the local row carries the version the cloud gave it and the workspace it is now
    // bound to.
    EXPECT_EQ(a.count(QStringLiteral("SELECT COUNT(*) FROM meetings WHERE server_version IS NOT NULL AND sync_ws = ?"),
                      {user.workspace}),
              1);

    b.syncNow();
    const auto sent = a.payload(id);
    const auto received = b.payload(id);
    ASSERT_TRUE(sent && received);
    // Compared key by key so that a failure names the field that was lost or changed on the way.
    for (const QString& key : notePayloadKeys())
        EXPECT_EQ(sent->value(key), received->value(key)) << key.toStdString();
    // Written under the guard: nothing of it goes back up.
    EXPECT_EQ(b.count(QStringLiteral("SELECT COUNT(*) FROM sync_outbox")), 0);
    // The guard must be gone once the pulled rows are written; one left behind would keep B's own
    // later edits from being queued.
    EXPECT_EQ(b.count(QStringLiteral("SELECT COUNT(*) FROM sync_guard")), 0);
    EXPECT_EQ(b.query(QStringLiteral("SELECT server_version FROM meetings WHERE id = ?"), {id}).at(0).at(0),
              a.query(QStringLiteral("SELECT server_version FROM meetings WHERE id = ?"), {id}).at(0).at(0));

    // Nothing new: a second run on either side changes no version.
    b.syncNow();
    a.syncNow();
    // The first push gave version 1. If B had echoed the note back, or A had sent it again, this
    // would be 2 or more.
    EXPECT_EQ(a.count(QStringLiteral("SELECT server_version FROM meetings WHERE id = ?"), {id}), 1);
}

TEST_F(TwoComputersTest, EditsOnBothSidesGiveOneConflictCopyAndOneNotice)
{
    const QString id = a.createNote(QStringLiteral("기획 회의"));
    a.syncNow();
    b.syncNow();

    // A changes the title and B the memo. The edits touch different fields, yet they still
    // conflict, because versions are kept per note and not per field.
    a.exec(QStringLiteral("UPDATE meetings SET title = '기획 회의 (A)' WHERE id = ?"), {id});
    a.syncNow();
    b.exec(QStringLiteral("UPDATE meetings SET memo = 'B의 메모' WHERE id = ?"), {id});
    b.syncNow();
    // The second run checks that a settled conflict stays settled: still one copy and one notice.
    b.syncNow();

    // The copy holds the cloud side, so its title is A's edited one plus the suffix. B's edit
    // keeps the note's own id.
    const QString copyTitle = QStringLiteral("기획 회의 (A)") + kCopySuffix;
    const SqlRows copies = b.query(QStringLiteral("SELECT id FROM meetings WHERE title = ?"), {copyTitle});
    ASSERT_EQ(copies.size(), 1u);
    const QString copyId = copies.at(0).at(0).toText();
    const SqlRows notices = b.query(QStringLiteral("SELECT title, body, meeting_id FROM app_notifications WHERE kind = 'sync'"));
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices.at(0).at(0).toText(), copyTitle);
    EXPECT_EQ(notices.at(0).at(1).toText(),
              QStringLiteral("다른 곳과 이 PC에서 같은 노트를 따로 고쳤어요. 다른 곳의 내용을 사본으로 받아 두었어요."));
    // The notice points at the copy, not at the note that was edited.
    EXPECT_EQ(notices.at(0).at(2).toText(), copyId);
    // The local edit stays and went up on top of the cloud version.
    EXPECT_EQ(b.query(QStringLiteral("SELECT memo, title FROM meetings WHERE id = ?"), {id}).at(0).at(0).toText(),
              QStringLiteral("B의 메모"));
    EXPECT_EQ(b.count(QStringLiteral("SELECT COUNT(*) FROM sync_outbox")), 0);
    // The copy is a full note: its summary came along and not just the meeting row.
    EXPECT_EQ(b.count(QStringLiteral("SELECT COUNT(*) FROM meeting_summaries WHERE meeting_id = ?"), {copyId}), 1);

    // The other computer takes the winning content and the copy, with no
    // copy or notice of its own.
    a.syncNow();
    EXPECT_EQ(a.query(QStringLiteral("SELECT memo FROM meetings WHERE id = ?"), {id}).at(0).at(0).toText(),
              QStringLiteral("B의 메모"));
    EXPECT_EQ(a.count(QStringLiteral("SELECT COUNT(*) FROM meetings WHERE title LIKE ?"), {QStringLiteral("%") + kCopySuffix}),
              1);
    EXPECT_EQ(a.count(QStringLiteral("SELECT COUNT(*) FROM app_notifications")), 0);
    // One more run on B after A has taken both notes, to show that the exchange has come to rest.
    b.syncNow();
    EXPECT_EQ(b.count(QStringLiteral("SELECT COUNT(*) FROM meetings WHERE title LIKE ?"), {QStringLiteral("%") + kCopySuffix}),
              1);
    EXPECT_EQ(b.count(QStringLiteral("SELECT COUNT(*) FROM app_notifications")), 1);
}

TEST_F(TwoComputersTest, FoldersOfTheSameNameMergeIntoOne)
{
    const QString folderA = a.createFolder(QStringLiteral("프로젝트"));
    const QString noteA = a.createNote(QStringLiteral("A의 노트"), folderA);
    // Blanks around the name do not make it another folder; case would.
    const QString folderB = b.createFolder(QStringLiteral(" 프로젝트 "));
    const QString noteB = b.createNote(QStringLiteral("B의 노트"), folderB);
    b.createFolder(QStringLiteral("Project"));
    a.createFolder(QStringLiteral("project"));

    // Three runs are needed. A sends its folder first, so its id is the one that survives; B then
    // folds its own folder into it and sends its note; A's last run fetches B's note and the
    // folder "Project".
    a.syncNow();
    b.syncNow();
    a.syncNow();

    for (Computer* c : {&a, &b}) {
        // Four folders were made, two on each side. The two of the same name become one, while
        // "Project" and "project" stay apart, which leaves three.
        EXPECT_EQ(c->count(QStringLiteral("SELECT COUNT(*) FROM note_folders")), 3);
        EXPECT_EQ(c->count(QStringLiteral("SELECT COUNT(*) FROM note_folders WHERE id = ?"), {folderB}), 0);
        // B's note was moved to the surviving folder id and did not lose its folder.
        EXPECT_EQ(c->count(QStringLiteral("SELECT COUNT(*) FROM meetings WHERE folder_id = ?"), {folderA}), 2);
        EXPECT_EQ(c->count(QStringLiteral("SELECT COUNT(*) FROM meetings WHERE id IN (?, ?)"), {noteA, noteB}), 2);
        EXPECT_EQ(c->count(QStringLiteral("SELECT COUNT(*) FROM sync_outbox")), 0);
    }
    EXPECT_EQ(b.query(QStringLiteral("SELECT name FROM note_folders WHERE id = ?"), {folderA}).at(0).at(0).toText(),
              QStringLiteral("프로젝트"));
}

TEST_F(TwoComputersTest, CloudDeletionTrashesTheUnchangedNote)
{
    struct Case {
        const char* name;
        const char* onA;
    };
    // Both changes on A must end the same way on B: the note lands in the trash and its row is
    // kept, even when A removed its own row for good.
    const Case cases[] = {
        {"trashed", "UPDATE meetings SET trashed_at = 500 WHERE id = ?"},
        {"deleted for good", "DELETE FROM meetings WHERE id = ?"},
    };
    // The cases share the same two databases, so the trashed note of the first is still there in
    // the second. The count after the loop covers both.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString id = a.createNote(QStringLiteral("지울 노트"));
        a.syncNow();
        b.syncNow();
        // Without this check a note that never reached B could not be told from one handled
        // wrongly below.
        ASSERT_EQ(b.count(QStringLiteral("SELECT COUNT(*) FROM meetings WHERE id = ? AND trashed_at IS NULL"), {id}), 1);

        a.exec(QString::fromUtf8(c.onA), {id});
        a.syncNow();
        EXPECT_EQ(a.count(QStringLiteral("SELECT COUNT(*) FROM sync_outbox")), 0);
        b.syncNow();
        const SqlRows rows =
            b.query(QStringLiteral("SELECT trashed_at, title FROM meetings WHERE id = ?"), {id});
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_FALSE(rows.at(0).at(0).isNull());
        EXPECT_EQ(rows.at(0).at(1).toText(), QStringLiteral("지울 노트"));
        EXPECT_EQ(b.count(QStringLiteral("SELECT COUNT(*) FROM sync_outbox")), 0);
    }
    // A note deleted in the cloud is detached: it no longer carries a version.
    EXPECT_EQ(b.count(QStringLiteral("SELECT COUNT(*) FROM meetings WHERE trashed_at IS NOT NULL AND "
                                     "server_version IS NULL")),
              1);
}

TEST_F(TwoComputersTest, ACloudDeletionOfALocallyEditedNoteSendsItBack)
{
    const QString id = a.createNote(QStringLiteral("살아날 노트"));
    a.syncNow();
    b.syncNow();
    a.exec(QStringLiteral("DELETE FROM meetings WHERE id = ?"), {id});
    a.syncNow();
    EXPECT_EQ(cloudScalar(kCloudNotes, id), QStringLiteral("0"));

    // B edits before it has heard of the deletion, so its next sync meets a deleted cloud note and
    // a queued local change at once. The local change wins.
    b.exec(QStringLiteral("UPDATE meetings SET memo = '아직 쓰는 중' WHERE id = ?"), {id});
    b.syncNow();
    const SqlRows rows = b.query(QStringLiteral("SELECT trashed_at, memo, server_version FROM meetings WHERE id = ?"), {id});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(rows.at(0).at(0).isNull());
    EXPECT_EQ(rows.at(0).at(1).toText(), QStringLiteral("아직 쓰는 중"));
    // A version here means the note is tied to the cloud again and was not merely left in the
    // local database.
    EXPECT_FALSE(rows.at(0).at(2).isNull());
    EXPECT_EQ(cloudScalar(kCloudNotes, id), QStringLiteral("1"));

    // The computer that deleted the note gets it back too, with B's memo.
    a.syncNow();
    EXPECT_EQ(a.query(QStringLiteral("SELECT memo FROM meetings WHERE id = ?"), {id}).at(0).at(0).toText(),
              QStringLiteral("아직 쓰는 중"));
}

TEST_F(TwoComputersTest, NotesThatMustWaitAreNotSent)
{
    struct Case {
        const char* name;
        const char* change;
        // Queue entries expected after the sync: 0 when the note is taken out of the queue, 1 when
        // it stays to be tried later. It is 1 at most because the many inserts of createNote share
        // a single entry for the note.
        int rowsLeft;
    };
    const Case cases[] = {
        {"kept on this computer only", "UPDATE meetings SET sync_mode = 'local_only' WHERE id = ?", 0},
        {"summary still running", "UPDATE meeting_summaries SET status = 'running' WHERE meeting_id = ?", 1},
        {"bound to another workspace", "UPDATE meetings SET sync_ws = 'another-workspace' WHERE id = ?", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString id = a.createNote(QStringLiteral("기다리는 노트"));
        // Applied after createNote has queued the note, so the push has to reject an entry that is
        // already waiting.
        a.exec(QString::fromUtf8(c.change), {id});
        a.syncNow();
        EXPECT_EQ(cloudScalar(kCloudNotes, id), QStringLiteral("0"));
        // Filtered by id because the waiting notes of earlier cases are still in the outbox.
        EXPECT_EQ(a.count(QStringLiteral("SELECT COUNT(*) FROM sync_outbox WHERE ref_id = ?"), {id}), c.rowsLeft);
    }
}

// The since values of the sync_pull calls made from now on.
class PullLog {
public:
    // Clears the call record of the whole backend, so build it after the setup and right before
    // the sync to be watched. A second PullLog also empties the first.
    PullLog() { backend().clearRpcCalls(); }
    // Reads the backend's record afresh at each call and keeps the order in which the pulls were
    // made, so front() is the first page.
    std::vector<qint64> sinces() const
    {
        std::vector<qint64> out;
        for (const auto& call : backend().rpcCalls())
            if (call.name == QLatin1String("sync_pull"))
                out.push_back(qint64(call.params.value(QStringLiteral("p_since")).toDouble()));
        return out;
    }
};

TEST_F(TwoComputersTest, PullStartsBelowTheStoredCursorAndReadsEveryPage)
{
    struct Case {
        const char* stored;
        qint64 since;
    };
    // The pull starts 2000 below the stored cursor but not below zero: 10000 gives 8000, 2000
    // gives 0, and 1500 would give -500 and is raised to 0. Text that is not a number counts as 0.
    const Case cases[] = {{"1500", 0}, {"2000", 0}, {"10000", 8000}, {"not a number", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        runTask(b.sync->outbox().writeState(QStringLiteral("cursor:") + user.workspace, QString::fromUtf8(c.stored)));
        PullLog log;
        b.syncNow();
        ASSERT_FALSE(log.sinces().empty());
        EXPECT_EQ(log.sinces().front(), c.since);
    }

    // More than a page of changes: the second page starts at the first
    // page's cursor, and the cursor stored is the last change.
    runTask(b.sync->outbox().writeState(QStringLiteral("cursor:") + user.workspace, std::nullopt));
    // Written straight into the cloud, with just a title and a start time in the payload, so the
    // pull must also accept notes that lack the other fields.
    backend().pg().exec(QStringLiteral("INSERT INTO public.notes (id, workspace_id, payload) SELECT '%1-' || g, '%2', "
                                       "jsonb_build_object('title', '묶음 ' || g, 'started_at', g) "
                                       "FROM generate_series(1, 250) g")
                            .arg(newId(), user.workspace));
    PullLog log;
    b.syncNow();
    const std::vector<qint64> sinces = log.sinces();
    // 250 notes come in exactly two calls: the first page is full and the second is the last, with
    // no extra empty request.
    ASSERT_EQ(sinces.size(), 2u);
    EXPECT_EQ(sinces[0], 0);
    EXPECT_GT(sinces[1], 0);
    EXPECT_EQ(b.count(QStringLiteral("SELECT COUNT(*) FROM meetings WHERE title LIKE '묶음 %'")), 250);
    const QString last = backend().pg().scalar(
        QStringLiteral("SELECT max(changed) FROM public.notes WHERE workspace_id = '%1'").arg(user.workspace));
    EXPECT_EQ(runTask(b.sync->outbox().readState(QStringLiteral("cursor:") + user.workspace)), last);
    // A lower cursor from the backend is never written back.
    runTask(b.sync->outbox().writeState(QStringLiteral("cursor:") + user.workspace, QStringLiteral("99999999")));
    // With the cursor at 99999999 the pull starts at 99997999, far above any change made here, so
    // it finds nothing and must leave the cursor alone.
    b.syncNow();
    EXPECT_EQ(runTask(b.sync->outbox().readState(QStringLiteral("cursor:") + user.workspace)),
              QStringLiteral("99999999"));
}

TEST_F(TwoComputersTest, ThePushSendsFoldersThenNotesThenDeletions)
{
    const QString goneNote = a.createNote(QStringLiteral("지울 노트"));
    const QString goneFolder = a.createFolder(QStringLiteral("지울 폴더"));
    // Both items must be in the cloud before they are deleted, or there would be no deletions to
    // send.
    a.syncNow();
    // The local order is note, folder, note deletion, folder deletion. The expected order differs
    // from it, so the test would notice a push that simply followed the order of the edits.
    const QString note = a.createNote(QStringLiteral("새 노트"));
    const QString folder = a.createFolder(QStringLiteral("새 폴더"));
    a.exec(QStringLiteral("DELETE FROM meetings WHERE id = ?"), {goneNote});
    a.exec(QStringLiteral("DELETE FROM note_folders WHERE id = ?"), {goneFolder});

    backend().clearRpcCalls();
    a.syncNow();
    QStringList sent;
    // Turns each push call into a short "kind id" line and skips calls of other names, such as the
    // pull. In sync_push_note p_note is an object, in sync_delete_note it is the bare id; folders
    // use one call for both, told apart by p_deleted.
    for (const auto& call : backend().rpcCalls()) {
        const QJsonObject& p = call.params;
        if (call.name == QLatin1String("sync_push_note"))
            sent << QStringLiteral("note ") + p.value(QStringLiteral("p_note")).toObject().value(QStringLiteral("id")).toString();
        else if (call.name == QLatin1String("sync_delete_note"))
            sent << QStringLiteral("note_delete ") + p.value(QStringLiteral("p_note")).toString();
        else if (call.name == QLatin1String("sync_push_folder"))
            sent << (p.value(QStringLiteral("p_deleted")).toBool() ? QStringLiteral("folder_delete ")
                                                                   : QStringLiteral("folder ")) +
                        p.value(QStringLiteral("p_id")).toString();
    }
    EXPECT_EQ(sent, (QStringList{QStringLiteral("folder ") + folder, QStringLiteral("note ") + note,
                                 QStringLiteral("note_delete ") + goneNote,
                                 QStringLiteral("folder_delete ") + goneFolder}));
    EXPECT_EQ(a.count(QStringLiteral("SELECT COUNT(*) FROM sync_outbox")), 0);
}

TEST_F(TwoComputersTest, WithAutoSyncOffOnlyNotesAskedForAreSent)
{
    Computer& off = a;
    // Removes the entry the Computer constructor wrote. An absent entry means automatic sync is
    // off.
    runTask(off.sync->outbox().writeState(QStringLiteral("auto:") + user.workspace, std::nullopt));
    const QString automatic = off.createNote(QStringLiteral("자동"));
    const QString asked = off.createNote(QStringLiteral("올려 달라는 노트"));
    off.exec(QStringLiteral("UPDATE meetings SET sync_mode = 'manual' WHERE id = ?"), {asked});
    const QString folder = off.createFolder(QStringLiteral("폴더"));
    off.syncNow();
    EXPECT_EQ(cloudScalar(kCloudNotes, asked), QStringLiteral("1"));
    EXPECT_EQ(cloudScalar(kCloudNotes, automatic), QStringLiteral("0"));
    EXPECT_EQ(cloudScalar(QStringLiteral("SELECT count(*) FROM public.folders WHERE id = '%1'"), folder),
              QStringLiteral("0"));
    // What was not sent stays queued and is not dropped. Folders wait as well, since they have no
    // 'manual' mark here.
    EXPECT_EQ(off.count(QStringLiteral("SELECT COUNT(*) FROM sync_outbox WHERE ref_id IN (?, ?)"), {automatic, folder}), 2);
}

// Stands outside the fixture because the policy has to be on the workspace when the user is made.
TEST(TwoComputersPolicyTest, AConflictIsHeldWhileDownloadsAreNotAllowed)
{
    const User user = newUser(QStringLiteral(R"({"allow_pc_download": false})"));
    Computer a{user};
    const QString id = a.createNote(QStringLiteral("정책 노트"));
    a.syncNow();
    ASSERT_EQ(cloudScalar(kCloudNotes, id), QStringLiteral("1"));
    // The cloud moves on without this computer.
    backend().pg().exec(QStringLiteral("UPDATE public.notes SET version = version + 1 WHERE id = '%1'").arg(id));

    // The local row is still at version 1 while the cloud is now at 2, so pushing this edit runs
    // into a conflict.
    a.exec(QStringLiteral("UPDATE meetings SET title = '여기서 고침' WHERE id = ?"), {id});
    a.syncNow();
    // Settling the conflict would mean downloading the cloud side, which the policy forbids. The
    // note is counted as held, and syncNow shows that this is not reported as an error.
    EXPECT_EQ(a.sync->heldCount(), 1);
    EXPECT_EQ(a.count(QStringLiteral("SELECT COUNT(*) FROM sync_outbox WHERE kind = 'note' AND ref_id = ?"), {id}), 1);
    EXPECT_EQ(a.count(QStringLiteral("SELECT COUNT(*) FROM meetings")), 1);
    a.syncNow();
    // Still 1 and not 2: the count describes the current state and does not add up over runs.
    EXPECT_EQ(a.sync->heldCount(), 1);

    // Once downloads are allowed the conflict is settled with a copy.
    backend().pg().exec(QStringLiteral("UPDATE public.workspaces SET policy = '{}' WHERE id = '%1'").arg(user.workspace));
    a.syncNow();
    EXPECT_EQ(a.sync->heldCount(), 0);
    EXPECT_EQ(a.count(QStringLiteral("SELECT COUNT(*) FROM meetings WHERE title = ?"),
                      {QStringLiteral("정책 노트") + kCopySuffix}),
              1);
    EXPECT_EQ(a.count(QStringLiteral("SELECT COUNT(*) FROM sync_outbox")), 0);
    // The edit made here wins under the note's own id, while the earlier cloud title lives on in
    // the copy.
    EXPECT_EQ(cloudScalar(QStringLiteral("SELECT payload->>'title' FROM public.notes WHERE id = '%1'"), id),
              QStringLiteral("여기서 고침"));
}

TEST_F(TwoComputersTest, ANoteThatFailsToApplyIsFetchedAgainUntilItApplies)
{
    const QString bad = a.createNote(QStringLiteral("깨진 노트"));
    a.syncNow();
    const PgCluster& pg = backend().pg();
    pg.exec(QStringLiteral("UPDATE public.notes SET payload = jsonb_set(payload, '{started_at}', '\"곧\"') "
                           "WHERE id = '%1'")
                .arg(bad));

    // syncNow also checks that one broken note does not fail the whole run.
    b.syncNow();
    EXPECT_EQ(b.count(QStringLiteral("SELECT COUNT(*) FROM meetings WHERE id = ?"), {bad}), 0);
    EXPECT_TRUE(b.log.contains(QStringLiteral("[sync] 노트 적용 실패 CloudNoteMalformed"))) << b.log.join('\n').toStdString();

    // Move the cursor far past the broken note's change, so only the
    // remembered failure can bring it.
    pg.exec(QStringLiteral("SELECT setval('public.change_seq', nextval('public.change_seq') + 10000)"));
    // This note takes a change number past the gap, so B's cursor moves beyond the broken note by
    // far more than the 2000 the pull steps back.
    const QString good = a.createNote(QStringLiteral("멀쩡한 노트"));
    a.syncNow();
    b.syncNow();
    EXPECT_EQ(b.count(QStringLiteral("SELECT COUNT(*) FROM meetings WHERE id = ?"), {good}), 1);
    EXPECT_EQ(b.count(QStringLiteral("SELECT COUNT(*) FROM meetings WHERE id = ?"), {bad}), 0);

    // Repaired in place, without a new change for the pull to see.
    pg.exec(QStringLiteral("UPDATE public.notes SET payload = jsonb_set(payload, '{started_at}', '1000') "
                           "WHERE id = '%1'")
                .arg(bad));
    // The repair put back 1000, the start createNote had written, so the two payloads can be equal
    // in full.
    b.syncNow();
    const auto sent = a.payload(bad);
    const auto received = b.payload(bad);
    ASSERT_TRUE(sent && received);
    EXPECT_EQ(*sent, *received);
    // The list of failed notes is removed once the last of them has been applied.
    EXPECT_FALSE(runTask(b.sync->outbox().readState(QStringLiteral("failed:") + user.workspace)).has_value());
}

}  // namespace
}  // namespace orv::test
