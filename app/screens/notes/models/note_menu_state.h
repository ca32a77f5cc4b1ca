#pragma once

#include "app/database/meeting_repository.h"
#include "app/database/note_library.h"
#include "app/screens/home/models/navigation_state.h"
#include "app/screens/notes/models/note_list_state.h"
#include "app/screens/notes/models/note_share_services.h"

#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <memory>

namespace orv {

class BriefingServices;
class ShareContactsStore;

// One entry of a note's menu.
struct NoteMenuItem {
    QString key;
    QString action;
    QString label;
    bool separatorBefore = false;
    bool operator==(const NoteMenuItem&) const = default;
};

// The cloud sync as the note menu uses it; only builds with a backend have one.
class NoteSync {
public:
    virtual ~NoteSync() = default;
    virtual bool isSignedIn() const = 0;
    virtual bool syncEnabled() const = 0;
    virtual bool forcedByPolicy() const = 0;
    virtual std::optional<QString> currentWorkspaceId() const = 0;
    // The name of the account's current workspace, none without one.
    virtual std::optional<QString> currentWorkspaceName() const = 0;
    virtual bool isStranded(const MeetingRow& meeting) const = 0;
    virtual QCoro::Task<void> uploadNote(QString meetingId) = 0;
    virtual QCoro::Task<void> adoptNote(QString meetingId) = 0;
    virtual QCoro::Task<void> setLocalOnly(QString meetingId, bool localOnly, bool removeFromCloud) = 0;
};

// What the sync entries of one note's menu are decided by: the note's row
// as just read and the sync's state at that moment.
struct NoteSyncFacts {
    MeetingRow fresh;
    bool syncEnabled = false;
    bool forcedByPolicy = false;
    bool stranded = false;
    std::optional<QString> currentWorkspaceId;
};
// The facts for an ended note while signed in, else none (no sync entries).
std::optional<NoteSyncFacts> noteSyncFacts(const NoteSync* sync, const MeetingRow& fresh);

// The middle part of the menu, by the note's status, whether it is left out
// of the meeting memory and, with a signed-in sync, the note's sync state.
QVector<NoteMenuItem> noteMenuItems(const MeetingRow& note, bool excludedFromMemory,
                                    const std::optional<NoteSyncFacts>& sync = std::nullopt);
// The whole menu: rename and move first, the middle part, then trash.
QVector<NoteMenuItem> fullNoteMenu(const MeetingRow& note, bool excludedFromMemory,
                                   const std::optional<NoteSyncFacts>& sync = std::nullopt);

// What the note actions run on besides the library.
struct NoteActionServices {
    std::function<QCoro::Task<bool>(QString)> isExcluded;
    std::function<QCoro::Task<void>(QString, bool)> setExcluded;
    // The number of corrected transcript lines.
    std::function<QCoro::Task<int>(QString)> runCorrection;
    NoteShareServices* share = nullptr;
    ShareContactsStore* contacts = nullptr;
    BriefingServices* briefing = nullptr;
    // Null without a backend: the menu then has no sync entries.
    std::shared_ptr<NoteSync> sync;
};

// The note menu of the list's cards and its actions; the views show the
// dialogs it asks for and hand back the answers.
class NoteMenuState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The library screens own the note menu.")
    Q_PROPERTY(orv::TrashUndo* undo READ undo CONSTANT)
public:
    NoteMenuState(std::shared_ptr<MeetingRepository> meetings, std::shared_ptr<NoteLibrary> library,
                  NavigationState* navigation, NoteActionServices services, QObject* parent = nullptr);

    TrashUndo* undo() const { return m_undo; }
    // Reads the note afresh, then menuReady with its entries.
    Q_INVOKABLE void open(const QString& meetingId);
    QCoro::Task<QVector<NoteMenuItem>> itemsFor(QString meetingId);
    Q_INVOKABLE void run(const QString& meetingId, const QString& action);
    // The share dialog of the open note, starting at its playback position.
    Q_INVOKABLE void shareAt(const QString& meetingId, qint64 positionMs);
    QCoro::Task<void> runAction(QString meetingId, QString action);

    // Answers of the dialogs the actions asked for.
    Q_INVOKABLE void renameTo(const QString& meetingId, const QString& title);
    Q_INVOKABLE void moveTo(const QString& meetingId, const QString& folderId);
    Q_INVOKABLE void downloadAnswered(const QString& meetingId, const QString& kind, QObject* options, bool confirmed);
    Q_INVOKABLE void adoptAnswered(const QString& meetingId);
    // The answer of the cloud-copy question: true removes the cloud's copy.
    Q_INVOKABLE void localOnlyAnswered(const QString& meetingId, bool removeFromCloud);

Q_SIGNALS:
    void menuReady(const QString& meetingId, const QVariantList& items);
    void renameRequested(const QString& meetingId, const QString& initialText);
    void moveRequested(const QString& meetingId, const QVariantList& choices, const QString& currentFolderId);
    void shareRequested(QObject* state);
    void downloadOptionsRequested(const QString& meetingId, const QString& kind, QObject* options);
    void briefingRequested(QObject* model);
    void adoptRequested(const QString& meetingId, const QString& text);
    void localOnlyRequested(const QString& meetingId);
    void notice(const QString& text);

private:
    void openShare(const MeetingRow& row, std::optional<int64_t> startMs);
    QCoro::Task<void> keepLocalOnly(QString meetingId, bool removeFromCloud);

    std::shared_ptr<MeetingRepository> m_meetings;
    std::shared_ptr<NoteLibrary> m_library;
    QPointer<NavigationState> m_navigation;
    NoteActionServices m_services;
    TrashUndo* m_undo;
    QPointer<QObject> m_share;
};

// The sidebar's folders and the folder menus.
class FolderSectionState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The library screens own the folders.")
    Q_PROPERTY(orv::RowListModel* folders READ foldersModel CONSTANT)
public:
    using InFolder = std::function<void(QString folderId)>;
    FolderSectionState(std::shared_ptr<NoteLibrary> library, NavigationState* navigation, InFolder record = {},
                       QObject* parent = nullptr);
    ~FolderSectionState() override;

    RowListModel* foldersModel() const { return m_rows; }
    const QVector<FolderChoice>& folders() const { return m_rows->rows(); }
    Q_INVOKABLE void attach();
    Q_INVOKABLE void rename(const QString& folderId, const QString& name);
    // Its notes go to the trash, then the folder; a list that showed it shows all notes.
    Q_INVOKABLE void deleteFolder(const QString& folderId);
    QCoro::Task<void> deleteFolderNow(QString folderId);
    Q_INVOKABLE void recordIn(const QString& folderId);
    Q_INVOKABLE QString trashMessage(const QString& name) const;
    Q_INVOKABLE QString deleteMessage(const QString& name) const;

private:
    std::shared_ptr<NoteLibrary> m_library;
    QPointer<NavigationState> m_navigation;
    InFolder m_record;
    RowsModel<FolderChoice>* m_rows;
    Stream<std::vector<NoteFolderRow>> m_watch;
};

}  // namespace orv
