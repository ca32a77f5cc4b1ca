#pragma once

#include "app/screens/notes/models/note_list_state.h"
#include "app/screens/notes/models/note_menu_state.h"
#include "app/screens/notes/models/note_search_state.h"
#include "app/screens/notes/models/trash_state.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <memory>

namespace orv {

class MainWindowState;
class MeetingViewModel;

// The view models of the note library's pages (lists, search, trash), of the
// sidebar's folders and of the library search bar; the page follows the
// window's navigation through it.
class LibraryScreens : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The composition root makes the library screens.")
    Q_PROPERTY(orv::NavigationState* navigation READ navigation CONSTANT)
    Q_PROPERTY(orv::NoteListState* list READ list CONSTANT)
    Q_PROPERTY(orv::TrashState* trash READ trash CONSTANT)
    Q_PROPERTY(orv::NoteSearchBarState* searchBar READ searchBar CONSTANT)
    Q_PROPERTY(orv::SearchResultsState* results READ results CONSTANT)
    Q_PROPERTY(orv::NoteMenuState* menu READ menu CONSTANT)
    Q_PROPERTY(orv::FolderSectionState* folderSection READ folderSection CONSTANT)
    // "list", "search", "trash" or "contacts".
    Q_PROPERTY(QString page READ page NOTIFY pageChanged)

public:
    struct Deps {
        std::shared_ptr<MeetingRepository> meetings;
        std::shared_ptr<NoteLibrary> library;
        std::shared_ptr<SearchHistoryStore> history;
        MainWindowState* window = nullptr;
        MeetingViewModel* meeting = nullptr;  // the recorded meeting's card
        NoteActionServices actions;
        FolderSectionState::InFolder recordInFolder;
        // The list's upload button; none: the button says it is not in this build.
        std::function<void()> upload;
        std::function<void()> importNoteFiles;
        SearchResultsState::Search search;  // default: the repository's
        NoteListState::Now now;
    };
    explicit LibraryScreens(Deps deps, QObject* parent = nullptr);

    NavigationState* navigation() const { return m_navigation; }
    NoteListState* list() const { return m_list; }
    TrashState* trash() const { return m_trash; }
    NoteSearchBarState* searchBar() const { return m_searchBar; }
    SearchResultsState* results() const { return m_results; }
    NoteMenuState* menu() const { return m_menu; }
    FolderSectionState* folderSection() const { return m_folders; }
    QString page() const { return m_page; }

    Q_INVOKABLE void upload();
    Q_INVOKABLE void importNoteFiles();

Q_SIGNALS:
    void pageChanged();
    void notice(const QString& text);

private:
    void follow();

    Deps m_deps;
    QPointer<NavigationState> m_navigation;
    NoteListState* m_list;
    TrashState* m_trash;
    NoteSearchBarState* m_searchBar;
    SearchResultsState* m_results;
    NoteMenuState* m_menu;
    FolderSectionState* m_folders;
    QString m_page = QStringLiteral("list");
    bool m_listShown = false;
};

}  // namespace orv
