/*
 * Drives the home screen's navigation state and main window state directly, with no window on
 * screen, and reads the result back after each call. The two layers are separate: the window state
 * holds the section, and the navigation object it hands out holds the view, folder, search and
 * selected note, so either can change while the other stays. Signal spies count notifications,
 * which pins down the calls that must stay silent as well as those that must report. Many steps
 * build on the state left by earlier ones, so their order within a test matters. Sorting of
 * dropped file paths is checked here too.
 */
#include "app/screens/home/models/main_window_state.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace orv;

// The signal count is traced through the whole test: 1 for the first switch to all, still 1 for
// the repeat, 2 when folder f1 is set, 3 when it is cleared and 4 for trash. A call that changes
// two things at once, such as leaving a folder for the trash, reports once.
TEST(NavigationState, ShowViewRules)
{
    NavigationState nav;
    QSignalSpy spy(&nav, &NavigationState::changed);
    nav.showView(LibraryView::all);
    EXPECT_EQ(spy.count(), 1);
    nav.showView(LibraryView::all);  // same view, no folder, no note: nothing
    EXPECT_EQ(spy.count(), 1);
    nav.showView(LibraryView::all, u"f1"_qs);
    EXPECT_EQ(nav.folderId(), u"f1"_qs);
    nav.showView(LibraryView::all);  // clears the filter
    EXPECT_FALSE(nav.folderId());
    // The folder argument is dropped here because the trash view takes no folder filter, unlike
    // the all view above.
    nav.showView(LibraryView::trash, u"f1"_qs);
    EXPECT_FALSE(nav.folderId());
    EXPECT_EQ(spy.count(), 4);
}

// Opening the note that is already open emits nothing and leaves a waiting seek in place, but the
// highlight is replaced by the new call's value, here none. So the 5000 from the first call
// survives the second call, while the highlight "term" does not.
TEST(NavigationState, OpenNoteKeepsSeekReplacesHighlight)
{
    NavigationState nav;
    QSignalSpy spy(&nav, &NavigationState::changed);
    nav.openNote(u"A"_qs, 5000, u"term"_qs);
    EXPECT_EQ(spy.count(), 1);
    nav.openNote(u"A"_qs);
    EXPECT_EQ(spy.count(), 1);  // already that note
    EXPECT_FALSE(nav.pendingHighlight());
    // Asking for another note's seek must not use up the one stored for A. That is why B is asked
    // first: the next call still gets 5000, and the one after it finds nothing because taking a
    // seek removes it.
    EXPECT_EQ(nav.takeSeek(u"B"_qs), std::nullopt);
    EXPECT_EQ(nav.takeSeek(u"A"_qs), 5000);
    EXPECT_EQ(nav.takeSeek(u"A"_qs), std::nullopt);
    nav.closeNote();
    EXPECT_FALSE(nav.selectedNote());
    EXPECT_EQ(spy.count(), 2);
}

// Deleting some other folder leaves the filter alone. Deleting the folder being shown drops the
// filter and stays in the all view, so the user isn't left on a list whose folder is gone.
TEST(NavigationState, FolderDeletedFallsBack)
{
    NavigationState nav;
    nav.showView(LibraryView::all, u"f1"_qs);
    nav.onFolderDeleted(u"other"_qs);
    EXPECT_EQ(nav.folderId(), u"f1"_qs);
    nav.onFolderDeleted(u"f1"_qs);
    EXPECT_EQ(nav.view(), LibraryView::all);
    EXPECT_FALSE(nav.folderId());
}

// A key is consumed on a first press with Ctrl as the sole modifier and no overlay open. Shift,
// Meta, Alt or the keypad flag next to Ctrl, a release, an auto-repeat, an open overlay or a digit
// without a target all leave the key to others.
TEST(MainWindowState, ShortcutsConsumeOnlyPlainCtrlDigits)
{
    const struct { int key; Qt::KeyboardModifiers mods; bool press, repeat, overlay, consumed; } cases[] = {
        {Qt::Key_3, Qt::ControlModifier, true, false, false, true},
        {Qt::Key_3, Qt::ControlModifier | Qt::ShiftModifier, true, false, false, false},
        {Qt::Key_3, Qt::ControlModifier | Qt::MetaModifier, true, false, false, false},
        {Qt::Key_3, Qt::ControlModifier | Qt::AltModifier, true, false, false, false},
        {Qt::Key_7, Qt::ControlModifier, true, false, false, false},
        {Qt::Key_3, Qt::ControlModifier, false, false, false, false},
        {Qt::Key_3, Qt::ControlModifier, true, true, false, false},
        {Qt::Key_1, Qt::ControlModifier, true, false, true, false},
        {Qt::Key_F, Qt::ControlModifier, true, false, true, false},
        {Qt::Key_3, Qt::ControlModifier | Qt::KeypadModifier, true, false, false, false},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh state, so a view left by an earlier Ctrl+3 can't hide a failure
        // in a later case.
        MainWindowState state;
        EXPECT_EQ(state.onKey(c.key, c.mods, c.press, c.repeat, c.overlay), c.consumed) << c.key;
        // A refused key must also have no side effect: the view stays at home, where a new state
        // starts.
        if (c.consumed && c.key == Qt::Key_3)
            EXPECT_EQ(state.navigation().view(), LibraryView::trash);
        else
            EXPECT_EQ(state.navigation().view(), LibraryView::home);
    }
}

// Walks one window state through sections and sidebar rows. A row counts as selected when its
// section is shown and the navigation matches it, so both parts have to agree.
TEST(MainWindowState, SectionsAndSelection)
{
    MainWindowState state;
    state.onKey(Qt::Key_4, Qt::ControlModifier, true, false, false);
    EXPECT_EQ(state.section(), Section::chat);
    EXPECT_TRUE(state.isSelected(u"nav-chat"_qs));
    EXPECT_FALSE(state.isSelected(u"nav-home"_qs));  // the view stays home, but another section is shown
    state.selectByKey(u"nav-notifications"_qs);
    EXPECT_EQ(state.section(), Section::notifications);
    // Choosing a sidebar item brings the library section back from notifications and applies the
    // folder in the same call.
    state.selectNavItem(mainNavItems()[1], u"f1"_qs);
    EXPECT_EQ(state.section(), Section::library);
    EXPECT_FALSE(state.isSelected(u"nav-all"_qs));  // a folder row is selected instead
    state.selectByKey(u"nav-all"_qs);
    EXPECT_TRUE(state.isSelected(u"nav-all"_qs));
    state.setSection(Section::settings);
    state.openFromNotification(u"m1"_qs);
    EXPECT_EQ(state.section(), Section::library);
    EXPECT_EQ(state.navigation().selectedNote(), u"m1"_qs);
    // From the trash too, the note stands in the notes' list.
    state.selectByKey(u"nav-trash"_qs);
    // Changing the section leaves the trash view set underneath. Opening the note must therefore
    // also move the view from trash to all, or the sidebar would mark the trash for a note listed
    // elsewhere.
    state.setSection(Section::notifications);
    state.openFromNotification(u"m1"_qs);
    EXPECT_EQ(state.navigation().selectedNote(), u"m1"_qs);
    EXPECT_TRUE(state.isSelected(u"nav-all"_qs));
    EXPECT_FALSE(state.isSelected(u"nav-trash"_qs));
}

// The find command first offers the search to the open note's page and falls back to the library's
// search bar. The two counters show which path ran: each step raises one of them by one and leaves
// the other as it was.
TEST(MainWindowState, FindCommand)
{
    MainWindowState state;
    QSignalSpy focus(&state, &MainWindowState::searchFocusRequested);
    int transcriptSearches = 0;
    bool pageHasTranscript = true;
    // The callback's return value tells the window state whether the page took the search. It
    // captures the flag by reference, so changing the flag later changes the answer without
    // registering again.
    state.setCurrentNoteSearch(u"m1"_qs, [&] {
        if (pageHasTranscript)
            ++transcriptSearches;
        return pageHasTranscript;
    });

    // On home with no note: library and the search bar.
    EXPECT_TRUE(state.onKey(Qt::Key_F, Qt::ControlModifier, true, false, false));
    // The callback for m1 is already registered, but no note is open, so it must not run. The
    // count of 1 expected after the next step would be 2 otherwise.
    EXPECT_EQ(focus.count(), 1);

    // On the open note: its transcript search.
    state.navigation().openNote(u"m1"_qs);
    state.focusSearch();
    EXPECT_EQ(transcriptSearches, 1);
    EXPECT_EQ(focus.count(), 1);

    // From settings with a note selected: library, note closed, search bar.
    state.setSection(Section::settings);
    state.focusSearch();
    EXPECT_EQ(state.section(), Section::library);
    EXPECT_FALSE(state.navigation().selectedNote());
    EXPECT_EQ(focus.count(), 2);
    EXPECT_EQ(transcriptSearches, 1);

    // On a recording note, whose page shows no transcript: the library's search bar.
    pageHasTranscript = false;
    // The settings step closed the note, so it has to be opened again before the page can refuse
    // the search.
    state.navigation().openNote(u"m1"_qs);
    state.focusSearch();
    EXPECT_EQ(transcriptSearches, 1);
    EXPECT_EQ(focus.count(), 3);
    EXPECT_FALSE(state.navigation().selectedNote());
}

// Follows the current meeting's id and opens its note when the id changes to a new one. A repeat
// of the same id does nothing, so a note the user has closed stays closed.
TEST(MainWindowState, LiveNoteOpensOnceWhereverTheUserIs)
{
    MainWindowState state;
    state.followCurrentMeeting(std::nullopt);  // remembered at start
    state.setSection(Section::settings);
    state.followCurrentMeeting(u"m1"_qs);
    EXPECT_EQ(state.section(), Section::settings);  // the section is not changed
    EXPECT_EQ(state.navigation().selectedNote(), u"m1"_qs);
    state.navigation().closeNote();
    state.followCurrentMeeting(u"m1"_qs);  // a later change of the same meeting
    EXPECT_FALSE(state.navigation().selectedNote());
    // The end of one meeting comes in as no id. The next id then counts as new and opens its note.
    state.followCurrentMeeting(std::nullopt);
    state.followCurrentMeeting(u"m2"_qs);
    EXPECT_EQ(state.navigation().selectedNote(), u"m2"_qs);
}

// The first argument decides whether the given note is opened; the move to the library happens
// either way. The idle request comes first, so its check for no selected note isn't affected by
// the second request.
TEST(MainWindowState, ShowAppRequest)
{
    MainWindowState state;
    state.setSection(Section::chat);
    state.onShowAppRequest(false, u"m1"_qs);  // idle: only the library
    EXPECT_EQ(state.section(), Section::library);
    EXPECT_FALSE(state.navigation().selectedNote());
    state.setSection(Section::chat);
    state.onShowAppRequest(true, u"m1"_qs);  // paused or recording: its note
    EXPECT_EQ(state.section(), Section::library);
    EXPECT_EQ(state.navigation().selectedNote(), u"m1"_qs);
}

// Entering a search closes the open note and remembers the view it began from. Three changes are
// expected: the first query, the second query and the return to trash.
TEST(NavigationState, SearchEntersAndClearSearchReturns)
{
    NavigationState nav;
    nav.showView(LibraryView::trash);
    nav.openNote(u"m1"_qs);
    // The spy is created after the setup calls, so their signals are not part of the count.
    QSignalSpy spy(&nav, &NavigationState::changed);
    nav.search(u"  회의  "_qs);
    EXPECT_EQ(nav.view(), LibraryView::search);
    EXPECT_EQ(nav.searchText(), u"회의"_qs);
    EXPECT_FALSE(nav.selectedNote());
    // The view is already search at this point. Storing the current view again would make the
    // return lead back to search instead of trash.
    nav.search(u"예산"_qs);  // a second query keeps where the search began
    EXPECT_EQ(nav.viewBeforeSearch(), LibraryView::trash);
    nav.search(u"   "_qs);  // blank: back to where it began
    EXPECT_EQ(nav.view(), LibraryView::trash);
    EXPECT_TRUE(nav.searchText().isEmpty());
    EXPECT_EQ(spy.count(), 3);
    nav.clearSearch();  // nothing left to clear
    EXPECT_EQ(spy.count(), 3);
}

// The last suffix of the file name decides the kind, ignoring case. So x.sknote.pdf is a document
// and two.dots.m4a is audio. A bare "mp3" has no suffix, ".wav" has nothing before its dot, and
// the dot in "/a.m4a/folder" belongs to a directory, so all three count as documents.
TEST(MainWindowState, DroppedFilesAreSortedByKind)
{
    const struct { QString path; int kind; } cases[] = {  // 0 note file, 1 audio, 2 document
        {u"/a/공유.sknote"_qs, 0},   {u"/a/B.SKNOTE"_qs, 0},     {u"/a/report.Mp3"_qs, 1},
        {u"/a/two.dots.m4a"_qs, 1},  {u"/a/clip.3gp"_qs, 1},     {u"/a/.wav"_qs, 2},
        {u"/a/mp3"_qs, 2},           {u"/a/slides.pptx"_qs, 2},  {u"/a.m4a/folder"_qs, 2},
        {u"/a/x.sknote.pdf"_qs, 2},
    };
    QStringList all;
    // Filled in the order of the cases, so each expected list keeps the order in which its paths
    // were dropped.
    DroppedFiles expected;
    for (const auto& c : cases) {
        all << c.path;
        (c.kind == 0 ? expected.noteFiles : c.kind == 1 ? expected.audioFiles : expected.documents) << c.path;
    }
    EXPECT_EQ(sortDroppedFiles(all), expected);
}

// Covers both ends of an open request: the free function that publishes it and the window state's
// handler. The handler either opens the note with a pending seek or, when that note's page is
// already there, passes the seek straight to the page.
TEST(MainWindowState, OpenNoteRequestsOpenOrSeekTheNoteAlreadyShown)
{
    MainWindowState state;
    state.setSection(Section::settings);
    requestOpenNote(u"m1"_qs, 4000);
    EXPECT_FALSE(state.navigation().selectedNote());  // not before the publisher returns
    QCoreApplication::processEvents();
    EXPECT_EQ(state.section(), Section::settings);  // nothing listens until a window is shown
    // Calls the handler directly, since no window has connected it to the published requests in
    // this test.
    state.onOpenNoteRequest(u"m1"_qs, 4000);
    EXPECT_EQ(state.section(), Section::library);
    EXPECT_EQ(state.navigation().selectedNote(), u"m1"_qs);
    EXPECT_EQ(state.navigation().pendingSeek(), (NavigationState::Seek{u"m1"_qs, 4000}));

    // The open note's page takes the seek itself, paused.
    QList<int64_t> seeks;
    // The third argument is the page's own seek callback. With it registered for m1, a request for
    // m1 goes to the callback and leaves no pending seek.
    state.setCurrentNoteSearch(u"m1"_qs, [] { return true; }, [&](int64_t at) { seeks << at; });
    // Takes the 4000 left by the first request, as the page would. Without this the later check
    // for no pending seek would find the old one.
    state.navigation().takeSeek(u"m1"_qs);
    state.setSection(Section::chat);
    state.onOpenNoteRequest(u"m1"_qs, 9000);
    // A request without a time still shows the note but must not seek, so the list holds just the
    // 9000 from the call before.
    state.onOpenNoteRequest(u"m1"_qs, std::nullopt);
    EXPECT_EQ(seeks, QList<int64_t>{9000});
    EXPECT_FALSE(state.navigation().pendingSeek());
    EXPECT_EQ(state.section(), Section::library);
}
