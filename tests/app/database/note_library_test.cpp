/*
 * Tests how notes are listed by scope and folder, how they move between folders and the trash, how
 * folders and templates are stored, and how unsaved notes are retried at shutdown. Tests drive a
 * repository, NoteLibrary, TemplateStore or Notes, then check returned row counts, rows read back,
 * or watched lists. NotesListTest seeds a shared set of notes before each test, and the expected
 * title lists depend on its start times, origins and share times. Raw SQL forces timestamps and
 * rows where a test needs exact values. Asynchronous calls are run to completion with wait, while
 * settled and withSize hold a test until a watched list reaches the wanted state.
 */
#include "app/database/note_library.h"
#include "app/database/notes_service.h"
#include "app/database/template_store.h"
#include "repo_test_support.h"

#include <QTimer>

using namespace orv;
using namespace orv::test;

namespace {

// A small library: folders F and G; notes of every origin and state.
class NotesListTest : public RepoFixture {
protected:
    QString f, g;
    // Tests look notes up here by the name given to add, because the meeting ids are only known
    // once the rows exist.
    QHash<QString, QString> ids;  // name -> meeting id

    void SetUp() override
    {
        f = wait(repo.createFolder(QStringLiteral("F")));
        g = wait(repo.createFolder(QStringLiteral("G")));
        // Start times rise in the order of creation, so a newest-first list is the reverse of this
        // order: uploadF (600), loose (300), inG (200), inF (100), once the trashed and received
        // notes are left out.
        add("inF", 100, {.folderId = f});
        add("inG", 200, {.folderId = g});
        add("loose", 300, {});
        add("trashedF", 400, {.folderId = f});
        add("receivedF", 500, {.folderId = f, .origin = QStringLiteral("received")});
        add("uploadF", 600, {.folderId = f, .origin = QStringLiteral("upload")});
        wait(repo.trash(ids["trashedF"]));
        // Share times run against start times: inF starts first but is shared at 20, uploadF
        // starts later but is shared at 10. A list sorted by start would therefore show up as
        // wrong. The trashed note gets the highest value, 30, so it would head the shared list if
        // trash were not filtered out.
        db.exec(QStringLiteral("UPDATE meetings SET shared_at = 20 WHERE id = ?"), {ids["inF"]});
        db.exec(QStringLiteral("UPDATE meetings SET shared_at = 10 WHERE id = ?"), {ids["uploadF"]});
        db.exec(QStringLiteral("UPDATE meetings SET shared_at = 30 WHERE id = ?"), {ids["trashedF"]});
    }
    // The name doubles as the title, which lets expected results be written as plain lists of
    // names.
    void add(const char* name, qint64 start, NewMeetingOptions o)
    {
        ids.insert(QString::fromUtf8(name), newMeeting(start, QString::fromUtf8(name), o));
    }
    QStringList titles(const std::vector<NoteListItem>& items)
    {
        QStringList t;
        for (const auto& i : items)
            t << i.meeting.title();
        return t;
    }
};

// One row of the scope table. The folder is a letter rather than an id because the table is built
// before SetUp has created any folder.
struct ScopeCase {
    const char* name;
    const char* scope;
    const char* folder;  // "F", "G" or ""
    QStringList expected;
};

class ScopeTest : public NotesListTest, public ::testing::WithParamInterface<ScopeCase> {};

TEST_P(ScopeTest, ListsByScopeAndFolder)
{
    const ScopeCase& c = GetParam();
    std::optional<QString> folder;
    // Wrapping in QByteArray compares the characters; comparing the two const char pointers
    // directly would compare addresses. An empty string matches neither branch and leaves the
    // folder unset, meaning no folder filter.
    if (QByteArray(c.folder) == "F")
        folder = f;
    else if (QByteArray(c.folder) == "G")
        folder = g;
    // The two empty arguments are the targets for permanent deletion, which listing does not use.
    NoteLibrary library(repo, {}, {});
    auto w = library.watchNotes(QString::fromUtf8(c.scope), folder);
    EXPECT_EQ(titles(first(w)), c.expected);
}

// Folder F also holds trashedF and receivedF, so MineFolderF checks that both stay out while the
// upload counts as the user's own. The shared and received cases pass G, which holds none of the
// expected notes, to show that the folder is ignored there. The lambda turns each case name into
// the test name, so names must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScopeTest,
    ::testing::Values(
        ScopeCase{"MineAll", "mine", "", {"uploadF", "loose", "inG", "inF"}},
        ScopeCase{"MineFolderF", "mine", "F", {"uploadF", "inF"}},
        ScopeCase{"MineFolderG", "mine", "G", {"inG"}},
        ScopeCase{"SharedNewestShareFirst", "shared", "", {"inF", "uploadF"}},
        ScopeCase{"SharedIgnoresFolder", "shared", "G", {"inF", "uploadF"}},
        ScopeCase{"Received", "received", "", {"receivedF"}},
        ScopeCase{"ReceivedIgnoresFolder", "received", "G", {"receivedF"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(NotesListTest, DefaultScopeIsMineAcrossFolders)
{
    NoteLibrary library(repo, {}, {});
    auto w = library.watchNotes();
    EXPECT_EQ(titles(first(w)), (QStringList{"uploadF", "loose", "inG", "inF"}));
}

TEST_F(NotesListTest, PreviewAndSummaryFollowChanges)
{
    // Folder G holds a single note, so index 0 is inG throughout.
    auto w = repo.watchNoteList(QStringLiteral("mine"), g);
    auto initial = first(w);
    ASSERT_EQ(initial.size(), 1u);
    EXPECT_FALSE(initial[0].preview);
    EXPECT_FALSE(initial[0].summary);

    const QString id = ids["inG"];
    addLine(id, AudioSource::mic, 100, 200, QStringLiteral("second-id"));
    settled(w, [](const auto& v) { return v[0].preview == QStringLiteral("second-id"); });
    // Same start, smaller id comes first: insert a line with a smaller id.
    db.exec(QStringLiteral("INSERT INTO transcript_segments (id, meeting_id, source, start_ms, end_ms, content, created_at) "
                           "VALUES (0, ?, 'mic', 100, 150, 'first-id', 1)"),
            {id});
    // Both lines start at 100, so the id decides: the row inserted with id 0 takes over the
    // preview although it was added later.
    settled(w, [](const auto& v) { return v[0].preview == QStringLiteral("first-id"); });
    // Written straight to the table, so the watched list has to react to a change in
    // meeting_summaries, not just in meetings.
    db.exec(QStringLiteral("INSERT INTO meeting_summaries (meeting_id, notes, updated_at) VALUES (?, '요약문', 1)"), {id});
    settled(w, [](const auto& v) { return v[0].summary == QStringLiteral("요약문"); });
}

TEST_F(NotesListTest, FolderMovesAndTrash)
{
    NoteLibrary library(repo, {}, {});
    // The returned number is the count of changed notes; nullopt takes the note out of its folder.
    EXPECT_EQ(wait(library.setFolder(ids["inF"], std::nullopt)), 1);
    EXPECT_FALSE(meetingRow(ids["inF"]).folderId());
    EXPECT_EQ(wait(library.moveToFolder({ids["loose"], ids["inG"]}, f)), 2);
    EXPECT_EQ(meetingRow(ids["inG"]).folderId(), f);
    EXPECT_EQ(wait(library.moveToFolder({ids["loose"], ids["inG"]}, std::nullopt)), 2);
    EXPECT_FALSE(meetingRow(ids["loose"]).folderId());
    // An empty id list is a valid call that changes nothing and returns 0.
    EXPECT_EQ(wait(library.moveToFolder({}, f)), 0);
    EXPECT_EQ(wait(library.trashMany({})), 0);

    // Trashing again moves the time on; restoring clears it.
    db.exec(QStringLiteral("UPDATE meetings SET trashed_at = 5 WHERE id = ?"), {ids["trashedF"]});
    // The count is 2 because a note already in the trash is stamped again and counted. Its time
    // was set to 5 just before, so any current time is greater and the check need not wait for the
    // clock to advance.
    EXPECT_EQ(wait(library.trashMany({ids["trashedF"], ids["loose"]})), 2);
    EXPECT_GT(*meetingRow(ids["trashedF"]).trashedAt(), 5);
    auto trash = library.watchTrash();
    withSize(trash, 2);
    EXPECT_EQ(wait(library.restore(ids["loose"])), 1);
    EXPECT_FALSE(meetingRow(ids["loose"]).trashedAt());
    // Renaming a note keeps surrounding spaces, unlike folder names, which are trimmed.
    EXPECT_EQ(wait(library.rename(ids["loose"], QStringLiteral(" 이름 "))), 1);
    EXPECT_EQ(meetingRow(ids["loose"]).title(), QStringLiteral(" 이름 "));
}

// Deleting a folder trashes its active note inF, keeps the earlier trash time of trashedF, and
// clears the folder on every note that was in it, including received and uploaded ones.
TEST_F(NotesListTest, DeletingAFolderWithATrashedNote)
{
    NoteLibrary library(repo, {}, {});
    // Read before the update below overwrites it with 7. It is the time SetUp trashed the note, so
    // it serves as a lower bound for the later time inF receives.
    const qint64 before = *meetingRow(ids["trashedF"]).trashedAt();
    db.exec(QStringLiteral("UPDATE meetings SET trashed_at = 7 WHERE id = ?"), {ids["trashedF"]});
    wait(library.deleteFolder(f));
    const MeetingRow inF = meetingRow(ids["inF"]);
    EXPECT_TRUE(inF.trashedAt());
    EXPECT_GE(*inF.trashedAt(), before);
    EXPECT_EQ(meetingRow(ids["trashedF"]).trashedAt(), 7);
    for (const char* n : {"inF", "trashedF", "receivedF", "uploadF"})
        EXPECT_FALSE(meetingRow(ids[n]).folderId()) << n;
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT COUNT(*) FROM note_folders WHERE id = ?"), {f}), 0);
    // Restored later, the note lands in no folder.
    wait(library.restore(ids["trashedF"]));
    EXPECT_FALSE(meetingRow(ids["trashedF"]).folderId());
}

// A note trashed at 1000 is not returned for cutoff 1000 but is for 1001; without a cutoff it is
// returned whatever its time.
TEST_F(NotesListTest, TrashedIdsCutoffIsStrict)
{
    db.exec(QStringLiteral("UPDATE meetings SET trashed_at = 1000 WHERE id = ?"), {ids["trashedF"]});
    EXPECT_TRUE(wait(repo.trashedIds(1000)).isEmpty());
    EXPECT_EQ(wait(repo.trashedIds(1001)), QStringList{ids["trashedF"]});
    EXPECT_EQ(wait(repo.trashedIds()), QStringList{ids["trashedF"]});
}

// Uploads count as own meetings; received and trashed ones do not. The order is newest start
// first.
TEST_F(NotesListTest, ActiveOwnMeetings)
{
    auto w = repo.watchActiveOwnMeetings();
    QStringList t;
    for (const auto& m : first(w))
        t << m.title();
    EXPECT_EQ(t, (QStringList{"uploadF", "loose", "inG", "inF"}));
}

using FolderTest = RepoFixture;

TEST_F(FolderTest, CreateTrimsAndDefaultFolderOnlyWhenEmpty)
{
    // Set before the default folder is made, since that folder takes its syncWs from this getter.
    repo.setWorkspaceGetter([] { return std::optional<QString>(QStringLiteral("ws")); });
    wait(repo.ensureDefaultFolder());
    // The second call finds a folder already there and adds nothing, so the list below has one
    // entry.
    wait(repo.ensureDefaultFolder());
    auto w = repo.watchFolders();
    auto folders = first(w);
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(folders[0].name(), QStringLiteral("기본폴더"));
    EXPECT_EQ(folders[0].syncWs(), QStringLiteral("ws"));

    const QString id = wait(repo.createFolder(QStringLiteral("  회의록 \n")));
    // A name of only spaces is accepted and stored as an empty name.
    const QString empty = wait(repo.createFolder(QStringLiteral("   ")));
    folders = withSize(w, 3);
    ASSERT_EQ(folders.size(), 3u);
    EXPECT_EQ(folders[1].name(), QStringLiteral("회의록"));
    EXPECT_EQ(folders[2].name(), QString());
    EXPECT_EQ(wait(repo.renameFolder(id, QStringLiteral(" 새 이름 "))), 1);
    // An unknown folder id is no error; it just changes 0 rows.
    EXPECT_EQ(wait(repo.renameFolder(QStringLiteral("none"), QStringLiteral("x"))), 0);
    (void)empty;
}

TEST_F(FolderTest, DefaultFolderNotMadeBesideAUserFolder)
{
    wait(repo.createFolder(QStringLiteral("내 폴더")));
    wait(repo.ensureDefaultFolder());
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT COUNT(*) FROM note_folders")), 1);
}

// Deletion targets of the library, recorded.
QStringList* gDeleted = nullptr;
int gEmptied = 0;
// Runs as a plain function without captures, so gDeleted must point to a live list before the
// library calls it.
QCoro::Task<void> recordDelete(QStringList ids)
{
    *gDeleted << ids;
    co_return;
}
QCoro::Task<void> recordEmpty()
{
    ++gEmptied;
    co_return;
}

TEST_F(FolderTest, DeletionsForGoodGoToTheirTargets)
{
    QStringList deleted;
    gDeleted = &deleted;
    gEmptied = 0;
    NoteLibrary library(repo, &recordDelete, &recordEmpty);
    wait(library.deleteForever({QStringLiteral("a"), QStringLiteral("b")}));
    wait(library.emptyTrash());
    // Exactly these two ids also show that emptyTrash does not pass through the delete target.
    EXPECT_EQ(deleted, (QStringList{"a", "b"}));
    EXPECT_EQ(gEmptied, 1);
    // The list is local to this test, so the pointer must not outlive it.
    gDeleted = nullptr;
}

// --- Notes and TemplateStore --------------------------------------------------

NoteRow noteRow(const QString& id, const QString& title, const QString& content)
{
    return NoteRow(id, std::nullopt, title, content, std::nullopt, QStringLiteral("standard"), std::nullopt, false, 1, 1,
                   std::nullopt);
}

// Member order matters: notes uses summaries and writes to log through its callback, so both are
// declared earlier and destroyed later.
class NotesServiceTest : public ::testing::Test {
protected:
    TempDb db;
    SummaryRepository summaries{*db};
    QStringList log;
    Notes notes{summaries, [this](const QString& l) { log << l; }};
};

TEST_F(NotesServiceTest, ShutdownWithNothingPendingYieldsOnceAndWritesNothing)
{
    bool ranFirst = false;
    // A zero timer fires only when control returns to the event loop, so the flag proves that
    // shutdown gave queued work a turn even with nothing to save.
    QTimer::singleShot(0, [&] { ranFirst = true; });
    wait(notes.shutdown());
    EXPECT_TRUE(ranFirst);
    EXPECT_TRUE(log.isEmpty());
}

TEST_F(NotesServiceTest, FailedSaveIsLoggedByTypeAndStaysPending)
{
    db.exec(QStringLiteral("INSERT INTO notes (id, title, content, created_at, updated_at) VALUES ('n2', '', '', 1, 1)"));
    // The trigger blocks only updates of n1, so the insert below still succeeds and the retry of
    // that note fails.
    db.exec(QStringLiteral("CREATE TRIGGER no_n1 BEFORE UPDATE ON notes WHEN old.id = 'n1' BEGIN SELECT RAISE(ABORT, 'x'); END"));
    db.exec(QStringLiteral("INSERT INTO notes (id, title, content, created_at, updated_at) VALUES ('n1', '', '', 1, 1)"));
    // The failing note is queued first, so the test also shows that its error does not stop n2
    // from being saved. The log line carries the error type, without the note's text.
    notes.keepPendingSave(noteRow(QStringLiteral("n1"), QStringLiteral("t1"), QStringLiteral("c1")));
    notes.keepPendingSave(noteRow(QStringLiteral("n2"), QStringLiteral("t2"), QStringLiteral("c2")));
    wait(notes.shutdown());
    EXPECT_EQ(log, QStringList{QStringLiteral("[Notes] retry save failed: DatabaseError")});
    ASSERT_EQ(notes.pendingSaves().size(), 1u);
    EXPECT_EQ(notes.pendingSaves()[0].id(), QStringLiteral("n1"));
    auto rows = db.query(QStringLiteral("SELECT title, content FROM notes WHERE id = 'n2'"));
    EXPECT_EQ(rows[0].at(0).toText(), QStringLiteral("t2"));
    EXPECT_EQ(rows[0].at(1).toText(), QStringLiteral("c2"));
}

TEST_F(NotesServiceTest, TemplateStoreTrimsKeepsIdAndOrders)
{
    TemplateStore store(summaries);
    const QString a = wait(store.saveTemplate(QStringLiteral("  주간 \n"), QStringLiteral(" 본문 "), std::nullopt));
    const QString b = wait(store.saveTemplate(QStringLiteral("B"), QStringLiteral("b")));
    auto w = store.watchTemplates();
    auto list = withSize(w, 2);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0], (SummaryTemplate{a, QStringLiteral("주간"), QStringLiteral("본문")}));
    // Gives both templates the same old creation time, so the edit below gets a clearly later one
    // and the resulting order does not hinge on how fast the test runs.
    db.exec(QStringLiteral("UPDATE summary_templates SET created_at = 1"));
    EXPECT_EQ(wait(store.saveTemplate(QStringLiteral("A2"), QStringLiteral("x"), a)), a);
    // The size is tested first so that v[1] is never read from a shorter list.
    list = settled(w, [](const auto& v) { return v.size() == 2 && v[1].title == QStringLiteral("A2"); });
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].id, a);  // editing moves it to the end
    EXPECT_EQ(list[1].title, QStringLiteral("A2"));
    wait(store.deleteTemplate(b));
    withSize(w, 1);
}

}  // namespace
