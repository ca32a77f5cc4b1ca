// The notes list over a real database: filters and sorts, paging, the
// selection, the empty states and the bulk actions with their undo.

#include "app/screens/home/models/navigation_state.h"
#include "app/screens/notes/models/note_list_state.h"
#include "notes_fixture.h"

using namespace orv;
using namespace orv::test;

namespace {

// Runs NoteListState without a window, on a library backed by a real database. A test writes
// notes, calls show() to build a list for a view or folder, and waits in settle() until the
// database stream has delivered the expected number. After that, filter, sort, page and selection
// calls take effect at once and are checked directly, while each change to stored notes needs
// another settle() or a read of the row.
struct ListTest : NotesFixture {
    NavigationState navigation;
    // Declared after navigation so that it is destroyed first: the list is given a pointer to
    // navigation and must not outlive it.
    std::unique_ptr<NoteListState> list;

    // Replaces any earlier list, so filter, sort, page and selection start at their defaults.
    // undoMs is how long a trash can be undone; a test shortens it to see the undo expire.
    void show(LibraryView view = LibraryView::all, std::optional<QString> folder = std::nullopt, int undoMs = 5000)
    {
        list = std::make_unique<NoteListState>(library, &navigation, [] { return QDateTime::currentDateTime(); }, undoMs);
        list->setScope(view, folder);
    }
    // Waits for the list to show `count` notes in its stream.
    bool settle(int count)
    {
        // Both parts are needed: for zero notes the ready flag tells an empty library from one
        // still loading. The count is taken before the filter, so this also works while a filter
        // is set.
        return waitUntil([&] { return list->ready() && list->countText() == QStringLiteral("노트 %1개").arg(count); });
    }
    // Titles of the shown page only, in display order, so it gives the full list just while there
    // are no more than 20 matches.
    QStringList titles() const
    {
        QStringList out;
        for (const auto& r : list->pageRows())
            out << r.title;
        return out;
    }
};

TEST_F(ListTest, FiltersAndSorts)
{
    // Title order, start order and length order all differ, so a sort that did nothing could not
    // pass. A length of -1 makes a note without an end.
    note(QStringLiteral("b 녹음"), 1000, 5 * 60'000);
    note(QStringLiteral("a 업로드"), 2000, 10 * 60'000, {.origin = QStringLiteral("upload")});
    note(QStringLiteral("d 계획 녹음"), 3000, -1, {.status = QStringLiteral("planned")});
    note(QStringLiteral("c 계획 업로드"), 4000, -1, {.status = QStringLiteral("planned"), .origin = QStringLiteral("upload")});
    note(QStringLiteral("e 길이 없음"), 5000, -1);
    show();
    ASSERT_TRUE(settle(5));
    // The planned upload c matches both the upload and the planned filter, while live leaves out
    // uploads and plans alike and keeps only b and e.
    struct Case {
        const char* filter;
        const char* sort;
        QStringList expected;
    } cases[] = {
        {"all", "newest", {"e 길이 없음", "c 계획 업로드", "d 계획 녹음", "a 업로드", "b 녹음"}},
        {"all", "oldest", {"b 녹음", "a 업로드", "d 계획 녹음", "c 계획 업로드", "e 길이 없음"}},
        {"all", "title", {"a 업로드", "b 녹음", "c 계획 업로드", "d 계획 녹음", "e 길이 없음"}},
        // Notes without an end (length 0) after every positive length, in stream order.
        {"all", "length", {"a 업로드", "b 녹음", "e 길이 없음", "c 계획 업로드", "d 계획 녹음"}},
        {"live", "newest", {"e 길이 없음", "b 녹음"}},
        {"upload", "newest", {"c 계획 업로드", "a 업로드"}},
        {"planned", "oldest", {"d 계획 녹음", "c 계획 업로드"}},
    };
    // Filter and sort are set on the same list each time, so a case also shows that nothing
    // lingers from the one before. In the length case a (10 min) and b (5 min) lead, then e, c, d
    // by start time: 5000, 4000, 3000.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.filter) + " " + c.sort);
        list->setFilter(QString::fromUtf8(c.filter));
        list->setSort(QString::fromUtf8(c.sort));
        EXPECT_EQ(titles(), c.expected);
        // QByteArray compares the characters, where two char pointers would compare addresses.
        // Sorting alone does not count as filtering.
        EXPECT_EQ(list->filtered(), QByteArray(c.filter) != "all");
        // The count is of the stream, before the filter.
        EXPECT_EQ(list->countText(), QStringLiteral("노트 5개"));
    }
}

TEST_F(ListTest, PagesOf20WithTheStoredPageClamped)
{
    QStringList ids;
    // 41 notes fill two pages of 20 and leave one for a third. Later notes start later, so number
    // 40 comes first.
    for (int i = 0; i < 41; ++i)
        ids << note(QStringLiteral("노트 %1").arg(i, 2, 10, QLatin1Char('0')), 1000 + i);
    show();
    ASSERT_TRUE(settle(41));
    EXPECT_EQ(list->pageCount(), 3);
    EXPECT_TRUE(list->pagerVisible());
    const int sizes[] = {20, 20, 1};
    for (int p = 0; p < 3; ++p) {
        list->setPage(p);
        EXPECT_EQ(list->pageRows().size(), sizes[p]) << p;
    }
    EXPECT_EQ(list->pageRows().front().title, QStringLiteral("노트 00"));  // newest first: the oldest is last
    // 25 notes left while the third page is stored: the second shows; the stored page stays.
    wait(library->trashMany(ids.mid(0, 16)));
    // 41 less the 16 oldest leaves 25, which is two pages.
    ASSERT_TRUE(settle(25));
    EXPECT_EQ(list->storedPage(), 2);
    // The stored index 2 is past the last page, index 1, so the shown page is the smaller of the
    // two. It holds 25 - 20 = 5 rows, and the pager follows the shown page.
    EXPECT_EQ(list->shownPage(), 1);
    EXPECT_EQ(list->pageRows().size(), 5);
    EXPECT_EQ(list->pager()->page(), 1);
    wait(library->trashMany(ids.mid(16, 5)));
    // Five more gone leaves exactly 20: one full page, so no pager.
    ASSERT_TRUE(settle(20));
    EXPECT_EQ(list->shownPage(), 0);
    EXPECT_FALSE(list->pagerVisible());
    // A sort or filter starts on the first page.
    list->setPage(2);
    list->setSort(QStringLiteral("title"));
    // Checks the stored page because the shown one is 0 in any case with a single page of notes.
    EXPECT_EQ(list->storedPage(), 0);
}

TEST_F(ListTest, SelectionIsPrunedAndSelectAllHasThreeStates)
{
    QStringList live, planned;
    for (int i = 0; i < 5; ++i)
        live << note(QStringLiteral("녹음 %1").arg(i), 1000 + i);
    for (int i = 0; i < 3; ++i)
        planned << note(QStringLiteral("계획 %1").arg(i), 2000 + i, -1, {.status = QStringLiteral("planned")});
    show();
    ASSERT_TRUE(settle(8));
    // 0 is an empty box, 1 mixed and 2 ticked.
    EXPECT_EQ(list->selectAllState(), 0);
    EXPECT_FALSE(list->canTrashSelection());
    // Selected on one filter, hidden by another: still selected and counted.
    for (const QString& id : planned)
        list->setSelected(id, true);
    list->setFilter(QStringLiteral("live"));
    EXPECT_EQ(list->selectionCount(), 3);
    EXPECT_EQ(list->selectionText(), QStringLiteral("3개 선택"));
    EXPECT_EQ(list->selectAllState(), 1);  // 3 of the 5 rows shown: mixed
    list->pressSelectAll();
    EXPECT_EQ(list->selectionCount(), 8);  // the page's ids added to the hidden ones
    // The state compares numbers, not ids: 8 selected against 5 rows shown is unequal, so the box
    // stays mixed although each shown row is selected.
    EXPECT_EQ(list->selectAllState(), 1);
    // With 5 rows on the page and 5 selected elsewhere, the box is ticked; a press empties.
    list->clearSelection();
    list->setFilter(QStringLiteral("all"));
    for (int i = 0; i < 2; ++i)
        list->setSelected(planned[i], true);
    for (int i = 0; i < 3; ++i)
        list->setSelected(live[i], true);
    list->setFilter(QStringLiteral("live"));
    // Two hidden plans and three of the live notes make 5, equal to the 5 rows shown, so the box
    // counts as ticked with two shown rows unselected.
    EXPECT_EQ(list->selectAllState(), 2);
    list->pressSelectAll();
    EXPECT_EQ(list->selectionCount(), 0);
    // A note that leaves the stream leaves the selection.
    list->setSelected(live[0], true);
    list->setSelected(live[1], true);
    // Trashed through the repository, not the list, so only the stream can tell the list to drop
    // it.
    wait(repo.trash(live[0]));
    ASSERT_TRUE(settle(7));
    EXPECT_EQ(list->selection(), QSet<QString>{live[1]});
    // The meeting being recorded cannot be selected.
    list->setRecordingId(live[2]);
    list->setSelected(live[2], true);
    EXPECT_EQ(list->selection(), QSet<QString>{live[1]});
    // Without this flag the loop would pass if the recording's row were not listed at all.
    bool found = false;
    for (const auto& r : list->pageRows())
        if (r.id == live[2]) {
            found = true;
            EXPECT_TRUE(r.isRecording);
            EXPECT_FALSE(r.selectable);
        }
    EXPECT_TRUE(found);
    // Select-all leaves it out, and a selected note that starts recording drops out.
    list->clearSelection();
    list->pressSelectAll();
    EXPECT_EQ(list->selectionCount(), 3);  // four live notes shown, one recording
    EXPECT_FALSE(list->selection().contains(live[2]));
    EXPECT_EQ(list->selectAllState(), 2);
    // Only one id records at a time. Moving it to live[3] drops that note from the selection at
    // once, 3 to 2, and does not add live[2] back.
    list->setRecordingId(live[3]);
    EXPECT_FALSE(list->selection().contains(live[3]));
    EXPECT_EQ(list->selectionCount(), 2);
    list->setRecordingId(live[2]);
    list->clearSelection();
    list->setSelected(live[1], true);
    // A page change empties the selection.
    list->setPage(0);
    // Page 0 was already the current page, and setting it still empties the selection.
    EXPECT_EQ(list->selectionCount(), 0);
}

TEST_F(ListTest, FiveEmptyStates)
{
    const QString folder = wait(library->createFolder(QStringLiteral("빈 폴더")));
    // The order of the cases matters: the one with a note comes last, because that note stays in
    // the database and would fill the plain view tested before it.
    struct Case {
        LibraryView view;
        bool inFolder;
        bool withNote;
        const char* title;
        const char* hint;
    } cases[] = {
        {LibraryView::received, false, false, "공유 받은 노트가 없습니다",
         "동료가 보낸 노트 파일(.sknote)을 가져오거나 창에 끌어다 놓으세요."},
        {LibraryView::shared, false, false, "공유한 노트가 없습니다", "노트 메뉴의 공유로 노트 파일을 만들면 여기에 모입니다."},
        {LibraryView::all, false, false, "아직 노트가 없습니다", "녹음하기나 파일 업로드로 첫 노트를 만들어 보세요."},
        {LibraryView::all, true, false, "폴더가 비어 있습니다", "노트 메뉴의 폴더 이동으로 노트를 넣거나, 여기서 파일을 올리세요."},
        {LibraryView::all, false, true, "조건에 맞는 노트가 없습니다", "거르기를 모든 노트로 바꿔 보세요."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        if (c.withNote)
            note(QStringLiteral("녹음"), 1000);
        show(c.view, c.inFolder ? std::optional<QString>(folder) : std::nullopt);
        ASSERT_TRUE(settle(c.withNote ? 1 : 0));
        // The only note is not planned, so the filter hides it: the count says 1 and the page is
        // still empty, which calls for a hint about the filter.
        if (c.withNote)
            list->setFilter(QStringLiteral("planned"));
        EXPECT_TRUE(list->empty());
        EXPECT_EQ(list->emptyTitle(), QString::fromUtf8(c.title));
        EXPECT_EQ(list->emptyHint(), QString::fromUtf8(c.hint));
    }
    // The titles and buttons of each view.
    show(LibraryView::received);
    EXPECT_EQ(list->title(), QStringLiteral("공유 받은 노트"));
    EXPECT_FALSE(list->showMove());
    EXPECT_FALSE(list->showUpload());
    EXPECT_TRUE(list->showImport());
    show(LibraryView::shared);
    EXPECT_EQ(list->title(), QStringLiteral("공유한 노트"));
    EXPECT_FALSE(list->showMove());
    show(LibraryView::all, folder);
    // The folder's name comes from the database after the list is built, so the title is polled.
    EXPECT_TRUE(waitUntil([&] { return list->title() == QStringLiteral("빈 폴더"); }));
    EXPECT_TRUE(list->folderKnown());
    show(LibraryView::all, QStringLiteral("없는 폴더"));
    EXPECT_TRUE(waitUntil([&] { return list->ready(); }));
    // An id that matches no folder falls back to a general title. It is read after ready, so this
    // is the final answer and not a loading state.
    EXPECT_EQ(list->title(), QStringLiteral("폴더"));
    EXPECT_FALSE(list->folderKnown());
}

TEST_F(ListTest, BulkTrashUndoRestoresExactlyTheMovedNotes)
{
    QStringList ids;
    for (int i = 0; i < 4; ++i)
        ids << note(QStringLiteral("노트 %1").arg(i), 1000 + i);
    // Was in the trash beforehand, so an undo that restored the whole trash would be caught at the
    // end.
    const QString trashedBefore = note(QStringLiteral("이미 휴지통"), 900);
    wait(repo.trash(trashedBefore));
    show();
    ASSERT_TRUE(settle(4));
    // Nothing selected: the button is disabled and trashing does nothing.
    EXPECT_FALSE(list->canTrashSelection());
    wait(list->trashSelection());
    EXPECT_FALSE(list->undo()->available());
    list->setSelected(ids[0], true);
    list->setSelected(ids[2], true);
    EXPECT_TRUE(list->canTrashSelection());
    wait(list->trashSelection());
    EXPECT_EQ(list->selectionCount(), 0);
    ASSERT_TRUE(settle(2));
    EXPECT_TRUE(list->undo()->available());
    EXPECT_EQ(list->undo()->text(), QStringLiteral("노트 2개를 휴지통으로 옮겼습니다"));
    // The default of show(), passed through to the undo.
    EXPECT_EQ(list->undo()->windowMs(), 5000);
    // Selecting another note meanwhile changes nothing about the undo.
    list->setSelected(ids[1], true);
    wait(list->undo()->restore());
    ASSERT_TRUE(settle(4));
    EXPECT_FALSE(list->undo()->available());
    auto trash = library->watchTrash();
    // The first value the stream delivers is the trash as it stands after the undo.
    const auto rows = first(trash);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows.front().id(), trashedBefore);
    // The note picked during the undo time keeps its tick, and the restored ones do not get theirs
    // back.
    EXPECT_EQ(list->selection(), QSet<QString>{ids[1]});
}

TEST_F(ListTest, TheUndoIsGoneOnceItsTimeIsUp)
{
    const QString id = note(QStringLiteral("노트"), 1000);
    // 50 ms instead of 5000, so the wait for the expiry is short.
    show(LibraryView::all, std::nullopt, 50);
    ASSERT_TRUE(settle(1));
    list->setSelected(id, true);
    wait(list->trashSelection());
    EXPECT_TRUE(list->undo()->available());
    ASSERT_TRUE(waitUntil([&] { return !list->undo()->available(); }));
    // Restoring after the expiry must do nothing. Pending events are run before the row is read,
    // so a late restore would be seen.
    wait(list->undo()->restore());
    pumpEvents();
    EXPECT_TRUE(meetingRow(id).trashedAt().has_value());
}

TEST_F(ListTest, MoveToAFolderOrToNone)
{
    const QString f = wait(library->createFolder(QStringLiteral("프로젝트")));
    // One note starts in the folder and one outside, so the move covers a note that is already
    // there.
    const QString a = note(QStringLiteral("가"), 1000, 1000, {.folderId = f});
    const QString b = note(QStringLiteral("나"), 2000);
    show();
    ASSERT_TRUE(settle(2));
    // The dialog's choices come from the loaded folders, so askMove must wait for them.
    ASSERT_TRUE(waitUntil([&] { return !list->folderChoices().isEmpty(); }));
    list->setSelected(a, true);
    list->setSelected(b, true);
    QString title;
    QVariantList choices;
    // Direct connection: both values are filled in by the time askMove returns.
    QObject::connect(list.get(), &NoteListState::moveDialogRequested, [&](const QString& t, const QVariantList& c) {
        title = t;
        choices = c;
    });
    list->askMove();
    EXPECT_EQ(title, QStringLiteral("노트 2개 폴더 이동"));
    ASSERT_FALSE(choices.isEmpty());
    // The folder is the last choice offered.
    EXPECT_EQ(choices.back().toMap().value(QStringLiteral("name")).toString(), QStringLiteral("프로젝트"));
    wait(list->moveSelection(f));
    EXPECT_EQ(meetingRow(b).folderId(), f);
    EXPECT_EQ(list->selectionCount(), 0);
    // Selected again because the move emptied the selection. No folder is then given as nullopt.
    list->setSelected(a, true);
    wait(list->moveSelection(std::nullopt));
    EXPECT_FALSE(meetingRow(a).folderId().has_value());
}

TEST_F(ListTest, AnotherFolderStartsTheScreenAfresh)
{
    const QString f = wait(library->createFolder(QStringLiteral("F")));
    const QString g = wait(library->createFolder(QStringLiteral("G")));
    note(QStringLiteral("f1"), 1000, 1000, {.folderId = f});
    note(QStringLiteral("g1"), 1000, 1000, {.folderId = g});
    show(LibraryView::all, f);
    ASSERT_TRUE(settle(1));
    list->setSort(QStringLiteral("title"));
    list->setFilter(QStringLiteral("upload"));
    // The scope changes on the same list object, since show() would build a new one and prove
    // nothing about the reset. Had the upload filter survived, g1 would be hidden and the last
    // wait would fail.
    list->setScope(LibraryView::all, g);
    EXPECT_EQ(list->sortName(), QStringLiteral("newest"));
    EXPECT_EQ(list->filterName(), QStringLiteral("all"));
    ASSERT_TRUE(waitUntil([&] { return titles() == QStringList{QStringLiteral("g1")}; }));
}

}  // namespace
