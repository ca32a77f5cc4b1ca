/*
 * Keeps the place shown on the home screen (view, folder, open note and search text) and supplies
 * the menu entries that lead there. Methods that move to another place update the whole state
 * first and then emit changed once, or stay silent when nothing differs. openNote also leaves a
 * seek time and a highlight term behind, which the note's side collects once through takeSeek and
 * takeHighlight. Requests to open a note from elsewhere travel separately, through the app-wide
 * OpenNoteRequests stream.
 */
#include "app/screens/home/models/navigation_state.h"

namespace orv {

QString sectionName(Section section)
{
    // Indexed by the enum's number, so the order here has to follow the enumerators, and a new
    // section needs its name added.
    static const char* names[] = {"library", "chat", "sources", "settings", "notifications", "support"};
    return QString::fromLatin1(names[static_cast<int>(section)]);
}

QString libraryViewName(LibraryView view)
{
    // The same index rule holds here for LibraryView.
    static const char* names[] = {"home", "all", "team", "shared", "received", "search", "contacts", "trash"};
    return QString::fromLatin1(names[static_cast<int>(view)]);
}

const QVector<NavItem>& mainNavItems()
{
    // Built on the first call and kept, so the returned reference stays valid. Entries outside the
    // library section carry no view.
    static const QVector<NavItem> items{
        {u"홈"_qs, u"house"_qs, u"house-fill"_qs, Section::library, LibraryView::home, u"nav-home"_qs},
        {u"전체 노트"_qs, u"note"_qs, u"note-fill"_qs, Section::library, LibraryView::all, u"nav-all"_qs},
        {u"휴지통"_qs, u"trash"_qs, u"trash-fill"_qs, Section::library, LibraryView::trash, u"nav-trash"_qs},
        {u"질문하기"_qs, u"chat-circle"_qs, u"chat-circle-fill"_qs, Section::chat, std::nullopt, u"nav-chat"_qs},
        {u"소스"_qs, u"books"_qs, u"books-fill"_qs, Section::sources, std::nullopt, u"nav-sources"_qs},
        {u"설정"_qs, u"gear"_qs, u"gear"_qs, Section::settings, std::nullopt, u"nav-settings"_qs},
    };
    return items;
}

const QVector<NavItem>& extraNavItems()
{
    // Together with mainNavItems this leaves the team and search views without a menu entry.
    static const QVector<NavItem> items{
        {u"공유 받은 노트"_qs, u"tray-arrow-down"_qs, u"tray-arrow-down-fill"_qs, Section::library,
         LibraryView::received, u"nav-received"_qs},
        {u"공유한 노트"_qs, u"share-network"_qs, u"share-network-fill"_qs, Section::library,
         LibraryView::shared, u"nav-shared"_qs},
        {u"공유 대상"_qs, u"users"_qs, u"users"_qs, Section::library, LibraryView::contacts,
         u"nav-contacts"_qs},
        {u"알림"_qs, u"bell"_qs, u"bell-fill"_qs, Section::notifications, std::nullopt,
         u"nav-notifications"_qs},
        {u"고객지원"_qs, u"headset"_qs, u"headset-fill"_qs, Section::support, std::nullopt,
         u"nav-support"_qs},
    };
    return items;
}

NavigationState::NavigationState(QObject* parent) : QObject(parent) {}

void NavigationState::openNote(const QString& meetingId, std::optional<int64_t> atMs,
                               std::optional<QString> highlight)
{
    // Without a time an earlier seek stays pending, whereas the highlight is replaced or cleared
    // by each call.
    if (atMs)
        m_pendingSeek = Seek{meetingId, *atMs};
    m_pendingHighlight = highlight ? std::optional<Highlight>(Highlight{meetingId, *highlight})
                                   : std::nullopt;
    // Both requests are stored before the signal, so a handler can take them. Opening the note
    // that is already open stores them but emits nothing.
    if (m_selectedNote != meetingId) {
        m_selectedNote = meetingId;
        Q_EMIT changed();
    }
}

void NavigationState::showView(LibraryView view, std::optional<QString> folderId)
{
    // Folders exist in these two views alone; a folder passed with another view is dropped.
    if (view != LibraryView::all && view != LibraryView::team)
        folderId.reset();
    // An open note counts as a difference: choosing the current view again closes it.
    if (view == m_view && folderId == m_folderId && !m_selectedNote)
        return;
    m_view = view;
    m_folderId = folderId;
    m_selectedNote.reset();
    if (view != LibraryView::search)
        m_searchText.clear();
    Q_EMIT changed();
}

void NavigationState::closeNote()
{
    if (!m_selectedNote)
        return;
    m_selectedNote.reset();
    Q_EMIT changed();
}

std::optional<QString> NavigationState::takeHighlight(const QString& meetingId)
{
    // A term meant for another meeting is left in place for that meeting.
    if (!m_pendingHighlight || m_pendingHighlight->meetingId != meetingId)
        return std::nullopt;
    QString term = m_pendingHighlight->term;
    m_pendingHighlight.reset();
    return term;
}

std::optional<int64_t> NavigationState::takeSeek(const QString& meetingId)
{
    if (!m_pendingSeek || m_pendingSeek->meetingId != meetingId)
        return std::nullopt;
    // Copied out before the reset; a second call then returns nothing, so the jump happens once.
    const int64_t at = m_pendingSeek->atMs;
    m_pendingSeek.reset();
    return at;
}

void NavigationState::onFolderDeleted(const QString& folderId)
{
    // Also returns when no folder is open, since an empty optional equals no id.
    if (m_folderId != folderId)
        return;
    showView(m_view == LibraryView::team ? LibraryView::home : LibraryView::all);
}

void NavigationState::search(const QString& query)
{
    const QString term = query.trimmed();
    if (term.isEmpty()) {
        clearSearch();
        return;
    }
    // Remembered on entry alone: typing "a" and then "ab" from the all view still returns to all,
    // not to search.
    if (m_view != LibraryView::search)
        m_viewBeforeSearch = m_view;
    m_view = LibraryView::search;
    // The folder is not remembered, so clearSearch returns to the whole view.
    m_folderId.reset();
    m_searchText = term;
    m_selectedNote.reset();
    Q_EMIT changed();
}

void NavigationState::clearSearch()
{
    if (m_view != LibraryView::search && m_searchText.isEmpty())
        return;
    m_searchText.clear();
    // A note opened from the results stays open, as m_selectedNote is not touched.
    if (m_view == LibraryView::search)
        m_view = m_viewBeforeSearch;
    Q_EMIT changed();
}

void OpenNoteRequests::publish(const QString& meetingId, std::optional<int64_t> atMs)
{
    // Queued, so the caller finishes before listeners run; the lambda holds its own copies of the
    // id and time.
    QMetaObject::invokeMethod(
        this, [this, meetingId, atMs] { Q_EMIT requested(meetingId, atMs); }, Qt::QueuedConnection);
}

// The stream belongs to the thread of the first call, and queued requests are delivered in that
// thread's event loop.
OpenNoteRequests& openNoteRequests()
{
    // Lives to the end of the process, like every other app-wide stream.
    static auto* stream = new OpenNoteRequests;
    return *stream;
}

void requestOpenNote(const QString& meetingId, std::optional<int64_t> atMs)
{
    openNoteRequests().publish(meetingId, atMs);
}

}  // namespace orv
