#pragma once

#include <QObject>
#include <QString>
#include <QVector>
#include <cstdint>
#include <optional>
#include <QtQml/qqmlregistration.h>

namespace orv {

// Sections of the main window; the order is the index in the section stack.
enum class Section { library, chat, sources, settings, notifications, support };
// Views of the library section.
enum class LibraryView { home, all, team, shared, received, search, contacts, trash };
enum class SourcesTab { knowledge, graph };

QString sectionName(Section section);
QString libraryViewName(LibraryView view);

struct NavItem {
    QString label;
    QString icon;          // outline glyph name
    QString selectedIcon;  // filled glyph name
    Section section = Section::library;
    std::optional<LibraryView> view;
    QString key;
    bool operator==(const NavItem&) const = default;
};

// The six entries reached by Ctrl+1 … Ctrl+6, in that order.
const QVector<NavItem>& mainNavItems();
// The other sidebar entries: received, shared, contacts, notifications, support.
const QVector<NavItem>& extraNavItems();

// The shared navigation model of the library area.
class NavigationState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The window state owns the navigation.")
    Q_PROPERTY(QString view READ viewName NOTIFY changed)
    Q_PROPERTY(QString folderId READ folderIdText NOTIFY changed)
    Q_PROPERTY(QString selectedNote READ selectedNoteText NOTIFY changed)
    Q_PROPERTY(QString searchText READ searchText NOTIFY changed)

public:
    struct Seek {
        QString meetingId;
        int64_t atMs = 0;
        bool operator==(const Seek&) const = default;
    };
    struct Highlight {
        QString meetingId;
        QString term;
        bool operator==(const Highlight&) const = default;
    };

    explicit NavigationState(QObject* parent = nullptr);

    LibraryView view() const { return m_view; }
    QString viewName() const { return libraryViewName(m_view); }
    const std::optional<QString>& folderId() const { return m_folderId; }
    QString folderIdText() const { return m_folderId.value_or(QString()); }
    const std::optional<QString>& selectedNote() const { return m_selectedNote; }
    QString selectedNoteText() const { return m_selectedNote.value_or(QString()); }
    QString searchText() const { return m_searchText; }
    LibraryView viewBeforeSearch() const { return m_viewBeforeSearch; }
    const std::optional<Seek>& pendingSeek() const { return m_pendingSeek; }
    const std::optional<Highlight>& pendingHighlight() const { return m_pendingHighlight; }

    void openNote(const QString& meetingId, std::optional<int64_t> atMs = std::nullopt,
                  std::optional<QString> highlight = std::nullopt);
    Q_INVOKABLE void open(const QString& meetingId) { openNote(meetingId); }
    void showView(LibraryView view, std::optional<QString> folderId = std::nullopt);
    Q_INVOKABLE void closeNote();
    std::optional<QString> takeHighlight(const QString& meetingId);
    std::optional<int64_t> takeSeek(const QString& meetingId);
    void onFolderDeleted(const QString& folderId);
    // Into the search view with the trimmed query; an empty one clears the search.
    Q_INVOKABLE void search(const QString& query);
    Q_INVOKABLE void clearSearch();

Q_SIGNALS:
    void changed();

private:
    LibraryView m_view = LibraryView::home;
    std::optional<QString> m_folderId;
    std::optional<QString> m_selectedNote;
    QString m_searchText;
    LibraryView m_viewBeforeSearch = LibraryView::home;
    std::optional<Seek> m_pendingSeek;
    std::optional<Highlight> m_pendingHighlight;
};

// The app-wide stream of open-note requests (meeting id, optional position in
// milliseconds). Delivery is queued: a request reaches the listeners after the
// code that published it has returned. The main window is its listener.
class OpenNoteRequests : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    void publish(const QString& meetingId, std::optional<int64_t> atMs);

Q_SIGNALS:
    void requested(const QString& meetingId, std::optional<int64_t> atMs);
};

OpenNoteRequests& openNoteRequests();
// Asks the main window to open a note, optionally at a position.
void requestOpenNote(const QString& meetingId, std::optional<int64_t> atMs = std::nullopt);

}  // namespace orv
