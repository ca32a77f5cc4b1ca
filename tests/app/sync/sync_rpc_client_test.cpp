// Every procedure wrapper against the PostgreSQL-backed test backend.

#include "app/sync/sync_rpc_client.h"
#include "tests/support/backend/backend_env.h"
#include "tests/support/run_task.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QUuid>
#include <functional>
#include <gtest/gtest.h>

namespace orv::test {
namespace {

// The random part keeps accounts apart, so tests can share one database without clashing. For
// "notes" the result is "notes-" plus 32 hex digits and "@example.test". The name is read as
// Latin-1, so pass plain ASCII.
QString uniqueEmail(const char* who)
{
    return QStringLiteral("%1-%2@example.test").arg(QString::fromLatin1(who), QUuid::createUuid().toString(QUuid::Id128));
}

// Ids are made on this side and sent along, as 36 characters with hyphens and no braces. A fresh
// one also serves as an id the backend has never seen.
QString newId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// A complete, valid note as pushNote takes it; tests that need a bad one alter a copy. Both values
// are filled in by one arg call, so a "%2" inside the id would stay as it is. They go into the
// JSON text unescaped: a quote or backslash in the title would make the parse fail and yield an
// empty object. Because the literal is raw, its \n and \" are JSON escapes, and keywords is a
// string that itself holds a JSON array.
QJsonObject notePayload(const QString& id, const QString& title)
{
    return QJsonDocument::fromJson(QStringLiteral(R"({"id":"%1","title":"%2","started_at":1000,"ended_at":2000,
        "origin":"live","memo":null,"participants":"","trashed_at":null,"folder_id":null,"folder_name":null,
        "segments":[{"start_ms":0,"end_ms":500,"speaker":1,"text":"안녕하세요"},{"start_ms":500,"end_ms":900,"speaker":2,"text":"네"}],
        "speakers":[{"speaker":1,"name":"민지"}],"summary":"## 요약\n\n짧게","action_items":null,"keywords":"[\"예산\"]",
        "marks":[],"extras":[{"id":"x1","title":"t","body":"b","content":"c","created_at":5}]})")
                                       .arg(id, title)
                                       .toUtf8())
        .object();
}

// One signed-in user with a workspace of their own. The client is shared with rpc, so a test can
// go through the procedure wrappers or use the client directly for table reads and URLs under the
// same session.
struct Account {
    QString userId;
    QString personal;
    std::shared_ptr<BackendClient> client;
    std::unique_ptr<SyncRpcClient> rpc;
};

// Builds the account from the bottom up: user, workspace, ownership, then the session that the
// wrapper uses. The policy is JSON text stored with the workspace; the default "{}" sets nothing,
// so the backend's defaults apply.
Account makeAccount(const char* who, const QString& policy = QStringLiteral("{}"))
{
    Account a;
    const QString email = uniqueEmail(who);
    a.userId = backend().createUser(email, QString::fromLatin1(who));
    a.personal = backend().createWorkspace(QStringLiteral("내 작업공간"), QStringLiteral("personal"),
                                           QStringLiteral("active"), policy);
    backend().addMember(a.personal, a.userId, QStringLiteral("owner"));
    a.client = signedInClient(email);
    a.rpc = std::make_unique<SyncRpcClient>(a.client);
    return a;
}

// Passes when the task fails with exactly the given marker type. Name the marker and let T be
// deduced from the task. The marker's handler stands before the AppException one, so a marker that
// is itself an AppException is not reported as the wrong failure. An exception of neither kind
// leaves the function and fails the test through the framework.
template <typename Marker, typename T> void expectMarker(QCoro::Task<T> task)
{
    try {
        runTask(std::move(task));
        ADD_FAILURE() << "no failure";
    } catch (const Marker&) {
    } catch (const AppException& e) {
        ADD_FAILURE() << "wrong failure: " << e.toString().toStdString();
    }
}

// Follows one note's version from creation to revival: 1 on the first push, 2 on the edit, 3 on
// deletion, 4 when pushed again. The refused calls in between must not move it.
TEST(SyncRpcClientTest, NotesRoundTripWithVersionChecks)
{
    Account a = makeAccount("notes");
    const QString id = newId();
    // No base claims that the cloud has no live note with this id; a number claims that the cloud
    // stands at exactly that version. An accepted push returns the new version, which becomes the
    // base for the next one.
    EXPECT_EQ(runTask(a.rpc->pushNote(a.personal, notePayload(id, QStringLiteral("첫 회의")), std::nullopt)), 1);
    EXPECT_EQ(runTask(a.rpc->pushNote(a.personal, notePayload(id, QStringLiteral("고친 회의")), 1)), 2);
    // The cloud moved on, or the note already exists: a conflict.
    expectMarker<SyncConflict>(a.rpc->pushNote(a.personal, notePayload(id, QStringLiteral("x")), 1));
    expectMarker<SyncConflict>(a.rpc->pushNote(a.personal, notePayload(id, QStringLiteral("x")), std::nullopt));
    // A base for a note the cloud never had.
    expectMarker<SyncNotFound>(a.rpc->pushNote(a.personal, notePayload(newId(), QStringLiteral("x")), 4));

    // Version 2 and the second title show that the refused pushes with title "x" left nothing
    // behind.
    const auto note = runTask(a.rpc->getNote(id));
    ASSERT_TRUE(note.has_value());
    EXPECT_EQ(note->value("version").toInt(), 2);
    EXPECT_EQ(note->value("title").toString(), QStringLiteral("고친 회의"));
    EXPECT_FALSE(note->value("deleted").toBool());
    const QJsonArray segments = note->value("segments").toArray();
    ASSERT_EQ(segments.size(), 2);
    // The payload's segments carry no idx. The backend numbers them by their position in the
    // array, so the order sent is the order read back.
    EXPECT_EQ(segments[0].toObject().value("idx").toInt(), 0);
    EXPECT_EQ(segments[1].toObject().value("idx").toInt(), 1);
    EXPECT_EQ(segments[1].toObject().value("text").toString(), QStringLiteral("네"));
    const QJsonArray summaries = note->value("summaries").toArray();
    // The three texts of the payload come back as rows with a kind. The null action_items makes no
    // row, which leaves summary at 0 and keywords at 1.
    ASSERT_EQ(summaries.size(), 2);  // no action items were sent
    EXPECT_EQ(summaries[0].toObject().value("kind").toString(), QStringLiteral("summary"));
    EXPECT_EQ(summaries[1].toObject().value("kind").toString(), QStringLiteral("keywords"));
    EXPECT_EQ(note->value("extras").toArray()[0].toObject().value("note_id").toString(), id);
    EXPECT_TRUE(note->value("audio_path").isNull());

    // An unknown id is an empty result here, not an exception, unlike the push with a base and the
    // deletion of an unknown note.
    EXPECT_FALSE(runTask(a.rpc->getNote(newId())).has_value());

    // Deletion: on the right base only; a deleted note reads as deleted.
    expectMarker<SyncConflict>(a.rpc->deleteNote(id, 1));
    // A deletion takes a version of its own, so 2 becomes 3, and the row stays readable with its
    // deleted flag. That is how another device can learn of it.
    runTask(a.rpc->deleteNote(id, 2));
    const auto gone = runTask(a.rpc->getNote(id));
    ASSERT_TRUE(gone.has_value());
    EXPECT_TRUE(gone->value("deleted").toBool());
    EXPECT_EQ(gone->value("version").toInt(), 3);
    // Leaving out the base skips the version comparison, but the note must still exist.
    expectMarker<SyncNotFound>(a.rpc->deleteNote(newId(), std::nullopt));
    // Pushed again without base, it comes back.
    EXPECT_EQ(runTask(a.rpc->pushNote(a.personal, notePayload(id, QStringLiteral("다시")), std::nullopt)), 4);
}

// Runs folders through the plain listing and through pull, which differ on deleted ones: the
// listing drops them, while pull reports them with a flag.
TEST(SyncRpcClientTest, FoldersAndPullPages)
{
    Account a = makeAccount("folders");
    const QString f1 = newId();
    const QString f2 = newId();
    EXPECT_EQ(runTask(a.rpc->pushFolder(a.personal, f1, QStringLiteral("프로젝트"), false)), 1);
    EXPECT_EQ(runTask(a.rpc->pushFolder(a.personal, f2, QStringLiteral("기타"), false)), 1);
    EXPECT_EQ(runTask(a.rpc->pushFolder(a.personal, f1, QStringLiteral("프로젝트 A"), false)), 2);
    // The second push of f1 renames it and raises its version to 2 instead of adding a third
    // folder. f1 was created first yet is listed second, so the listing does not follow creation
    // order.
    const QJsonArray listed = runTask(a.rpc->folders(a.personal));
    ASSERT_EQ(listed.size(), 2);
    EXPECT_EQ(listed[0].toObject().value("id").toString(), f2);
    EXPECT_EQ(listed[1].toObject().value("name").toString(), QStringLiteral("프로젝트 A"));
    // A folder deletion is a push with the flag set; the name can be empty. It raises f2 from 1 to
    // 2. Deleting a folder the cloud never had gives no version and no failure.
    EXPECT_EQ(runTask(a.rpc->pushFolder(a.personal, f2, QString(), true)), 2);
    EXPECT_FALSE(runTask(a.rpc->pushFolder(a.personal, newId(), QString(), true)).has_value());
    EXPECT_EQ(runTask(a.rpc->folders(a.personal)).size(), 1);

    const QString note = newId();
    runTask(a.rpc->pushNote(a.personal, notePayload(note, QStringLiteral("n")), std::nullopt));
    // Starting from 0 reads the workspace from the beginning. Folders come in the order of their
    // last change: f1 was renamed before f2 was deleted, so f1 is first and the deleted f2 second.
    const QJsonObject page = runTask(a.rpc->pull(a.personal, 0));
    EXPECT_FALSE(page.value("more").toBool());
    const QJsonArray folders = page.value("folders").toArray();
    ASSERT_EQ(folders.size(), 2);
    EXPECT_EQ(folders[0].toObject().value("id").toString(), f1);
    EXPECT_TRUE(folders[1].toObject().value("deleted").toBool());
    const QJsonArray notes = page.value("notes").toArray();
    ASSERT_EQ(notes.size(), 1);
    EXPECT_EQ(notes[0].toObject().value("id").toString(), note);
    EXPECT_EQ(notes[0].toObject().value("version").toInt(), 1);
    // From the page's cursor nothing is left; the cursor stays.
    const qint64 cursor = qint64(page.value("cursor").toDouble());
    // The cursor travels as a JSON number, hence the step through double, which is exact for whole
    // numbers up to 2^53.
    EXPECT_GT(cursor, 0);
    const QJsonObject rest = runTask(a.rpc->pull(a.personal, cursor));
    EXPECT_TRUE(rest.value("notes").toArray().isEmpty());
    // An empty page hands back the cursor it was given. A zero here would make a client that
    // stores it read everything again.
    EXPECT_EQ(qint64(rest.value("cursor").toDouble()), cursor);
}

// Three folders with a page size of two need two pages: the first holds made[0] and made[1] and
// says there is more, the second holds made[2] and says there is not.
TEST(SyncRpcClientTest, PullPagesFollowTheCursorWithoutOverlap)
{
    Account a = makeAccount("pages");
    QStringList made;
    for (int i = 0; i < 3; ++i) {
        made << newId();
        runTask(a.rpc->pushFolder(a.personal, made.last(), QStringLiteral("f%1").arg(i), false));
    }
    // Goes through call because pull takes only a workspace and a cursor, while this test needs a
    // small p_limit to force a second page.
    const auto page = [&](qint64 since) {
        QJsonObject params{{QStringLiteral("p_ws"), a.personal}, {QStringLiteral("p_since"), double(since)},
                           {QStringLiteral("p_limit"), 2}};
        return runTask(a.rpc->call(QStringLiteral("sync_pull"), params)).toObject();
    };
    const QJsonObject first = page(0);
    EXPECT_TRUE(first.value("more").toBool());
    ASSERT_EQ(first.value("folders").toArray().size(), 2);
    EXPECT_EQ(first.value("folders").toArray()[1].toObject().value("id").toString(), made[1]);
    const QJsonObject second = page(qint64(first.value("cursor").toDouble()));
    EXPECT_FALSE(second.value("more").toBool());
    ASSERT_EQ(second.value("folders").toArray().size(), 1);
    EXPECT_EQ(second.value("folders").toArray()[0].toObject().value("id").toString(), made[2]);
    // The cursor has to grow from page to page, or a client looping while "more" is true would not
    // get past the first one.
    EXPECT_GT(second.value("cursor").toDouble(), first.value("cursor").toDouble());
}

// A workspace's policy must reach the client as stored, and a download block must hold on the
// backend too, not just in the app.
TEST(SyncRpcClientTest, PolicyAndDownloadBlock)
{
    Account open = makeAccount("open");
    EXPECT_EQ(runTask(open.rpc->policy(open.personal)), SyncPolicy{});

    Account strict = makeAccount("strict", QStringLiteral(R"({"force_sync":true,"allow_pc_download":false})"));
    // The first field is force_sync and the second allow_pc_download, so the stored pair true and
    // false reads as {true, false}.
    EXPECT_EQ(runTask(strict.rpc->policy(strict.personal)), (SyncPolicy{true, false}));
    const QString id = newId();
    // The block works in one direction: pushing the note succeeds, and only reading it back is
    // refused.
    runTask(strict.rpc->pushNote(strict.personal, notePayload(id, QStringLiteral("n")), std::nullopt));
    expectMarker<PcDownloadDisabled>(strict.rpc->getNote(id));

    expectMarker<SyncNotFound>(open.rpc->policy(newId()));

    // A backend without the procedure: the default policy, no failure.
    backend().pg().exec(QStringLiteral("alter function public.sync_policy(text) rename to sync_policy_away"));
    // Starts out different from the default on purpose. If the call below threw, this value would
    // survive and the final comparison would fail.
    SyncPolicy fallback{true, false};
    // A failed EXPECT lets the test go on, so the procedure gets its name back in either case.
    // With a fatal check, whatever uses this database next would find it gone.
    EXPECT_NO_THROW(fallback = runTask(strict.rpc->policy(strict.personal)));
    backend().pg().exec(QStringLiteral("alter function public.sync_policy_away(text) rename to sync_policy"));
    EXPECT_EQ(fallback, SyncPolicy{});
}

// Errors that have no marker of their own must arrive as BackendRequestError with the backend's
// code and message intact, so callers can still tell them apart.
TEST(SyncRpcClientTest, OtherRequestErrorsPassUnchanged)
{
    Account a = makeAccount("errors");
    // A throwaway procedure that fails with a chosen code and message. Without the grant the
    // signed-in user could not call it, and the test would see a permission error instead. "create
    // or replace" lets the statement run again on the same database.
    backend().pg().exec(QStringLiteral(
        "create or replace function public.ks403_other() returns void language plpgsql as $$ begin "
        "raise exception 'mfa_required' using errcode = 'KS403'; end $$; "
        "grant execute on function public.ks403_other() to authenticated"));
    try {
        runTask(a.rpc->call(QStringLiteral("ks403_other"), {}));
        ADD_FAILURE() << "no failure";
    } catch (const BackendRequestError& e) {
        EXPECT_EQ(e.code(), QStringLiteral("KS403"));
        EXPECT_EQ(e.message(), QStringLiteral("mfa_required"));
    }
    try {
        // PGRST202 is PostgREST's code for a function it cannot find. A plain call reports it,
        // while policy turns the same situation into the default policy.
        runTask(a.rpc->call(QStringLiteral("no_such_procedure"), {}));
        ADD_FAILURE() << "no failure";
    } catch (const BackendRequestError& e) {
        EXPECT_EQ(e.code(), QStringLiteral("PGRST202"));
    }
    try {
        // 22023 is PostgreSQL's invalid_parameter_value. The note id is unknown too, yet the file
        // extension is what gets reported, so it is checked before the note is looked up.
        runTask(a.rpc->audioBegin(newId(), QStringLiteral("exe")));
        ADD_FAILURE() << "no failure";
    } catch (const BackendRequestError& e) {
        EXPECT_EQ(e.code(), QStringLiteral("22023"));
    }
}

// An upload has three steps in a fixed order: audioBegin hands out a path, uploadObject writes the
// bytes there, and audioDone ties the object to the note and raises its version.
TEST(SyncRpcClientTest, RecordingsUploadOnceAndDownload)
{
    Account a = makeAccount("audio");
    const QString id = newId();
    EXPECT_EQ(runTask(a.rpc->pushNote(a.personal, notePayload(id, QStringLiteral("n")), std::nullopt)), 1);
    expectMarker<SyncNotFound>(a.rpc->audioBegin(newId(), QStringLiteral("m4a")));
    const QString path = runTask(a.rpc->audioBegin(id, QStringLiteral("m4a")));
    // The path is built as workspace, note id, then a file name with the requested extension, so
    // it can be traced back to its note.
    EXPECT_TRUE(path.startsWith(a.personal + QLatin1Char('/') + id + QLatin1Char('/')));
    EXPECT_TRUE(path.endsWith(QLatin1String(".m4a")));

    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("a.m4a"));
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    // 4099 bytes in all. The different tail shows a copy that was cut short, which a run of equal
    // bytes could only show by its length.
    const QByteArray bytes = QByteArray(4096, '\x07') + "end";
    out.write(bytes);
    // Closing flushes the buffered bytes; the upload opens the file by name and would otherwise
    // read an incomplete one.
    out.close();
    // Not done before the bytes are there.
    expectMarker<SyncNotFound>(a.rpc->audioDone(id, 1));
    // The right base was not enough a step earlier: audioDone also needs the object to be in
    // storage, and this upload puts it there.
    runTask(a.rpc->uploadObject(path, file, QStringLiteral("audio/mp4")));
    // The object exists already: still a success.
    EXPECT_NO_THROW(runTask(a.rpc->uploadObject(path, file, QStringLiteral("audio/mp4"))));
    // Only a path the backend handed out can be written.
    EXPECT_THROW(runTask(a.rpc->uploadObject(a.personal + QStringLiteral("/other.m4a"), file, QStringLiteral("audio/mp4"))),
                 StorageError);
    // With the bytes in place the base decides. The note is at 1, so 7 conflicts, and 1 is
    // accepted and returns 2.
    expectMarker<SyncConflict>(a.rpc->audioDone(id, 7));
    EXPECT_EQ(runTask(a.rpc->audioDone(id, 1)), 2);
    // A note with a finished recording takes no second one, not even with another extension. The
    // path it reports stays the one handed out first.
    expectMarker<SyncConflict>(a.rpc->audioBegin(id, QStringLiteral("wav")));
    EXPECT_EQ(runTask(a.rpc->getNote(id))->value("audio_path").toString(), path);

    // Neither "deep" nor "er" exists yet, so the download has to create the missing folders before
    // it writes.
    const QString target = dir.filePath(QStringLiteral("deep/er/copy.m4a"));
    runTask(a.rpc->downloadObject(path, target));
    QFile in(target);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    EXPECT_EQ(in.readAll(), bytes);
    EXPECT_THROW(runTask(a.rpc->downloadObject(a.personal + QStringLiteral("/none.m4a"), target)), StorageError);
}

// An object path is cut at its slashes and each part is encoded separately. Encoding the whole
// would turn the slashes into %2F, and leaving it raw would let "?" start a query.
TEST(SyncRpcClientTest, StoragePathsAreEncodedSegmentBySegment)
{
    Account a = makeAccount("paths");
    // Each kind of character has its trace in the expected end: the space becomes %20, "?" and "#"
    // become %3F and %23, "%" becomes %25, and the Korean text its UTF-8 bytes. The slashes
    // remain.
    const auto url = a.client->objectUrl(QStringLiteral("recordings"), QStringLiteral("ws 1/노트?#/a%b.m4a"));
    ASSERT_TRUE(url.has_value());
    // The comparison uses the fully encoded form because QUrl's default text decodes some of these
    // sequences and would hide a missing one.
    EXPECT_TRUE(url->toString(QUrl::FullyEncoded)
                    .endsWith(QStringLiteral("/storage/v1/object/recordings/ws%201/%EB%85%B8%ED%8A%B8%3F%23/a%25b.m4a")))
        << url->toString(QUrl::FullyEncoded).toStdString();
    // Refused are the empty path, empty parts (leading, doubled or trailing slash) and the parts
    // "." and "..", which could lead to another place once a server resolves them.
    for (const char* bad : {"", "a//b.m4a", "a/./b.m4a", "../x.m4a", "a/..", "/a.m4a", "a/"})
        EXPECT_FALSE(a.client->objectUrl(QStringLiteral("recordings"), QString::fromLatin1(bad)).has_value()) << bad;
    // The wrapper turns a path without a valid URL into the same StorageError as a failed
    // transfer, so callers handle one kind of failure.
    EXPECT_THROW(runTask(a.rpc->downloadObject(QStringLiteral("../../etc/passwd"), QStringLiteral("/tmp/x"))),
                 StorageError);
}

// Bob tries each way to Alice's data: procedures by workspace, procedures by id, storage and
// direct table reads. Her own reads at the end show that the rows were there all along.
TEST(SyncRpcClientTest, AUserSeesNoOtherWorkspacesRows)
{
    Account a = makeAccount("alice");
    Account b = makeAccount("bob");
    const QString id = newId();
    runTask(a.rpc->pushNote(a.personal, notePayload(id, QStringLiteral("비밀")), std::nullopt));
    const QString folder = newId();
    runTask(a.rpc->pushFolder(a.personal, folder, QStringLiteral("비밀 폴더"), false));
    // Leaves an upload open, so Bob's attempt below uses a path that was really handed out, but to
    // someone else.
    const QString path = runTask(a.rpc->audioBegin(id, QStringLiteral("wav")));

    // To Bob the note looks the same as one that never existed: an empty result here and "not
    // found" for the rest, so the answers do not reveal that the id is taken.
    EXPECT_FALSE(runTask(b.rpc->getNote(id)).has_value());
    expectMarker<SyncNotFound>(b.rpc->pull(a.personal, 0));
    expectMarker<SyncNotFound>(b.rpc->folders(a.personal));
    expectMarker<SyncNotFound>(b.rpc->policy(a.personal));
    expectMarker<SyncNotFound>(b.rpc->pushFolder(a.personal, folder, QStringLiteral("x"), false));
    expectMarker<SyncNotFound>(b.rpc->deleteNote(id, std::nullopt));
    expectMarker<SyncNotFound>(b.rpc->audioBegin(id, QStringLiteral("wav")));
    // Taking the id into another workspace is refused.
    expectMarker<SyncConflict>(b.rpc->pushNote(b.personal, notePayload(id, QStringLiteral("x")), std::nullopt));
    QTemporaryDir dir;
    QFile f(dir.filePath(QStringLiteral("x.wav")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("RIFF");
    f.close();
    EXPECT_THROW(runTask(b.rpc->uploadObject(path, f.fileName(), QStringLiteral("audio/wav"))), StorageError);
    // The refused push must not leave a row in Bob's own workspace either.
    EXPECT_EQ(runTask(b.rpc->pull(b.personal, 0)).value("notes").toArray().size(), 0);

    // Table reads are filtered by the same rules.
    const QJsonArray profiles = runTask(b.client->select(QStringLiteral("profiles"), QStringLiteral("user_id,display_name"), {}));
    // The query has no filter, yet one row returns: the database itself narrows the table to the
    // caller.
    ASSERT_EQ(profiles.size(), 1);
    EXPECT_EQ(profiles[0].toObject().value("user_id").toString(), b.userId);
    // The same query under both sessions: none for Bob, one for Alice. The second half proves that
    // the empty answer comes from filtering and not from a missing row.
    EXPECT_TRUE(runTask(b.client->select(QStringLiteral("notes"), QStringLiteral("id"), {{QStringLiteral("id"), id}})).isEmpty());
    EXPECT_EQ(runTask(a.client->select(QStringLiteral("notes"), QStringLiteral("id"), {{QStringLiteral("id"), id}})).size(), 1);

    // Even a member writes only through the procedures, never the rows.
    const QString asMember = QStringLiteral("begin; set local role authenticated; "
                                            "select set_config('request.jwt.claim.sub', '%1', true); %2; commit;");
    // The statement runs as the role and user id that a signed-in request has, both set for this
    // transaction only. The first arg call fills in the user and the statement together, so the
    // statement's text is not searched for placeholders again.
    EXPECT_THROW(backend().pg().exec(asMember.arg(a.userId, QStringLiteral("update public.notes set version = 99"))),
                 std::runtime_error);
    EXPECT_THROW(backend().pg().exec(asMember.arg(
                     a.userId, QStringLiteral("insert into public.folders (workspace_id, id) values ('%1', 'f')").arg(a.personal))),
                 std::runtime_error);
    // Still 1, so the direct update to 99 did not take effect.
    EXPECT_EQ(runTask(a.rpc->getNote(id))->value("version").toInt(), 1);
}

// Every session here is a desktop one: a workspace that requires two-step
// verification answers it as not found in every workspace procedure, and
// nothing of it is read or written; the listing still says why.
TEST(SyncRpcClientTest, AWorkspaceThatRequiresTwoStepVerificationIsNotFound)
{
    // The rows must exist before the requirement is switched on, because afterwards the pushes
    // that create them would be refused as well.
    Account a = makeAccount("mfa");
    const QString id = newId();
    const QString folder = newId();
    runTask(a.rpc->pushNote(a.personal, notePayload(id, QStringLiteral("잠긴 회의")), std::nullopt));
    runTask(a.rpc->pushFolder(a.personal, folder, QStringLiteral("잠긴 폴더"), false));
    backend().pg().exec(QStringLiteral("update public.workspaces set mfa_required = true where id = '%1'").arg(a.personal));

    expectMarker<SyncNotFound>(a.rpc->policy(a.personal));
    expectMarker<SyncNotFound>(a.rpc->pull(a.personal, 0));
    expectMarker<SyncNotFound>(a.rpc->folders(a.personal));
    // Not the empty result that an unknown note gives: with the requirement on, getNote throws, so
    // the caller can tell a locked workspace from a missing note.
    expectMarker<SyncNotFound>(a.rpc->getNote(id));
    expectMarker<SyncNotFound>(a.rpc->pushNote(a.personal, notePayload(newId(), QStringLiteral("새 회의")), std::nullopt));
    expectMarker<SyncNotFound>(a.rpc->pushNote(a.personal, notePayload(id, QStringLiteral("고친 회의")), 1));
    expectMarker<SyncNotFound>(a.rpc->deleteNote(id, 1));
    expectMarker<SyncNotFound>(a.rpc->pushFolder(a.personal, folder, QStringLiteral("x"), false));
    expectMarker<SyncNotFound>(a.rpc->audioBegin(id, QStringLiteral("wav")));
    expectMarker<SyncNotFound>(a.rpc->audioDone(id, 1));
    // The rule covers direct table reads too, where it shows as an empty result instead of a
    // failure.
    EXPECT_TRUE(runTask(a.client->select(QStringLiteral("notes"), QStringLiteral("id"), {{QStringLiteral("id"), id}})).isEmpty());
    // Read over the database connection, which the requirement does not hide rows from. One note
    // means the new one was not stored, version 1 means neither edit nor deletion took effect, and
    // the folder keeps its name.
    EXPECT_EQ(backend().pg().scalar(QStringLiteral("select count(*) from public.notes where workspace_id = '%1'").arg(a.personal)),
              QStringLiteral("1"));
    EXPECT_EQ(backend().pg().scalar(QStringLiteral("select version from public.notes where id = '%1'").arg(id)),
              QStringLiteral("1"));
    EXPECT_EQ(backend().pg().scalar(QStringLiteral("select name from public.folders where id = '%1'").arg(folder)),
              QStringLiteral("잠긴 폴더"));
    // The listing is the one call that still answers, and its flag gives a client the reason for
    // all the "not found" replies.
    const QJsonArray listed = runTask(a.rpc->call(QStringLiteral("my_workspaces"), {})).toArray();
    ASSERT_EQ(listed.size(), 1);
    EXPECT_TRUE(listed[0].toObject().value("mfa_required").toBool());

    // Without the requirement the same calls serve again.
    backend().pg().exec(QStringLiteral("update public.workspaces set mfa_required = false where id = '%1'").arg(a.personal));
    EXPECT_EQ(runTask(a.rpc->getNote(id))->value("title").toString(), QStringLiteral("잠긴 회의"));
}

// A pushed note that the members' apps could not apply is refused with a
// clean error, and nothing is stored.
TEST(SyncRpcClientTest, APushWithoutTheRequiredShapeIsRefusedAndStoresNothing)
{
    Account a = makeAccount("shape");
    // Each case spoils one field of an otherwise valid note, so the refusal can have no other
    // cause. The last member is the field name that the error message has to contain.
    const struct {
        const char* name;
        std::function<void(QJsonObject&)> spoil;
        const char* problem;
    } cases[] = {
        {"started_at as text", [](QJsonObject& n) { n["started_at"] = QStringLiteral("1000"); }, "started_at"},
        {"started_at null", [](QJsonObject& n) { n["started_at"] = QJsonValue::Null; }, "started_at"},
        {"started_at missing", [](QJsonObject& n) { n.remove(QStringLiteral("started_at")); }, "started_at"},
        {"title a number", [](QJsonObject& n) { n["title"] = 3; }, "title"},
        {"ended_at as text", [](QJsonObject& n) { n["ended_at"] = QStringLiteral("2000"); }, "ended_at"},
        {"segments an object", [](QJsonObject& n) { n["segments"] = QJsonObject{}; }, "segments"},
        {"a mark without a time",
         [](QJsonObject& n) {
             // Has an id, a kind and content but no time. The whole note is refused for it; the
             // mark is not just dropped.
             n["marks"] = QJsonArray{QJsonObject{{"id", "m1"}, {"kind", "bookmark"}, {"content", "x"}}};
         },
         "marks"},
        {"an extra whose id is a number",
         [](QJsonObject& n) { n["extras"] = QJsonArray{QJsonObject{{"id", 7}, {"title", "t"}}}; }, "extras"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new id per case, so the count of 0 below speaks for this case alone.
        const QString id = newId();
        QJsonObject note = notePayload(id, QStringLiteral("망가진 회의"));
        c.spoil(note);
        try {
            runTask(a.rpc->pushNote(a.personal, note, std::nullopt));
            ADD_FAILURE() << "stored";
        } catch (const BackendRequestError& e) {
            EXPECT_EQ(e.code(), QStringLiteral("22023"));
            EXPECT_TRUE(e.message().contains(QLatin1String(c.problem))) << e.message().toStdString();
        }
        EXPECT_EQ(backend().pg().scalar(QStringLiteral("select count(*) from public.notes where id = '%1'").arg(id)),
                  QStringLiteral("0"));
    }
    // An existing note is not overwritten by a spoiled version either.
    const QString id = newId();
    ASSERT_EQ(runTask(a.rpc->pushNote(a.personal, notePayload(id, QStringLiteral("좋은 회의")), std::nullopt)), 1);
    QJsonObject spoiled = notePayload(id, QStringLiteral("망가진 회의"));
    spoiled["started_at"] = QStringLiteral("어제");
    // The base 1 is correct here, which leaves the text in started_at as the only ground for
    // refusal.
    EXPECT_THROW(runTask(a.rpc->pushNote(a.personal, spoiled, 1)), BackendRequestError);
    EXPECT_EQ(runTask(a.rpc->getNote(id))->value("version").toInt(), 1);
    EXPECT_EQ(runTask(a.rpc->getNote(id))->value("title").toString(), QStringLiteral("좋은 회의"));
    // One note in the whole workspace: the good one. None of the spoiled cases before it was
    // stored.
    EXPECT_EQ(runTask(a.rpc->pull(a.personal, 0)).value("notes").toArray().size(), 1);
}

}  // namespace
}  // namespace orv::test
