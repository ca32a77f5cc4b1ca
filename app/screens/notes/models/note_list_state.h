/*
 * Declares the paged note list and the rules it is built from. Filtering, sorting and page
 * arithmetic are free functions without state, so they can be used without a list or a library.
 * NoteListState applies them to the latest values of its streams and gives QML the result as
 * properties, most of which are refreshed together through changed(). It hands finished trash
 * moves to a TrashUndo, which keeps its own copy of the ids. Actions that wait on the library come
 * as a task to await and as an invokable method that starts it.
 */
#pragma once

#include "app/database/note_library.h"
#include "app/screens/home/models/navigation_state.h"
#include "app/screens/home/models/pager_model.h"
#include "app/screens/shared/models/note_card_row.h"
#include "app/screens/shared/models/row_list_model.h"

#include <QColor>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <memory>

namespace orv {

// Titles sort ascending and lengths longest first. QML uses the names in the source file's table,
// not these values.
enum class NoteSort { newest, oldest, title, length };
// The filters can overlap: an uploaded note with status "planned" passes both upload and planned.
enum class NoteFilter { all, live, upload, planned };

bool noteFilterKeeps(NoteFilter filter, const MeetingRow& meeting);
// The filter and the sort applied to the stream's list.
std::vector<NoteListItem> visibleNoteRows(const std::vector<NoteListItem>& items, NoteFilter filter, NoteSort sort);

// One page of a paged list: the page shown (the stored one clamped) and its rows.
struct NotePage {
    // 0 when there are no rows, although the pager is then told 1.
    int pageCount = 0;
    // Counted from 0 and always a valid page, or 0 when there is none.
    int page = 0;
    // Index of the page's first row in the filtered and sorted list.
    int first = 0;
    // Rows really on the page: fewer than the page size on a partly filled last page, 0 without
    // rows.
    int size = 0;
};
NotePage notePageOf(int rowCount, int storedPage, int pageSize = 20);

// A folder offered in a picker.
struct FolderChoice {
    QString id;
    QString name;
    bool operator==(const FolderChoice&) const = default;
};
QVariantList folderChoicesValue(const QVector<FolderChoice>& choices);


// Moving notes to the trash with a 5 s undo that restores exactly the notes
// of that move, whatever was selected since.
class TrashUndo : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The list owns its undo.")
    Q_PROPERTY(bool available READ available NOTIFY changed)
    Q_PROPERTY(QString text READ text NOTIFY changed)
public:
    explicit TrashUndo(std::shared_ptr<NoteLibrary> library, int windowMs = 5000, QObject* parent = nullptr);
    // The flag alone keeps an offer with an empty id list available; dismiss() clears both.
    bool available() const { return !m_ids.isEmpty() || m_offered; }
    // Still holds the last message after the offer has ended, so it should be shown only while
    // available() is true.
    QString text() const { return m_text; }
    QStringList ids() const { return m_ids; }
    int windowMs() const { return m_timer.interval(); }
    void offer(QStringList ids, QString text);
    Q_INVOKABLE void undo();
    // The awaitable form of undo(), which finishes when the last note has been restored.
    QCoro::Task<void> restore();
    Q_INVOKABLE void dismiss();

Q_SIGNALS:
    void changed();

private:
    std::shared_ptr<NoteLibrary> m_library;
    // In the order handed to offer(), which is also the order of restoring.
    QStringList m_ids;
    QString m_text;
    bool m_offered = false;
    // Single shot, restarted by each offer; its timeout ends the offer.
    QTimer m_timer;
};

// The library page listing the notes of one scope: all own notes (or one
// folder), the shared or the received ones.
class NoteListState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The library screens own the list.")
    Q_PROPERTY(QString view READ viewName NOTIFY scopeChanged)
    Q_PROPERTY(QString folderId READ folderIdText NOTIFY scopeChanged)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString countText READ countText NOTIFY changed)
    Q_PROPERTY(QString sort READ sortName NOTIFY changed)
    Q_PROPERTY(QString filter READ filterName NOTIFY changed)
    Q_PROPERTY(bool filtered READ filtered NOTIFY changed)
    Q_PROPERTY(orv::RowListModel* rows READ rowsModel CONSTANT)
    Q_PROPERTY(orv::PagerModel* pager READ pager CONSTANT)
    Q_PROPERTY(bool pagerVisible READ pagerVisible NOTIFY changed)
    Q_PROPERTY(bool empty READ empty NOTIFY changed)
    Q_PROPERTY(QString emptyTitle READ emptyTitle NOTIFY changed)
    Q_PROPERTY(QString emptyHint READ emptyHint NOTIFY changed)
    Q_PROPERTY(int selectionCount READ selectionCount NOTIFY changed)
    Q_PROPERTY(QString selectionText READ selectionText NOTIFY changed)
    // 0 unticked, 1 mixed, 2 ticked
    Q_PROPERTY(int selectAllState READ selectAllState NOTIFY changed)
    Q_PROPERTY(bool canTrashSelection READ canTrashSelection NOTIFY changed)
    Q_PROPERTY(bool showMove READ showMove NOTIFY scopeChanged)
    Q_PROPERTY(bool showUpload READ showUpload NOTIFY scopeChanged)
    Q_PROPERTY(bool showImport READ showImport NOTIFY scopeChanged)
    Q_PROPERTY(bool folderKnown READ folderKnown NOTIFY changed)
    Q_PROPERTY(QString folderName READ folderName NOTIFY changed)
    Q_PROPERTY(orv::TrashUndo* undo READ undo CONSTANT)

public:
    using Now = std::function<QDateTime()>;
    // Without a navigation, open() does nothing; without a clock, the system time is used. Nothing
    // is watched until the first setScope().
    NoteListState(std::shared_ptr<NoteLibrary> library, NavigationState* navigation, Now now = {},
                  int undoWindowMs = 5000, QObject* parent = nullptr);
    ~NoteListState() override;

    // The scope shown; another view or folder, or afresh (the list was left
    // and is shown again), starts the screen afresh.
    void setScope(LibraryView view, std::optional<QString> folderId, bool afresh = false);
    LibraryView view() const { return m_view; }
    QString viewName() const { return libraryViewName(m_view); }
    // An empty string stands for no folder, as QML has no optional value.
    QString folderIdText() const { return m_folderId.value_or(QString()); }
    void setRecordingId(std::optional<QString> id);

    QString title() const;
    QString countText() const;
    NoteSort sortValue() const { return m_sort; }
    NoteFilter filterValue() const { return m_filter; }
    QString sortName() const;
    QString filterName() const;
    bool filtered() const { return m_filter != NoteFilter::all; }
    RowListModel* rowsModel() const { return m_rows; }
    const QVector<NoteCardRow>& pageRows() const { return m_rows->rows(); }
    PagerModel* pager() const { return m_pager; }
    // A single page needs no pager.
    bool pagerVisible() const { return m_pageInfo.pageCount > 1; }
    // The page last asked for, which may lie past the end: with 3 pages and 5 stored, shownPage()
    // is 2.
    int storedPage() const { return m_page; }
    int shownPage() const { return m_pageInfo.page; }
    int pageCount() const { return m_pageInfo.pageCount; }
    // Also true when the filter hides every note and while the stream has yet to answer; ready()
    // tells the latter apart.
    bool empty() const { return m_pageInfo.size == 0; }
    QString emptyTitle() const;
    QString emptyHint() const;
    QSet<QString> selection() const { return m_selection; }
    int selectionCount() const { return int(m_selection.size()); }
    QString selectionText() const { return QString::number(m_selection.size()) + QStringLiteral("개 선택"); }
    int selectAllState() const;
    bool canTrashSelection() const { return !m_selection.isEmpty(); }
    bool showMove() const { return m_view != LibraryView::shared && m_view != LibraryView::received; }
    bool showUpload() const { return m_view == LibraryView::all || m_view == LibraryView::team; }
    bool showImport() const { return m_view == LibraryView::received; }
    // False both when no folder is open and when the open one is not in the folder list; folderId
    // tells the two apart.
    bool folderKnown() const { return m_folderRow.has_value(); }
    QString folderName() const { return m_folderRow ? m_folderRow->name() : QString(); }
    TrashUndo* undo() const { return m_undo; }
    QVector<FolderChoice> folderChoices() const;
    // Turns false when the scope changes and true with its first list, even an empty one. Showing
    // the same scope afresh leaves it as it is.
    bool ready() const { return m_notesArrived; }

    Q_INVOKABLE void setSort(const QString& name);
    Q_INVOKABLE void setFilter(const QString& name);
    Q_INVOKABLE void setPage(int page);
    Q_INVOKABLE void setSelected(const QString& id, bool on);
    Q_INVOKABLE void pressSelectAll();
    Q_INVOKABLE void clearSelection();
    Q_INVOKABLE void open(const QString& id);
    // The bulk actions: to the trash at once with an undo; to a folder after
    // the picker (moveDialogRequested), "" for no folder.
    Q_INVOKABLE void trashSelected();
    QCoro::Task<void> trashSelection();
    Q_INVOKABLE void askMove();
    Q_INVOKABLE void moveSelectedTo(const QString& folderId);
    QCoro::Task<void> moveSelection(std::optional<QString> folderId);

    // For tests and the benchmark: the stream's latest list.
    void setItems(std::vector<NoteListItem> items);
    // Replaces the whole folder list; card labels, title and picker choices follow from it.
    void setFolders(std::vector<NoteFolderRow> folders);

Q_SIGNALS:
    void changed();
    // Emitted before the rebuild, so the rows still show their former state at that moment.
    void scopeChanged();
    void moveDialogRequested(const QString& title, const QVariantList& choices);
    void notice(const QString& text);

private:
    void subscribe();
    void rebuild();
    // False for every id while nothing is recorded.
    bool isRecording(const QString& id) const { return m_recordingId && *m_recordingId == id; }
    int selectableOnPage() const;

    std::shared_ptr<NoteLibrary> m_library;
    // Guarded, as the navigation belongs to someone else and may be gone before the list.
    QPointer<NavigationState> m_navigation;
    Now m_now;
    LibraryView m_view = LibraryView::all;
    std::optional<QString> m_folderId;
    // Set from outside and kept across scope changes.
    std::optional<QString> m_recordingId;
    NoteSort m_sort = NoteSort::newest;
    NoteFilter m_filter = NoteFilter::all;
    int m_page = 0;
    // Ids rather than row numbers, so the selection survives sorting and may include notes the
    // filter hides.
    QSet<QString> m_selection;
    // The stream's latest list, unfiltered and in its own order; m_visible is derived from it.
    std::vector<NoteListItem> m_items;
    std::vector<NoteFolderRow> m_folders;
    // A copy of the open folder's row, so it does not depend on m_folders being left in place.
    std::optional<NoteFolderRow> m_folderRow;
    bool m_notesArrived = false;
    NotePage m_pageInfo;
    std::vector<NoteListItem> m_visible;
    RowsModel<NoteCardRow>* m_rows;
    PagerModel* m_pager;
    TrashUndo* m_undo;
    Stream<std::vector<NoteListItem>> m_notesWatch;
    Stream<std::vector<NoteFolderRow>> m_foldersWatch;
    // Tells a first setScope() from a repeated one; it is never set back.
    bool m_subscribed = false;
};

}  // namespace orv
