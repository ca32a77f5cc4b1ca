/*
 * Creates the view models of the library pages and keeps them in step with the window's
 * navigation. The constructor fills in missing services, connects the signals and then calls
 * follow() once, so all models must exist by then. From there each navigation or section change
 * runs follow() again, which picks the page name, announces it and passes the new state to the
 * model behind it. The recorded meeting reaches the list by a separate path, straight from the
 * meeting view model.
 */
#include "app/screens/notes/models/library_screens.h"

#include "app/screens/home/models/main_window_state.h"
#include "app/screens/home/models/meeting_view_model.h"

namespace orv {

namespace {

// Both parameters are taken by value: the coroutine frame then keeps the repository and the query
// alive while the search is suspended, after the caller's lambda has returned.
QCoro::Task<std::vector<NoteSearchHit>> searchIn(std::shared_ptr<MeetingRepository> meetings, QString query)
{
    auto searching = meetings->search(query);
    auto hits = co_await searching;
    co_return hits;
}

// Turns the folder stream into a single answer: it waits for the first value and then ends the
// watch.
QCoro::Task<std::vector<NoteFolderRow>> foldersOf(std::shared_ptr<NoteLibrary> library)
{
    auto watch = library->watchFolders();
    auto rows = co_await watch->next();
    watch->cancel();
    co_return rows;
}

}  // namespace

// The navigation is read from m_deps, not from deps, which has been moved from by then; this
// relies on m_deps being declared before m_navigation.
LibraryScreens::LibraryScreens(Deps deps, QObject* parent)
    : QObject(parent), m_deps(std::move(deps)),
      m_navigation(m_deps.window ? &m_deps.window->navigation() : nullptr)
{
    NavigationState* nav = m_navigation;
    m_list = new NoteListState(m_deps.library, nav, m_deps.now, 5000, this);
    m_trash = new TrashState(m_deps.library, m_deps.now, this);
    m_searchBar = new NoteSearchBarState(m_deps.history, nav, this);
    // A search handed in wins; otherwise the repository is wrapped. With neither, the function
    // stays empty.
    auto search = m_deps.search;
    if (!search && m_deps.meetings) {
        auto meetings = m_deps.meetings;
        search = [meetings](QString q) { return searchIn(meetings, std::move(q)); };
    }
    SearchResultsState::Folders folders;
    if (auto library = m_deps.library)
        folders = [library] { return foldersOf(library); };
    m_results = new SearchResultsState(std::move(search), std::move(folders), nav, m_deps.now, this);
    m_menu = new NoteMenuState(m_deps.meetings, m_deps.library, nav, m_deps.actions, this);
    m_folders = new FolderSectionState(m_deps.library, nav, m_deps.recordInFolder, this);
    connect(m_list, &NoteListState::notice, this, &LibraryScreens::notice);
    connect(m_menu, &NoteMenuState::notice, this, &LibraryScreens::notice);
    if (nav)
        connect(nav, &NavigationState::changed, this, &LibraryScreens::follow);
    if (m_deps.window)
        connect(m_deps.window, &MainWindowState::sectionChanged, this, &LibraryScreens::follow);
    if (MeetingViewModel* meeting = m_deps.meeting) {
        // The meeting view model is not owned here, so the lambda checks that it still exists.
        QPointer<MeetingViewModel> weak(meeting);
        auto followMeeting = [this, weak] {
            if (!weak)
                return;
            const QString id = weak->currentMeetingId();
            // The id counts only while recording or paused; a meeting that is open but idle gives
            // nullopt, which frees its row for selection again.
            m_list->setRecordingId(weak->recordingOrPaused() && !id.isEmpty() ? std::optional<QString>(id)
                                                                              : std::nullopt);
        };
        connect(meeting, &MeetingViewModel::changed, this, followMeeting);
        // The signal reports later changes only, so a recording already running is picked up here.
        followMeeting();
    }
    follow();
}

// Runs on every navigation or section change, so it must cope with being called when nothing
// relevant to it has changed.
void LibraryScreens::follow()
{
    if (!m_navigation)
        return;
    const LibraryView view = m_navigation->view();
    QString page = QStringLiteral("list");
    if (view == LibraryView::search)
        page = QStringLiteral("search");
    else if (view == LibraryView::trash)
        page = QStringLiteral("trash");
    else if (view == LibraryView::contacts)
        page = QStringLiteral("contacts");
    // Compared before m_page is overwritten; afterwards the two would always be equal.
    const bool entered = page != m_page;
    // The page first, so that it shows its model's first state.
    if (entered) {
        m_page = page;
        Q_EMIT pageChanged();
    }
    switch (view) {
    case LibraryView::search: m_results->show(m_navigation->searchText(), entered); break;
    case LibraryView::trash: m_trash->attach(); break;
    case LibraryView::contacts:
    case LibraryView::home: break;
    default: break;
    }
    // A list the user left (for another view, a note, home or another
    // section) is another screen when they come back: it starts afresh.
    const bool listShown = page == QLatin1String("list") && view != LibraryView::home &&
                           view != LibraryView::contacts && !m_navigation->selectedNote() &&
                           (!m_deps.window || m_deps.window->section() == Section::library);
    // The last argument is true when the previous pass did not show the list. Opening a note sets
    // m_listShown to false; closing it then resets sort, filter and page even though view and
    // folder are the same.
    if (listShown)
        m_list->setScope(view, m_navigation->folderId(), !m_listShown);
    m_listShown = listShown;
}

void LibraryScreens::upload()
{
    if (m_deps.upload)
        m_deps.upload();
    else
        Q_EMIT notice(QStringLiteral("파일 업로드는 이 빌드에 없습니다"));
}

void LibraryScreens::importNoteFiles()
{
    if (m_deps.importNoteFiles)
        m_deps.importNoteFiles();
    else
        Q_EMIT notice(QStringLiteral("노트 파일 가져오기는 아직 준비 중입니다"));
}

}  // namespace orv
