// The note library in the real main window: the app library's own services
// on a temporary HOME, the real screen models and root, driven by clicks and
// keys. Screenshots go to $ORVANE_SCREENSHOT_DIR when that is set.

#include "tests/app/screens/notes/library_window_fixture.h"

#include "app/core/method_channel.h"
#include "app/screens/note/models/note_page_controller.h"
#include "app/screens/note/models/note_page_model.h"
#include "app/screens/note/models/note_screens.h"

#include <QFile>
#include <functional>

namespace orv::test {
namespace {

// Finds page items by name, acts on them, and compares what the page shows with what the models
// and the database hold. Tests seed notes through the repository with note() and runTask(), which
// hands back a coroutine's result so it can be used at once. A click may only start work that ends
// later in the event loop, so results are mostly polled with waitUntil before the next step. Steps
// within a test build on each other's notes, selection and navigation, which is why preconditions
// use ASSERT and independent checks use EXPECT.
class LibraryWindowTest : public LibraryWindowFixture {};

TEST_F(LibraryWindowTest, AllNotesShowsTheLibraryPageOverTheRealModels)
{
    ASSERT_NE(models->libraryScreens(), nullptr);
    EXPECT_EQ(models->mainWindowModels().value(QStringLiteral("libraryScreens")), models->libraryScreens());
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const QString f = runTask(meetings->createFolder(QStringLiteral("제품 기획")));
    // Starts one hour ago and lasts 42 minutes. With the next two notes and the planned meeting
    // below, this makes the four notes that the count expects.
    note(QStringLiteral("주간 제품 회의"), now - 3'600'000, 42 * 60'000, {.folderId = f});
    const QString withSummary = note(QStringLiteral("고객 인터뷰 정리"), now - 90'000'000, 18 * 60'000);
    // The summary row goes straight into the table, before the list is opened. Its lines carry a
    // time mark in brackets and a time range in parentheses, so the card text can show that both
    // are stripped.
    runTask(locator->database().execute(QStringLiteral("INSERT INTO meeting_summaries (meeting_id, status, notes, updated_at) VALUES (?, 'done', ?, 0)"),
                             {withSummary, QStringLiteral("- 가격 정책 재검토 [03:10]\n- 온보딩 단계 축소\n- 다음 인터뷰 일정 (12:00 ~ 12:30) 확정")}));
    note(QStringLiteral("디자인 리뷰"), now - 200'000'000, 35'000, {.origin = QStringLiteral("upload")});
    runTask(meetings->createMeeting({}, now + 86'400'000, QStringLiteral("분기 계획 미리 만들기"),
                                    {.status = QStringLiteral("planned"), .memo = QStringLiteral("안건: 분기 목표\n예산")}));
    ASSERT_TRUE(click(QStringLiteral("nav-all")));
    ASSERT_TRUE(has(QStringLiteral("note-list")));
    EXPECT_EQ(text(QStringLiteral("list-title")), QStringLiteral("전체 노트"));
    ASSERT_TRUE(waitUntil([&] { return text(QStringLiteral("list-count")) == QStringLiteral("노트 4개"); }));
    ASSERT_TRUE(has(QStringLiteral("row-summary-") + withSummary));
    // Three bullet lines become one row of text: "[03:10]" and "(12:00 ~ 12:30)" are gone, and no
    // double space is left where the range stood.
    EXPECT_EQ(text(QStringLiteral("row-summary-") + withSummary),
              QStringLiteral("∘ 가격 정책 재검토   ∘ 온보딩 단계 축소   ∘ 다음 인터뷰 일정 확정"));
    screenshot(QStringLiteral("notes-list-cards"));

    // The filter menu: planned notes only.
    ASSERT_TRUE(click(QStringLiteral("list-filter")));
    ASSERT_TRUE(click(QStringLiteral("filter-planned")));
    // Reads the model's rows rather than the count text, because the count ignores the filter and
    // would stay at four. Only the meeting created with status planned remains.
    ASSERT_TRUE(waitUntil([&] { return models->libraryScreens()->list()->pageRows().size() == 1; }));
    ASSERT_TRUE(click(QStringLiteral("list-filter")));
    ASSERT_TRUE(click(QStringLiteral("filter-all")));

    // Selecting a card shows the bar; bulk trash offers the undo.
    ASSERT_TRUE(click(QStringLiteral("select-") + withSummary));
    ASSERT_TRUE(has(QStringLiteral("selection-bar")));
    EXPECT_EQ(text(QStringLiteral("selection-count")), QStringLiteral("1개 선택"));
    screenshot(QStringLiteral("notes-list-selection"));
    ASSERT_TRUE(click(QStringLiteral("bulk-trash")));
    ASSERT_TRUE(waitUntil([&] { return text(QStringLiteral("library-snack-text")) == QStringLiteral("노트 1개를 휴지통으로 옮겼습니다"); }));
    ASSERT_TRUE(click(QStringLiteral("snack-undo")));
    // Back at four only once the undo has reached the database and the list has been told of it,
    // so the read that follows needs no polling.
    ASSERT_TRUE(waitUntil([&] { return text(QStringLiteral("list-count")) == QStringLiteral("노트 4개"); }));
    EXPECT_FALSE(runTask(meetings->getMeeting(withSummary))->trashedAt().has_value());

    // The note menu of an ended note: its entries, the share dialog over the
    // note export, and a trash with its undo.
    QQuickItem* card = find(QStringLiteral("meeting-") + withSummary);
    ASSERT_NE(card, nullptr);
    // The pointer is moved onto the card before its menu button is clicked. The centre is mapped
    // to scene coordinates because the window, not the card, receives the event.
    QTest::mouseMove(&window, card->mapToScene(QPointF(card->width() / 2, card->height() / 2)).toPoint());
    ASSERT_TRUE(click(QStringLiteral("note-menu-") + withSummary));
    ASSERT_TRUE(has(QStringLiteral("note-dl-audio")));
    // EXPECT with the name streamed in, so one run reports each missing entry instead of stopping
    // at the first.
    for (const char* entry : {"note-rename", "note-move", "note-briefing", "note-correct", "note-memory", "note-share",
                              "note-dl-transcript", "note-dl-summary", "note-trash"})
        EXPECT_NE(find(QLatin1String(entry)), nullptr) << entry;
    screenshot(QStringLiteral("note-menu"));
    ASSERT_TRUE(click(QStringLiteral("note-share")));
    ASSERT_TRUE(has(QStringLiteral("share-file")));
    EXPECT_EQ(text(QStringLiteral("share-file")), QStringLiteral("고객 인터뷰 정리.sknote"));
    key(Qt::Key_Escape);
    // The dialog must be gone before the next menu is opened, or the following click could land on
    // it.
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("share-file")) == nullptr; }));
    // Hovers the card, opens its menu and clicks one entry. The && stops at the first click that
    // fails, and the returned bool lets the caller's ASSERT end the test there.
    auto openMenu = [&](const char* entry) {
        QTest::mouseMove(&window, card->mapToScene(QPointF(card->width() / 2, card->height() / 2)).toPoint());
        return click(QStringLiteral("note-menu-") + withSummary) && click(QLatin1String(entry));
    };
    // Rename starts from the shown title; move offers no folder and the folder.
    ASSERT_TRUE(openMenu("note-rename"));
    ASSERT_TRUE(has(QStringLiteral("name-field")));
    EXPECT_EQ(text(QStringLiteral("name-field")), QStringLiteral("고객 인터뷰 정리"));
    screenshot(QStringLiteral("rename-dialog"));
    // Setting the property replaces the whole prefilled title in one step and needs no key events
    // for Korean text.
    find(QStringLiteral("name-field"))->setProperty("text", QStringLiteral("고객 인터뷰 요약"));
    ASSERT_TRUE(click(QStringLiteral("name-save")));
    // Polls the database instead of the card, so it proves that the new title was saved and not
    // merely displayed.
    ASSERT_TRUE(waitUntil([&] { return runTask(meetings->getMeeting(withSummary))->title() == QStringLiteral("고객 인터뷰 요약"); }));
    ASSERT_TRUE(openMenu("note-move"));
    ASSERT_TRUE(has(QStringLiteral("move-none")));
    // Move targets are named by folder id, so this picks the folder made at the start. The note
    // had none before, which makes the folderId check below meaningful.
    ASSERT_TRUE(click(QStringLiteral("move-") + f));
    ASSERT_TRUE(waitUntil([&] { return runTask(meetings->getMeeting(withSummary))->folderId() == f; }));
    ASSERT_TRUE(openMenu("note-briefing"));
    ASSERT_TRUE(has(QStringLiteral("briefing-cancel")));
    key(Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return !find(QStringLiteral("briefing-cancel")); }));
    ASSERT_TRUE(openMenu("note-trash"));
    // The single trash has its own wording, without "노트 1개를", so a message left from the bulk
    // trash above cannot satisfy this wait.
    ASSERT_TRUE(waitUntil([&] { return text(QStringLiteral("library-snack-text")) == QStringLiteral("휴지통으로 옮겼습니다"); }));
    EXPECT_TRUE(runTask(meetings->getMeeting(withSummary))->trashedAt().has_value());
    ASSERT_TRUE(click(QStringLiteral("snack-undo")));
    ASSERT_TRUE(waitUntil([&] { return text(QStringLiteral("list-count")) == QStringLiteral("노트 4개"); }));

    // A card opens its note.
    ASSERT_TRUE(click(QStringLiteral("meeting-") + withSummary));
    EXPECT_EQ(nav().selectedNote(), withSummary);
}

// The meeting being recorded is listed but never selected in bulk; a list the
// user leaves starts afresh when they come back.
TEST_F(LibraryWindowTest, SelectAllLeavesTheRecordingOutAndTheListStartsAfreshAfterLeaving)
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // Ids in creation order, which is newest first: note i starts i minutes before ended[0], so
    // ended[0] is the latest of the ended notes.
    QStringList ended;
    for (int i = 0; i < 22; ++i)
        ended << note(QStringLiteral("노트 %1").arg(i, 2, 10, QLatin1Char('0')), now - 3'600'000 - i * 60'000, 60'000);
    // Starts at now, an hour after ended[0], so under the newest-first sort it leads the first
    // page.
    const QString recording = runTask(meetings->createMeeting({AudioSource::mic}, now, QStringLiteral("지금 녹음 중")));
    NoteListState* list = models->libraryScreens()->list();
    list->setRecordingId(recording);
    ASSERT_TRUE(click(QStringLiteral("nav-all")));
    ASSERT_TRUE(waitUntil([&] { return text(QStringLiteral("list-count")) == QStringLiteral("노트 23개"); }));
    // 22 ended notes and the recording make 23, of which a page shows 20: the recording and
    // ended[0] to ended[18].
    ASSERT_TRUE(waitUntil([&] { return list->pageRows().size() == 20 && list->pageRows().front().id == recording; }));

    ASSERT_TRUE(click(QStringLiteral("select-") + ended[0]));
    ASSERT_TRUE(click(QStringLiteral("select-all")));
    // The page's 20 rows less the recording give 19. The three notes on the second page are not
    // taken in.
    ASSERT_TRUE(waitUntil([&] { return list->selectionCount() == 19; }));
    EXPECT_FALSE(list->selection().contains(recording));
    // 2 means fully ticked. The recording cannot be selected, so its unselected row does not hold
    // the box at the mixed state.
    EXPECT_EQ(list->selectAllState(), 2);
    ASSERT_TRUE(click(QStringLiteral("bulk-trash")));
    ASSERT_TRUE(waitUntil([&] { return text(QStringLiteral("library-snack-text")) == QStringLiteral("노트 19개를 휴지통으로 옮겼습니다"); }));
    EXPECT_FALSE(runTask(meetings->getMeeting(recording))->trashedAt().has_value());
    ASSERT_TRUE(click(QStringLiteral("snack-undo")));
    ASSERT_TRUE(waitUntil([&] { return text(QStringLiteral("list-count")) == QStringLiteral("노트 23개"); }));
    // Pressed again with every selectable card ticked, it empties the selection.
    ASSERT_TRUE(click(QStringLiteral("select-") + ended[0]));
    ASSERT_TRUE(click(QStringLiteral("select-all")));
    // Selected again from nothing: the trash had emptied the selection and the undo brings back
    // notes, not ticks. The full state is needed here because only then does the next press clear.
    ASSERT_TRUE(waitUntil([&] { return list->selectionCount() == 19; }));
    ASSERT_TRUE(click(QStringLiteral("select-all")));
    ASSERT_TRUE(waitUntil([&] { return list->selectionCount() == 0; }));

    // Sort, filter, page and selection, then away and back, three ways.
    auto arrange = [&] {
        // Order matters here: a sort or filter goes back to the first page and a page change
        // empties the selection, so the note is selected last. An ASSERT inside this lambda leaves
        // only the lambda, so the caller also checks the outcome through isFresh.
        ASSERT_TRUE(click(QStringLiteral("list-sort")));
        ASSERT_TRUE(click(QStringLiteral("sort-oldest")));
        ASSERT_TRUE(click(QStringLiteral("list-filter")));
        ASSERT_TRUE(click(QStringLiteral("filter-live")));
        // Oldest first, ended[21] leads and ended[0] comes 22nd, so index 1, the second page, is
        // the one that holds the note selected next.
        list->setPage(1);
        list->setSelected(ended[0], true);
        ASSERT_TRUE(waitUntil([&] { return list->storedPage() == 1 && list->selectionCount() == 1; }));
    };
    // True only when sort, filter, page and selection are all back at their defaults, so one value
    // left behind fails the check.
    auto isFresh = [&] {
        return list->sortValue() == NoteSort::newest && list->filterValue() == NoteFilter::all &&
               list->storedPage() == 0 && list->selectionCount() == 0;
    };
    // Each entry pairs a label for the trace with a way to leave the list. The note is opened
    // through navigation because ended[3] is the 19th oldest: it sits on the first page, while
    // arrange leaves the second one showing.
    const std::vector<std::pair<const char*, std::function<void()>>> away = {
        {"home", [&] { ASSERT_TRUE(click(QStringLiteral("nav-home"))); }},
        {"a note", [&] { nav().openNote(ended[3]); }},
        {"another section", [&] { ASSERT_TRUE(click(QStringLiteral("nav-chat"))); }},
    };
    for (const auto& [where, leave] : away) {
        SCOPED_TRACE(where);
        arrange();
        // Guards the check at the end of the loop: if arrange had changed nothing, a list that is
        // never reset would pass as fresh.
        EXPECT_FALSE(isFresh());
        leave();
        // Gives the event loop time to carry out the departure before the way back is chosen.
        QTest::qWait(50);
        // The way back depends on how the list was left: an open note is closed, while home and
        // chat need the sidebar entry.
        if (nav().selectedNote())
            nav().closeNote();
        else
            ASSERT_TRUE(click(QStringLiteral("nav-all")));
        ASSERT_TRUE(has(QStringLiteral("note-list")));
        EXPECT_TRUE(waitUntil(isFresh));
        EXPECT_EQ(text(QStringLiteral("list-count")), QStringLiteral("노트 23개"));
    }
}

TEST_F(LibraryWindowTest, EnterInTheNewFolderFieldMakesOneFolderAndSelectsIt)
{
    // Counts folders of that name instead of testing for one, so a second folder made by the same
    // entry would show. Each comparison adds 0 or 1.
    auto named = [&](const QString& name) {
        int n = 0;
        for (const auto& f : folders())
            n += f.name() == name;
        return n;
    };
    ASSERT_TRUE(click(QStringLiteral("folder-add")));
    ASSERT_TRUE(has(QStringLiteral("new-folder-field")));
    QQuickItem* field = find(QStringLiteral("new-folder-field"));
    // Key events go to the item with active focus, so Return must wait until the field has it.
    ASSERT_TRUE(waitUntil([&] { return field->hasActiveFocus(); }));
    // The spaces around the name are there to be trimmed: the checks below look for the bare name.
    field->setProperty("text", QStringLiteral("  회의록 정리  "));
    key(Qt::Key_Return);
    // No folder is selected when the test begins, so a value here means that the new one was
    // created and then chosen.
    ASSERT_TRUE(waitUntil([&] { return nav().folderId().has_value(); }));
    QTest::qWait(200);  // the field's loss of focus commits nothing more
    EXPECT_EQ(named(QStringLiteral("회의록 정리")), 1);
    for (const auto& f : folders())
        if (f.name() == QStringLiteral("회의록 정리"))
            EXPECT_EQ(nav().folderId(), f.id());
    EXPECT_EQ(nav().view(), LibraryView::all);
    EXPECT_FALSE(find(QStringLiteral("new-folder-field")));
    // Dereferencing the optional is fine because the ASSERT above has already waited for it to
    // hold a value.
    ASSERT_TRUE(has(QStringLiteral("folder-") + *nav().folderId()));
    ASSERT_TRUE(waitUntil([&] { return text(QStringLiteral("list-title")) == QStringLiteral("회의록 정리"); }));
    EXPECT_EQ(text(QStringLiteral("empty-title")), QStringLiteral("폴더가 비어 있습니다"));

    // Escape closes the field without a folder.
    ASSERT_TRUE(click(QStringLiteral("folder-add")));
    ASSERT_TRUE(has(QStringLiteral("new-folder-field")));
    find(QStringLiteral("new-folder-field"))->setProperty("text", QStringLiteral("버릴 이름"));
    key(Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return !find(QStringLiteral("new-folder-field")); }));
    // An absence cannot be polled for, so the test waits a fixed time in which a late commit from
    // the closing field would still create the folder.
    QTest::qWait(200);
    EXPECT_EQ(named(QStringLiteral("버릴 이름")), 0);
    EXPECT_EQ(named(QStringLiteral("회의록 정리")), 1);
}

TEST_F(LibraryWindowTest, DeletingTheSelectedFolderTrashesItsNotesAndClearsTheFilter)
{
    // Runs the same deletion from the header menu first and the sidebar menu second, in one
    // window. The folder names differ because the confirmation quotes them.
    for (const bool fromSidebar : {false, true}) {
        SCOPED_TRACE(fromSidebar ? "sidebar" : "header");
        const QString f = runTask(meetings->createFolder(fromSidebar ? QStringLiteral("옆 폴더") : QStringLiteral("위 폴더")));
        const QString inside = note(QStringLiteral("폴더 안 노트"), 1000, 60'000, {.folderId = f});
        const QString outside = note(QStringLiteral("밖 노트"), 2000, 60'000);
        ASSERT_TRUE(click(QStringLiteral("folder-") + f));
        // The folder has to be the current one before it is deleted, since the test is about what
        // happens to that filter.
        ASSERT_TRUE(waitUntil([&] { return nav().folderId() == f; }));
        if (fromSidebar) {
            // The sidebar has a menu button for each folder, hence the id in its name. The
            // header's button has a fixed name because it acts on the folder being shown.
            ASSERT_TRUE(click(QStringLiteral("folder-more-") + f));
            ASSERT_TRUE(click(QStringLiteral("folder-trash")));
            ASSERT_TRUE(has(QStringLiteral("folder-trash-confirm")));
            EXPECT_EQ(text(QStringLiteral("confirm-text")), QStringLiteral("\"옆 폴더\" 폴더를 지우고 안의 노트는 휴지통으로 옮깁니다."));
            ASSERT_TRUE(click(QStringLiteral("folder-trash-confirm")));
        } else {
            ASSERT_TRUE(click(QStringLiteral("folder-menu")));
            ASSERT_TRUE(click(QStringLiteral("folder-delete")));
            ASSERT_TRUE(has(QStringLiteral("folder-delete-confirm")));
            EXPECT_EQ(text(QStringLiteral("confirm-text")), QStringLiteral("\"위 폴더\" 폴더를 지웁니다. 안의 노트는 휴지통으로 옮깁니다."));
            ASSERT_TRUE(click(QStringLiteral("folder-delete-confirm")));
        }
        ASSERT_TRUE(waitUntil([&] { return !nav().folderId().has_value(); }));
        EXPECT_EQ(nav().view(), LibraryView::all);
        // Read without polling: the notes must already be in the trash by the time the folder
        // filter clears. The outside note shows that only the folder's contents go.
        EXPECT_TRUE(runTask(meetings->getMeeting(inside))->trashedAt().has_value());
        EXPECT_FALSE(runTask(meetings->getMeeting(outside))->trashedAt().has_value());
        ASSERT_TRUE(waitUntil([&] { return !find(QStringLiteral("folder-") + f); }));
    }
}

TEST_F(LibraryWindowTest, ASearchShowsItsProgressThenHitsThatOpenAtTheLine)
{
    // The term is in this note's title and in two of its lines, at 12 and 75 seconds. The next
    // note has it in one line, and the third nowhere.
    const QString a = note(QStringLiteral("예산 검토 회의"), 1000, 30 * 60'000);
    runTask(meetings->addSegment(a, AudioSource::mic, 12'000, 15'000, QStringLiteral("올해 마케팅 예산은 줄이지 않습니다")));
    runTask(meetings->addSegment(a, AudioSource::mic, 75'000, 79'000, QStringLiteral("예산 확정은 다음 주 월요일")));
    const QString b = note(QStringLiteral("채용 논의"), 2000, 20 * 60'000);
    runTask(meetings->addSegment(b, AudioSource::mic, 5'000, 9'000, QStringLiteral("면접 일정과 예산 한도")));
    note(QStringLiteral("관계없는 회의"), 3000, 60'000);
    SearchResultsState* results = models->libraryScreens()->results();
    // Collects the title at each change, because the progress text may be replaced too quickly for
    // a poll to see it.
    QStringList titles;
    // Queued: read once the page's bindings have followed the change.
    QObject::connect(results, &SearchResultsState::changed, results,
                     [&] { titles << text(QStringLiteral("search-results-title")); }, Qt::QueuedConnection);

    QQuickItem* field = find(QStringLiteral("library-search"));
    ASSERT_NE(field, nullptr);
    ASSERT_TRUE(click(QStringLiteral("library-search")));
    ASSERT_TRUE(waitUntil([&] { return field->hasActiveFocus(); }));
    // Padded with spaces; the quoted titles, and the field itself afterwards, show the trimmed
    // term.
    field->setProperty("text", QStringLiteral("  예산 "));
    key(Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return results->phase() == QStringLiteral("done"); }));
    ASSERT_FALSE(titles.isEmpty());
    EXPECT_EQ(titles.front(), QStringLiteral("\"예산\" 찾는 중…"));
    // Counts notes, not lines: three lines match, but they belong to two notes.
    ASSERT_TRUE(waitUntil([&] { return text(QStringLiteral("search-results-title")) == QStringLiteral("\"예산\" 검색 결과 2개"); }));
    EXPECT_EQ(text(QStringLiteral("library-search")), QStringLiteral("예산"));
    ASSERT_TRUE(has(QStringLiteral("search-where-") + a));
    EXPECT_EQ(find(QStringLiteral("search-where-") + a)->property("text").toString(), QStringLiteral("음성 기록 2곳"));
    screenshot(QStringLiteral("search-results"));

    // The recent searches hold the term.
    ASSERT_TRUE(click(QStringLiteral("library-search")));
    ASSERT_TRUE(has(QStringLiteral("search-recent-예산")));
    screenshot(QStringLiteral("search-history"));
    key(Qt::Key_Escape);

    // The hit opens its note at the line's time (the note page takes it once
    // its recording is loaded) with the term in its transcript search.
    std::optional<NavigationState::Seek> opened;
    // Takes a copy of the pending seek as soon as the note is selected, before the page consumes
    // it. The check on opened keeps the first one found, so later changes cannot overwrite it.
    QObject::connect(&nav(), &NavigationState::changed, results, [&] {
        if (!opened && nav().selectedNote() == a)
            opened = nav().pendingSeek();
    });
    ASSERT_TRUE(click(QStringLiteral("search-hit-") + a));
    ASSERT_TRUE(waitUntil([&] { return nav().selectedNote() == a; }));
    // There is no page model until the note's page has been set up, so the controller is read only
    // after this wait.
    ASSERT_TRUE(waitUntil([&] { return models->noteScreens()->page() != nullptr; }));
    NotePageController* page = models->noteScreens()->page()->controller();
    EXPECT_EQ(page->meetingId(), a);
    EXPECT_EQ(page->query(), QStringLiteral("예산"));
    // Of the two matching lines, at 12'000 and 75'000 ms, the hit leads to the earlier one.
    EXPECT_EQ(opened, (NavigationState::Seek{a, 12'000}));
}

// "공유 받은 노트" asks the host for files and hands them to the note import,
// which reports a damaged one by name.
TEST_F(LibraryWindowTest, TheReceivedNotesImportPicksFilesForTheNoteImport)
{
    const QString damaged = home.path() + QStringLiteral("/받은 노트.sknote");
    {
        // The inner scope destroys the QFile, which flushes and closes it, so the import finds the
        // full content on disk.
        QFile f(damaged);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not a note file");
    }
    // Takes the host's side of the channel on the shared Messenger, so the app's request for files
    // is answered here instead of by a real file dialog.
    const MethodChannel picker(QStringLiteral("skylance/knowledge"), ChannelSide::Host, &Messenger::instance());
    int picks = 0;
    // The call is taken by value because a coroutine keeps its parameters in its own frame, where
    // a reference could outlive its target. The counter is captured by reference so the test can
    // read it.
    picker.setMethodCallHandler([&picks, damaged](MethodCall call) -> QCoro::Task<Value> {
        // A method other than the picker is answered as unimplemented, so an unexpected call does
        // not pass for a pick.
        if (call.method != QLatin1String("pickFiles"))
            throw MissingPluginException(call.method);
        ++picks;
        co_return Value(ValueList{Value(damaged)});
    });
    ASSERT_TRUE(click(QStringLiteral("nav-received")));
    ASSERT_TRUE(click(QStringLiteral("received-import")));
    EXPECT_TRUE(waitUntil([&] {
        // Only the file name and the failure wording are fixed; the text after them may vary. The
        // actual message is printed if the wait fails.
        return text(QStringLiteral("snack-text")).startsWith(QStringLiteral("받은 노트.sknote: 가져오지 못했습니다"));
    })) << text(QStringLiteral("snack-text")).toStdString();
    EXPECT_EQ(picks, 1);
    // The handler refers to the local counter and is registered on a shared messenger, so it is
    // removed before that counter goes out of scope.
    picker.setMethodCallHandler({});
}

TEST_F(LibraryWindowTest, TrashRestoresAndDeletesForGoodAfterAConfirmationQuotingTheTitle)
{
    const QString a = note(QStringLiteral("지난 분기 회고"), QDateTime::currentMSecsSinceEpoch() - 86'400'000, 25 * 60'000);
    const QString b = note(QStringLiteral("회의 2024-03-05 09:07"), QDateTime::currentMSecsSinceEpoch() - 3'000'000, 5 * 60'000);
    const QString c = note(QStringLiteral("업로드한 녹음"), QDateTime::currentMSecsSinceEpoch() - 900'000, 60'000, {.origin = QStringLiteral("upload")});
    // Trashed through the repository, so the page under test starts with three rows and no undo
    // message.
    for (const QString& id : {a, b, c})
        runTask(meetings->trash(id));
    ASSERT_TRUE(click(QStringLiteral("nav-trash")));
    ASSERT_TRUE(has(QStringLiteral("trash-restore-") + a));
    screenshot(QStringLiteral("trash-rows"));

    ASSERT_TRUE(click(QStringLiteral("trash-restore-") + a));
    // The row leaving the page and the cleared trash time are checked separately: the first is the
    // view, the second the stored note.
    ASSERT_TRUE(waitUntil([&] { return !find(QStringLiteral("trash-restore-") + a); }));
    EXPECT_FALSE(runTask(meetings->getMeeting(a))->trashedAt().has_value());

    // Dismissed: nothing goes.
    ASSERT_TRUE(click(QStringLiteral("trash-delete-") + b));
    ASSERT_TRUE(has(QStringLiteral("trash-confirm")));
    // The title contains a date and a time, and has to appear in the question unchanged.
    EXPECT_EQ(text(QStringLiteral("confirm-text")),
              QStringLiteral("\"회의 2024-03-05 09:07\"의 음성 기록과 요약을 모두 지웁니다. 되돌릴 수 없습니다."));
    screenshot(QStringLiteral("trash-confirm"));
    key(Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return !find(QStringLiteral("trash-confirm")); }));
    // Leaves time for a deletion wrongly started by the dismissal to finish, so that the next
    // check would notice it.
    QTest::qWait(100);
    EXPECT_TRUE(runTask(meetings->getMeeting(b)).has_value());

    ASSERT_TRUE(click(QStringLiteral("trash-delete-") + b));
    ASSERT_TRUE(click(QStringLiteral("trash-confirm")));
    // An empty result means that the note itself is gone. A note in the trash would still be
    // returned, with its trash time set.
    ASSERT_TRUE(waitUntil([&] { return !runTask(meetings->getMeeting(b)).has_value(); }));
    ASSERT_TRUE(waitUntil([&] { return !find(QStringLiteral("trash-delete-") + b); }));

    // Only c is left by now: a was restored and b deleted. Emptying asks through the same confirm
    // button as a single deletion.
    ASSERT_TRUE(click(QStringLiteral("trash-empty")));
    ASSERT_TRUE(click(QStringLiteral("trash-confirm")));
    ASSERT_TRUE(waitUntil([&] { return text(QStringLiteral("empty-title")) == QStringLiteral("휴지통이 비어 있습니다"); }));
    EXPECT_FALSE(runTask(meetings->getMeeting(c)).has_value());
    // With nothing to empty, the button stays on the page but is disabled.
    EXPECT_FALSE(find(QStringLiteral("trash-empty"))->isEnabled());
}

}  // namespace
}  // namespace orv::test
