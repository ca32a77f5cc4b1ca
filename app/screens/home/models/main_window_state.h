#pragma once

#include "app/screens/home/models/navigation_state.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <functional>
#include <QtQml/qqmlregistration.h>

namespace orv {

// Dropped files by kind.
struct DroppedFiles {
    QStringList noteFiles;
    QStringList audioFiles;
    QStringList documents;
    bool operator==(const DroppedFiles&) const = default;
};
// Note files end in ".sknote"; audio files by the extension after the file
// name's last dot (not a leading one); everything else is a document. The
// drop order is kept within each kind.
DroppedFiles sortDroppedFiles(const QStringList& paths);

// Where each kind of dropped file goes. An import left empty is not in this
// build yet: the window says so instead of dropping the files silently.
struct DropImports {
    std::function<QCoro::Task<void>(QStringList)> noteFiles;
    std::function<QCoro::Task<void>(QStringList)> audioFiles;
    // Gives the import's summary for the snack bar.
    std::function<QCoro::Task<QString>(QStringList)> documents;
};

// The window's navigation: the current section, the sources tab and the one
// NavigationState, which it owns.
class MainWindowState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The composition root makes the window state.")
    Q_PROPERTY(int sectionIndex READ sectionIndex NOTIFY sectionChanged)
    Q_PROPERTY(QString section READ sectionText NOTIFY sectionChanged)
    Q_PROPERTY(orv::NavigationState* navigation READ navigationObject CONSTANT)
    Q_PROPERTY(bool newFolderRequested READ newFolderRequested WRITE setNewFolderRequested NOTIFY newFolderRequestedChanged)
    Q_PROPERTY(int selectionRevision READ selectionRevision NOTIFY selectionChanged)

public:
    explicit MainWindowState(QObject* parent = nullptr);

    Section section() const { return m_section; }
    int sectionIndex() const { return static_cast<int>(m_section); }
    QString sectionText() const { return sectionName(m_section); }
    SourcesTab sourcesTab() const { return m_sourcesTab; }
    NavigationState& navigation() { return *m_navigation; }
    NavigationState* navigationObject() const { return m_navigation; }
    bool newFolderRequested() const { return m_newFolderRequested; }
    void setNewFolderRequested(bool on);
    int selectionRevision() const { return m_revision; }

    void setSection(Section section);
    void showSources();
    void selectNavItem(const NavItem& item, std::optional<QString> folderId = std::nullopt);
    void setSourcesTab(SourcesTab tab);

    // The entry with this stable key ("nav-home", "nav-notifications", …).
    Q_INVOKABLE void selectByKey(const QString& key);
    // The 전체 노트 entry with this folder as the list's filter.
    Q_INVOKABLE void selectFolder(const QString& folderId) { selectNavItem(mainNavItems()[1], folderId); }
    // Whether the entry with this key is drawn selected.
    Q_INVOKABLE bool isSelected(const QString& key) const;
    // A notification was activated: open its note in the library.
    Q_INVOKABLE void openFromNotification(const QString& meetingId);
    Q_INVOKABLE void focusSearch(bool overlayOpen = false);

    // The main window's view attaches itself when it is made: from then on,
    // until that view is gone, the window's shortcuts are installed
    // app-wide, open-note requests are followed and dropped files routed.
    Q_INVOKABLE void attachWindow(QObject* view);
    bool isShown() const;
    // A modal dialog of the window is open.
    bool overlayOpen() const;
    // The host's find command: focusSearch unless a dialog is open.
    void onFindRequest();
    // One open-note request: the library, then the note (or a seek within the
    // note already open).
    void onOpenNoteRequest(const QString& meetingId, std::optional<int64_t> atMs);
    void setDropImports(DropImports imports) { m_imports = std::move(imports); }
    // Sorts the files and imports each kind in turn: note files, audio, documents.
    QCoro::Task<void> openDroppedFiles(QStringList paths);

    // The window's shortcuts (Ctrl+1 … Ctrl+6, Ctrl+F). `overlayOpen`: a dialog or
    // pushed page lies above the window. Returns whether the key was consumed.
    bool onKey(int key, Qt::KeyboardModifiers modifiers, bool isPress, bool isRepeat,
               bool overlayOpen);

    // The library follows the meeting controller: a meeting id that appears
    // (or changes) opens its note once, in whatever section is shown.
    void followCurrentMeeting(const std::optional<QString>& meetingId);
    // The HUD or the hot key asks for the app: the library, and the note of a
    // meeting that is recording or paused.
    void onShowAppRequest(bool recordingOrPaused, const std::optional<QString>& meetingId);

    // The open note's controller, when it belongs to the selected note, opens
    // its transcript search (false when its page shows none, as while the note
    // records) and moves its paused player; set by the note page.
    void setCurrentNoteSearch(QString meetingId, std::function<bool()> openSearch,
                              std::function<void(int64_t)> seekPaused = {});

Q_SIGNALS:
    void sectionChanged();
    void sourcesTabChanged();
    void newFolderRequestedChanged();
    void selectionChanged();
    // The note search bar should take the focus (after the next frame).
    void searchFocusRequested();
    // The main window's view came or went.
    void shownChanged();
    // A short message for the snack bar.
    void notice(const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    const NavItem* itemByKey(const QString& key) const;

    Section m_section = Section::library;
    SourcesTab m_sourcesTab = SourcesTab::knowledge;
    NavigationState* m_navigation;
    bool m_newFolderRequested = false;
    int m_revision = 0;
    std::optional<QString> m_rememberedMeeting;
    bool m_followingMeeting = false;
    QString m_noteSearchMeeting;
    std::function<bool()> m_openNoteSearch;
    std::function<void(int64_t)> m_seekNote;
    QPointer<QObject> m_view;  // the QQuickItem of the main window
    QMetaObject::Connection m_openNoteConnection;
    DropImports m_imports;
};

}  // namespace orv
