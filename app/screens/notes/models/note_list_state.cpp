/*
 * Turns the library's note stream into one page of cards with sorting, filtering, selection and
 * undo. setScope() chooses the stream, setItems() and setFolders() receive its values, and the
 * setters change one piece of state each; they all end in rebuild(), which derives the visible
 * rows from the raw items and then emits changed(). Nothing else writes the rows, so new state has
 * to be set before rebuild() is called. The bulk actions are coroutines that copy the selection
 * first and check that the list still exists after waiting.
 */
#include "app/screens/notes/models/note_list_state.h"

#include "app/core/error_text.h"
#include "app/screens/notes/models/run_logged.h"
#include "app/database/meeting_titles.h"
#include "app/screens/shared/models/display_format.h"
#include "app/screens/shared/models/note_rows.h"

#include <QDebug>
#include <QVariantMap>
#include <algorithm>

namespace orv {

namespace {

// The table is read in both directions, by sortName() and by setSort(). A sort without an entry
// would have an empty name and could not be chosen by name.
struct SortEntry {
    NoteSort value;
    const char* name;
};
constexpr SortEntry kSorts[] = {
    {NoteSort::newest, "newest"}, {NoteSort::oldest, "oldest"}, {NoteSort::title, "title"}, {NoteSort::length, "length"}};
// Works like the sort table, for filterName() and setFilter().
struct FilterEntry {
    NoteFilter value;
    const char* name;
};
constexpr FilterEntry kFilters[] = {
    {NoteFilter::all, "all"}, {NoteFilter::live, "live"}, {NoteFilter::upload, "upload"}, {NoteFilter::planned, "planned"}};

}  // namespace

// A live meeting that is still planned is left out of "live" and shows under "planned"; the upload
// filter looks at the origin alone.
bool noteFilterKeeps(NoteFilter filter, const MeetingRow& m)
{
    switch (filter) {
    case NoteFilter::all: return true;
    case NoteFilter::live: return m.origin() == QLatin1String("live") && m.status() != QLatin1String("planned");
    case NoteFilter::upload: return m.origin() == QLatin1String("upload");
    case NoteFilter::planned: return m.status() == QLatin1String("planned");
    }
    // Reached only by a value outside the enum; the note is then kept rather than hidden.
    return true;
}

// Works on a copy, so the stream's order survives in the items and can be returned to. The sorts
// are stable: notes that compare equal stay in stream order.
std::vector<NoteListItem> visibleNoteRows(const std::vector<NoteListItem>& items, NoteFilter filter, NoteSort sort)
{
    std::vector<NoteListItem> out;
    out.reserve(items.size());
    for (const auto& item : items)
        if (noteFilterKeeps(filter, item.meeting))
            out.push_back(item);
    switch (sort) {
    // No sorting here: the order in which the stream delivers the notes is taken as newest first.
    case NoteSort::newest: break;
    case NoteSort::oldest:
        std::stable_sort(out.begin(), out.end(), [](const NoteListItem& a, const NoteListItem& b) {
            return a.meeting.startedAt() < b.meeting.startedAt();
        });
        break;
    case NoteSort::title:
        std::stable_sort(out.begin(), out.end(), [](const NoteListItem& a, const NoteListItem& b) {
            // Compares by character code, so "B" comes before "a".
            return QString::compare(a.meeting.title(), b.meeting.title(), Qt::CaseSensitive) < 0;
        });
        break;
    case NoteSort::length:
        std::stable_sort(out.begin(), out.end(), [](const NoteListItem& a, const NoteListItem& b) {
            // The comparison is reversed to put the longest note first.
            return noteLengthMs(a.meeting) > noteLengthMs(b.meeting);
        });
        break;
    }
    return out;
}

// Pages count from 0. With 45 rows, 20 a page and stored page 5: (45 + 19) / 20 gives 3 pages, the
// page is clamped to 2, first is 40 and size is 5. The page size must be above zero, as it is the
// divisor.
NotePage notePageOf(int rowCount, int storedPage, int pageSize)
{
    NotePage p;
    p.pageCount = (rowCount + pageSize - 1) / pageSize;
    // Without rows the upper bound would be -1, below the lower one, which std::clamp does not
    // allow.
    p.page = p.pageCount == 0 ? 0 : std::clamp(storedPage, 0, p.pageCount - 1);
    p.first = p.page * pageSize;
    p.size = std::max(0, std::min(pageSize, rowCount - p.first));
    return p;
}

// QML cannot read the plain struct, so each choice becomes a map with "id" and "name".
QVariantList folderChoicesValue(const QVector<FolderChoice>& choices)
{
    QVariantList out;
    for (const auto& c : choices)
        out << QVariantMap{{QStringLiteral("id"), c.id}, {QStringLiteral("name"), c.name}};
    return out;
}

// --- undo of a move to the trash ---------------------------------------------

TrashUndo::TrashUndo(std::shared_ptr<NoteLibrary> library, int windowMs, QObject* parent)
    : QObject(parent), m_library(std::move(library))
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(windowMs);
    connect(&m_timer, &QTimer::timeout, this, &TrashUndo::dismiss);
}

// A new offer replaces the previous one and restarts the countdown; the notes of the earlier move
// can then no longer be restored from here.
void TrashUndo::offer(QStringList ids, QString text)
{
    m_ids = std::move(ids);
    m_text = std::move(text);
    m_offered = true;
    m_timer.start();
    Q_EMIT changed();
}

// Ends the offer, whether by timeout, by the user or because restore() has taken it. The text is
// left in place; changed() is emitted only if an offer stood.
void TrashUndo::dismiss()
{
    m_timer.stop();
    if (!m_offered)
        return;
    m_ids.clear();
    m_offered = false;
    Q_EMIT changed();
}

void TrashUndo::undo()
{
    awaitLogged(restore(), "undo trash");
}

// Withdraws the offer before the first wait, so a second press while notes are being restored
// finds nothing offered and returns.
QCoro::Task<void> TrashUndo::restore()
{
    if (!m_offered)
        co_return;
    // Copied first, because dismiss() clears m_ids.
    const QStringList ids = m_ids;
    dismiss();
    // From here on the loop uses only locals of the coroutine, so the remaining notes are restored
    // even if this object goes away meanwhile.
    auto library = m_library;
    // One at a time, in the order of the move; a note deleted since changes nothing.
    for (const QString& id : ids) {
        auto restoring = library->restore(id);
        co_await restoring;
    }
}

// --- the list ----------------------------------------------------------------

NoteListState::NoteListState(std::shared_ptr<NoteLibrary> library, NavigationState* navigation, Now now,
                             int undoWindowMs, QObject* parent)
    : QObject(parent), m_library(std::move(library)), m_navigation(navigation),
      m_now(now ? std::move(now) : Now([] { return QDateTime::currentDateTime(); })),
      m_rows(makeNoteCardModel(this)), m_pager(new PagerModel(this)),
      m_undo(new TrashUndo(m_library, undoWindowMs, this))
{
    // A page chosen in the pager comes in through setPage(), which also clears the selection.
    connect(m_pager, &PagerModel::pageChanged, this, &NoteListState::setPage);
}

// Ends both streams; each is null if it was never started, as when there is no library.
NoteListState::~NoteListState()
{
    if (m_notesWatch)
        m_notesWatch->cancel();
    if (m_foldersWatch)
        m_foldersWatch->cancel();
}

// Two cases are told apart: another scope drops the notes and subscribes again, while the same
// scope shown afresh resets only sort, filter, page and selection.
void NoteListState::setScope(LibraryView view, std::optional<QString> folderId, bool afresh)
{
    // Only these two views have folders. Dropping the id before the comparison keeps a leftover
    // folder from making the same view look like a new scope.
    if (view != LibraryView::all && view != LibraryView::team)
        folderId.reset();
    // m_subscribed makes the first call go through even when it asks for the defaults, all notes
    // without a folder.
    const bool sameScope = m_subscribed && view == m_view && folderId == m_folderId;
    if (sameScope && !afresh)
        return;
    m_view = view;
    m_folderId = std::move(folderId);
    // Another scope is another screen: everything starts again.
    m_sort = NoteSort::newest;
    m_filter = NoteFilter::all;
    m_page = 0;
    m_selection.clear();
    // The same scope shown again keeps its stream and the notes it holds.
    if (!sameScope) {
        // Emptied at once, so that the old scope's notes are not shown under the new title while
        // the new stream has yet to answer.
        m_items.clear();
        m_notesArrived = false;
        subscribe();
    }
    Q_EMIT scopeChanged();
    rebuild();
}

// The flag is set even without a library, so that later calls can still recognise the same scope.
void NoteListState::subscribe()
{
    m_subscribed = true;
    if (!m_library)
        return;
    // The old stream has to end before it is replaced, or its late values could overwrite the new
    // scope's notes.
    if (m_notesWatch)
        m_notesWatch->cancel();
    // Every view other than received and shared reads the user's own notes.
    const QString scope = m_view == LibraryView::received ? QStringLiteral("received")
                          : m_view == LibraryView::shared ? QStringLiteral("shared")
                                                          : QStringLiteral("mine");
    // The library narrows the notes to the folder; nothing in this class filters by it.
    m_notesWatch = m_library->watchNotes(scope, scope == QLatin1String("mine") ? m_folderId : std::nullopt);
    // The callbacks hold a guarded pointer, since a value may arrive after the list is destroyed.
    QPointer<NoteListState> self(this);
    m_notesWatch->listen([self](const std::vector<NoteListItem>& items) {
        if (self)
            self->setItems(items);
    });
    // Folders do not depend on the scope, so this stream is started once and kept across scope
    // changes.
    if (!m_foldersWatch) {
        m_foldersWatch = m_library->watchFolders();
        m_foldersWatch->listen([self](const std::vector<NoteFolderRow>& rows) {
            if (self)
                self->setFolders(rows);
        });
    }
}

void NoteListState::setItems(std::vector<NoteListItem> items)
{
    m_items = std::move(items);
    m_notesArrived = true;
    rebuild();
}

void NoteListState::setFolders(std::vector<NoteFolderRow> folders)
{
    m_folders = std::move(folders);
    rebuild();
}

// The meeting view model may report many changes with the same id; these return early and cost no
// rebuild.
void NoteListState::setRecordingId(std::optional<QString> id)
{
    if (id == m_recordingId)
        return;
    m_recordingId = std::move(id);
    rebuild();
}

// Recomputes everything shown from the stored state. The order matters: the selection is pruned
// before the cards read it, and the page is worked out from the filtered rows.
void NoteListState::rebuild()
{
    QHash<QString, QString> folderNames;
    // Looked up anew each time, so a renamed folder updates the title and a deleted one leaves
    // this empty.
    m_folderRow.reset();
    for (const auto& f : m_folders) {
        folderNames.insert(f.id(), f.name());
        if (m_folderId && f.id() == *m_folderId)
            m_folderRow = f;
    }
    // Ids whose note left the stream drop out; notes hidden by the filter stay selected.
    QSet<QString> present;
    for (const auto& item : m_items)
        present.insert(item.meeting.id());
    // The meeting being recorded is never part of a bulk action.
    for (auto it = m_selection.begin(); it != m_selection.end();)
        it = present.contains(*it) && !isRecording(*it) ? std::next(it) : m_selection.erase(it);

    m_visible = visibleNoteRows(m_items, m_filter, m_sort);
    m_pageInfo = notePageOf(int(m_visible.size()), m_page);
    // The label for a note without a folder, and for one whose folder is not in the list, for
    // instance because the folders have not arrived yet.
    const QString fallback = m_view == LibraryView::received ? QStringLiteral("공유 받은 노트") : QStringLiteral("전체 노트");
    const QDateTime now = m_now();
    QVector<NoteCardRow> rows;
    rows.reserve(m_pageInfo.size);
    for (int i = m_pageInfo.first; i < m_pageInfo.first + m_pageInfo.size; ++i) {
        const NoteListItem& item = m_visible[size_t(i)];
        const MeetingRow& m = item.meeting;
        const QString label = m.folderId() ? folderNames.value(*m.folderId(), fallback) : fallback;
        const bool recording = m_recordingId && *m_recordingId == m.id();
        rows.push_back(noteCardRow(item, label, recording, m_selection.contains(m.id()), now));
    }
    m_rows->setRows(std::move(rows));
    // The pager is given one page even for an empty list. The count is set before the page, so
    // that the page falls within the new range.
    m_pager->setPageCount(std::max(1, m_pageInfo.pageCount));
    m_pager->setPage(m_pageInfo.page);
    // Comes last, so whoever reads the properties in response sees rows, pager and selection that
    // agree.
    Q_EMIT changed();
}

// A folder that is open but not found among the folders gets a generic title.
QString NoteListState::title() const
{
    if (m_view == LibraryView::received)
        return QStringLiteral("공유 받은 노트");
    if (m_view == LibraryView::shared)
        return QStringLiteral("공유한 노트");
    if (!m_folderId)
        return QStringLiteral("전체 노트");
    return m_folderRow ? m_folderRow->name() : QStringLiteral("폴더");
}

// Counts all notes of the scope, before filter and paging.
QString NoteListState::countText() const
{
    return QStringLiteral("노트 ") + QString::number(m_items.size()) + QStringLiteral("개");
}

QString NoteListState::sortName() const
{
    for (const auto& s : kSorts)
        if (s.value == m_sort)
            return QLatin1String(s.name);
    return {};
}

QString NoteListState::filterName() const
{
    for (const auto& f : kFilters)
        if (f.value == m_filter)
            return QLatin1String(f.name);
    return {};
}

// Received and shared keep their own text even when it is the filter that hides the notes. For own
// notes, an empty scope is told apart from a filter without matches.
QString NoteListState::emptyTitle() const
{
    if (m_view == LibraryView::received)
        return QStringLiteral("공유 받은 노트가 없습니다");
    if (m_view == LibraryView::shared)
        return QStringLiteral("공유한 노트가 없습니다");
    if (m_items.empty())
        return m_folderId ? QStringLiteral("폴더가 비어 있습니다") : QStringLiteral("아직 노트가 없습니다");
    return QStringLiteral("조건에 맞는 노트가 없습니다");
}

QString NoteListState::emptyHint() const
{
    if (m_view == LibraryView::received)
        return QStringLiteral("동료가 보낸 노트 파일(.sknote)을 가져오거나 창에 끌어다 놓으세요.");
    if (m_view == LibraryView::shared)
        return QStringLiteral("노트 메뉴의 공유로 노트 파일을 만들면 여기에 모입니다.");
    if (m_items.empty())
        return m_folderId ? QStringLiteral("노트 메뉴의 폴더 이동으로 노트를 넣거나, 여기서 파일을 올리세요.")
                          : QStringLiteral("녹음하기나 파일 업로드로 첫 노트를 만들어 보세요.");
    return QStringLiteral("거르기를 모든 노트로 바꿔 보세요.");
}

// The recorded meeting's row has no part in the selection, so it must not count here either.
int NoteListState::selectableOnPage() const
{
    int n = 0;
    for (const auto& r : m_rows->rows())
        n += isRecording(r.id) ? 0 : 1;
    return n;
}

// On a page of 20 with one note being recorded, 19 can be selected: 19 chosen gives 2, 5 chosen
// gives 1.
int NoteListState::selectAllState() const
{
    if (m_selection.isEmpty())
        return 0;
    return m_selection.size() == selectableOnPage() ? 2 : 1;
}

// An unknown name changes nothing. The list returns to its first page, and the selection is kept.
void NoteListState::setSort(const QString& name)
{
    for (const auto& s : kSorts)
        if (name == QLatin1String(s.name)) {
            m_sort = s.value;
            m_page = 0;
            rebuild();
        }
}

void NoteListState::setFilter(const QString& name)
{
    for (const auto& f : kFilters)
        if (name == QLatin1String(f.name)) {
            m_filter = f.value;
            m_page = 0;
            rebuild();
        }
}

// Negative numbers become 0; a number that is too high is stored and clamped in rebuild(). The
// selection does not carry over to another page.
void NoteListState::setPage(int page)
{
    m_page = std::max(0, page);
    m_selection.clear();
    rebuild();
}

// An id that is not among the scope's notes does not last: rebuild() removes it again.
void NoteListState::setSelected(const QString& id, bool on)
{
    if (isRecording(id))
        return;
    if (on)
        m_selection.insert(id);
    else
        m_selection.remove(id);
    rebuild();
}

// A second press, with everything ticked, clears the selection; from a partly ticked page the
// first press adds the rest.
void NoteListState::pressSelectAll()
{
    if (m_selection.size() == selectableOnPage())
        m_selection.clear();
    else
        for (const auto& r : m_rows->rows())
            if (!isRecording(r.id))
                m_selection.insert(r.id);
    rebuild();
}

void NoteListState::clearSelection()
{
    m_selection.clear();
    rebuild();
}

void NoteListState::open(const QString& id)
{
    if (m_navigation)
        m_navigation->openNote(id);
}

void NoteListState::trashSelected()
{
    awaitLogged(trashSelection(), "trash selection");
}

// If the move throws, the lines after the wait do not run: the selection stays and no undo is
// offered.
QCoro::Task<void> NoteListState::trashSelection()
{
    // Nothing selected: the button is disabled, and nothing is moved.
    if (m_selection.isEmpty() || !m_library)
        co_return;
    QPointer<NoteListState> self(this);
    // The selection may change during the wait; this copy is both what is moved and what the undo
    // restores.
    const QStringList ids(m_selection.begin(), m_selection.end());
    auto library = m_library;
    auto trashing = library->trashMany(ids);
    co_await trashing;
    if (!self)
        co_return;
    m_selection.clear();
    rebuild();
    m_undo->offer(ids, QStringLiteral("노트 ") + QString::number(ids.size()) + QStringLiteral("개를 휴지통으로 옮겼습니다"));
}

QVector<FolderChoice> NoteListState::folderChoices() const
{
    QVector<FolderChoice> out;
    for (const auto& f : m_folders)
        out.push_back({f.id(), f.name()});
    return out;
}

// Moves nothing itself: the dialog's answer comes back through moveSelectedTo().
void NoteListState::askMove()
{
    if (m_selection.isEmpty())
        return;
    Q_EMIT moveDialogRequested(QStringLiteral("노트 ") + QString::number(m_selection.size()) + QStringLiteral("개 폴더 이동"),
                               folderChoicesValue(folderChoices()));
}

void NoteListState::moveSelectedTo(const QString& folderId)
{
    awaitLogged(moveSelection(folderId.isEmpty() ? std::nullopt : std::optional<QString>(folderId)), "move selection");
}

// The selection is read when the folder has been picked, not when the dialog was opened. Unlike
// the move to the trash, this offers no undo.
QCoro::Task<void> NoteListState::moveSelection(std::optional<QString> folderId)
{
    if (!m_library)
        co_return;
    QPointer<NoteListState> self(this);
    const QStringList ids(m_selection.begin(), m_selection.end());
    auto library = m_library;
    auto moving = library->moveToFolder(ids, folderId);
    co_await moving;
    if (self)
        clearSelection();
}

}  // namespace orv
