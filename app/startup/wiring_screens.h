#pragma once

// The view models of the start-up and first-run setup screens over the
// locator's real services.

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include <QCoro/QCoroTask>

namespace orv {

class AccountScreens;
class BriefingServices;
class ChatScreens;
class HomeSource;
class KnowledgeChannel;
class KnowledgeScreens;
class LibraryActions;
class MeetingMemorySource;
class MeetingRepository;
class LiveNote;
class HomeViewModel;
class MainWindowState;
class MeetingSource;
class MeetingController;
class MeetingNoticesModel;
class MeetingStartAction;
class MeetingViewModel;
class ModelSetupController;
class ModelSetupServices;
class ServiceLocator;
class SettingsFamily;
class SettingsScreens;
class StartupController;
class StartupSource;
class StartupViewModel;
class NotificationSource;
class NoteScreens;
class NotificationsViewModel;
class NoteImportFlow;
class LockPasswordPrompt;
class UnreadBadgeModel;
class UploadFlow;
class LibraryScreens;
class NoteShareServices;

// What the note library's screens take from the other screens' models.
struct LibraryScreenParts {
    MainWindowState* window = nullptr;
    MeetingViewModel* meeting = nullptr;
    MeetingStartAction* startAction = nullptr;
    UploadFlow* upload = nullptr;
    BriefingServices* briefing = nullptr;
    NoteShareServices* share = nullptr;  // the note export's when null
    NoteImportFlow* noteImport = nullptr;  // received note files
    LockPasswordPrompt* lockPrompt = nullptr;  // locked downloads
};
// The note lists, search, trash and folders; null without a repository.
LibraryScreens* makeLibraryScreens(ServiceLocator& locator, const LibraryScreenParts& parts, QObject* parent);

// What the note page takes from the home family's models.
struct NoteScreenParts {
    MeetingSource* meetingSource = nullptr;
    MainWindowState* windowState = nullptr;
    LiveNote* liveNote = nullptr;
    MeetingViewModel* meeting = nullptr;
    MeetingNoticesModel* notices = nullptr;
    MeetingStartAction* startAction = nullptr;
    LibraryScreens* library = nullptr;  // its note menu and dialogs
    UploadFlow* upload = nullptr;
    BriefingServices* briefing = nullptr;     // the meta editor's cards
    MeetingMemorySource* memory = nullptr;
};
// The note page's models; null without a meeting repository (wiring_screens_note.cpp).
NoteScreens* makeNoteScreens(ServiceLocator& locator, const NoteScreenParts& parts, QObject* parent);
// The note player's fetch of a cloud recording; empty without the sync.
std::function<QCoro::Task<bool>(QString)> cloudAudioFetcher(ServiceLocator& locator);

// The chat section's view models; null without the chat controller.
ChatScreens* makeChatScreens(ServiceLocator& locator, QObject* parent);

// The sources section's models over the documents, graph and wiki services
// (wiring_screens_knowledge.cpp).
KnowledgeScreens* makeKnowledgeScreens(ServiceLocator& locator, MainWindowState* window, QObject* parent);

// Owns the screens' view models and what they run on. The setup screen gets
// a fresh controller once the last one has finished, so choosing a model
// again (after a failed start) begins at the intro.
class ScreenModels : public QObject {
    Q_OBJECT
public:
    // Null models where the locator has no StartupController.
    explicit ScreenModels(ServiceLocator& locator, QObject* parent = nullptr);
    ~ScreenModels() override;

    StartupViewModel* startupModel() const { return startupModel_; }
    // The controller the setup screen should show now.
    ModelSetupController* setupModel();

    // The main window's navigation and the home, notification and meeting
    // views it shows, over the real stores and the meeting controller (empty
    // and idle stand-ins where the locator has none).
    MainWindowState* mainWindowState() const { return mainWindowState_; }
    HomeViewModel* homeModel() const { return homeModel_; }
    NotificationsViewModel* notificationsModel() const { return notificationsModel_; }
    UnreadBadgeModel* badgeModel() const { return badgeModel_; }
    MeetingViewModel* meetingModel() const { return meetingModel_; }
    MeetingStartAction* startAction() const { return startAction_; }
    // The live note of the meeting being recorded; null without a repository.
    LiveNote* liveNote() const { return liveNote_; }
    // The recorder's notices; null without a meeting controller.
    MeetingNoticesModel* noticesModel() const { return noticesModel_; }
    // Notes from audio files; null without the importer.
    UploadFlow* uploadFlow() const { return uploadFlow_; }
    // Planned notes and new folders; null without a repository.
    LibraryActions* libraryActions() const { return libraryActions_; }
    // The note lists, search, trash and folders; null without a repository.
    LibraryScreens* libraryScreens() const { return libraryScreens_; }
    // The open note's page; null without a repository.
    NoteScreens* noteScreens() const { return noteScreens_; }
    // The host's drops and find commands reach the shown main window here.
    KnowledgeChannel* knowledgeChannel() const { return knowledge_.get(); }
    // Received note files (drops and the received view); null without a repository.
    NoteImportFlow* noteImport() const { return noteImport_; }
    // The chat section's models; null without the chat controller.
    ChatScreens* chatScreens() const { return chatScreens_; }
    // The sources section's models.
    KnowledgeScreens* knowledgeScreens() const { return knowledgeScreens_; }

    // What the live note's briefing and reference cards run on; null
    // without a meeting store.
    BriefingServices* briefingServices() const { return briefingServices_.get(); }
    MeetingMemorySource* meetingMemory() const { return meetingMemory_; }

    // The settings, support and share contacts pages and the storage card.
    SettingsScreens* settingsScreens() const;
    // The account and cloud-sync sections of the settings; null without a
    // backend.
    AccountScreens* accountScreens() const { return accountScreens_; }

    // The main window's models by the names of its required properties, for
    // the gate to hand to each main window it shows.
    QHash<QString, QObject*> mainWindowModels() const;

private:
    void followController(std::shared_ptr<MeetingController> controller);
    // Drops, find commands and the sidebar's note and folder actions.
    void wireWindowRequests(ServiceLocator& locator);
    // The briefing services and meeting memory of the live note's cards.
    void makeCardServices(ServiceLocator& locator, std::shared_ptr<MeetingRepository> meetings);
    // The dock's bookmark over the mark store and the live note's marks.
    void wireBookmark(std::shared_ptr<MeetingRepository> meetings);

    std::unique_ptr<ModelSetupServices> setupServices_;
    std::unique_ptr<SettingsFamily> settings_;
    std::unique_ptr<BriefingServices> briefingServices_;
    MeetingMemorySource* meetingMemory_ = nullptr;
    StartupSource* startupSource_ = nullptr;
    StartupViewModel* startupModel_ = nullptr;
    QPointer<ModelSetupController> setupModel_;
    MainWindowState* mainWindowState_ = nullptr;
    HomeSource* homeSource_ = nullptr;
    HomeViewModel* homeModel_ = nullptr;
    NotificationSource* notificationSource_ = nullptr;
    NotificationsViewModel* notificationsModel_ = nullptr;
    UnreadBadgeModel* badgeModel_ = nullptr;
    MeetingSource* meetingSource_ = nullptr;
    MeetingStartAction* startAction_ = nullptr;
    MeetingViewModel* meetingModel_ = nullptr;
    LiveNote* liveNote_ = nullptr;
    MeetingNoticesModel* noticesModel_ = nullptr;
    UploadFlow* uploadFlow_ = nullptr;
    LibraryActions* libraryActions_ = nullptr;
    NoteImportFlow* noteImport_ = nullptr;
    LockPasswordPrompt* lockPrompt_ = nullptr;
    LibraryScreens* libraryScreens_ = nullptr;
    NoteScreens* noteScreens_ = nullptr;
    ChatScreens* chatScreens_ = nullptr;
    KnowledgeScreens* knowledgeScreens_ = nullptr;
    std::shared_ptr<KnowledgeChannel> knowledge_;
    QList<QMetaObject::Connection> hostRequests_;
    AccountScreens* accountScreens_ = nullptr;
};

// The import of received note files over the locator's importer, and the
// window's route of dropped note files to it (wiring_screens_export.cpp).
NoteImportFlow* makeNoteImportFlow(ServiceLocator& locator, MainWindowState* window, QObject* parent);
std::function<QCoro::Task<void>(QStringList)> noteFileDrops(NoteImportFlow* flow);
// The account sections over the locator's account and web sign-in (in
// wiring_screens_account.cpp); null without a backend.
AccountScreens* makeAccountScreens(ServiceLocator& locator, QObject* parent);

}  // namespace orv
