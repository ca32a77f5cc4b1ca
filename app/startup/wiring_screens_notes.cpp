// The note library's view models over the locator's repository, the share
// contacts and the meeting store's deletion for good.

#include "app/database/app_database.h"
#include "app/database/meeting_repository.h"
#include "app/database/note_library.h"
#include "app/database/sql_session.h"
#include "app/screens/home/models/main_window_state.h"
#include "app/screens/home/models/meeting_start_action.h"
#include "app/screens/home/models/upload_flow.h"
#include "app/screens/notes/models/library_screens.h"
#include "app/screens/notes/models/note_share_services.h"
#include "app/screens/notes/models/search_history_store.h"
#include "app/database/settings_store.h"
#include "app/export/note_downloads.h"
#include "app/export/note_export_services.h"
#include "app/export/lock_password_prompt.h"
#include "app/export/note_import_flow.h"
#include "app/export/share_actions.h"
#include "app/knowledge/memory/meeting_memory.h"
#include "app/startup/screen_sources.h"
#include "app/startup/service_locator.h"
#include "app/startup/service_ports.h"
#include "app/startup/wiring_screens.h"
#include "app/sync/account_service.h"
#include "app/sync/sync_service.h"

#include <QPointer>

namespace orv {

namespace {

// The library's share and download dialogs over the note export: the
// dialogs have already asked for the options, the export writes the files;
// what the export reports goes to the window's snack bar.
class ExportShareServices : public QObject, public NoteShareServices {
public:
    // The export, database and settings are kept as plain references, so the locator has to
    // outlive this object. The window and the password prompt are QPointers instead and may go
    // first; both are checked again at the moment of use.
    ExportShareServices(ServiceLocator& locator, MainWindowState* window, LockPasswordPrompt* lock, QObject* parent)
        : QObject(parent), exported_(locator.noteExport()), db_(locator.database()), settings_(locator.settings()),
          window_(window), lock_(lock)
    {
    }

    QString generatePassword() override { return generateSharePassword(); }
    std::optional<int64_t> parseStartOffset(const QString& text) override { return orv::parseStartOffset(text); }
    QString noteBaseName(const MeetingRow& meeting) override { return orv::noteBaseName(meeting); }

    QCoro::Task<bool> fileLock() override
    {
        // The lock is read from the settings on each call, so a switch changed while the library
        // is open counts for the next dialog.
        auto loading = settings_.load();
        const AppSettings s = co_await loading;
        co_return s.fileLock();
    }

    QCoro::Task<bool> saveToFile(MeetingRow meeting, NoteFileOptions options) override
    {
        // An empty result from the export means no file was reported: the caller gets false and no
        // notice appears. Otherwise the returned text goes to the snack bar and the caller gets
        // true. The notice is sent after the await, so this object must still exist then.
        auto share = exported_.share;
        auto saving = share->saveToFile(requestOf(std::move(meeting), options));
        const std::optional<QString> done = co_await saving;
        if (done)
            say(*done);
        co_return done.has_value();
    }

    QCoro::Task<void> sendByMail(MeetingRow meeting, NoteFileOptions options, std::vector<ShareRecipient> to) override
    {
        // The meeting and options are by-value parameters because they are used after the contact
        // read suspends; references to the caller's objects could be gone by then.
        auto share = exported_.share;
        auto reading = contactsOf(to);
        std::vector<ShareContactRow> contacts = co_await reading;
        auto mailing = share->sendByMail(requestOf(std::move(meeting), options), std::move(contacts));
        co_await mailing;
    }

    QCoro::Task<void> shareWithSystem(MeetingRow meeting, NoteFileOptions options,
                                      std::vector<ShareRecipient> to) override
    {
        // Same path as sendByMail up to the last step: the request and the stored contacts go to
        // the file manager view instead of a mail.
        auto share = exported_.share;
        auto reading = contactsOf(to);
        std::vector<ShareContactRow> contacts = co_await reading;
        auto showing = share->showInFileManager(requestOf(std::move(meeting), options), std::move(contacts));
        co_await showing;
    }

    QCoro::Task<void> download(MeetingRow meeting, NoteDownloadKind kind, DownloadChoice choice) override
    {
        // The export may call back long after the menu has closed, so the callbacks hold a
        // QPointer to this object rather than a bare this. Once the object is deleted, shown
        // answers false and snack does nothing.
        auto downloads = exported_.downloads;
        QPointer<ExportShareServices> self(this);
        DownloadContext context;
        context.shown = [self] { return bool(self); };
        context.snack = [self](QString text) {
            if (self)
                self->say(text);
        };
        // The dialog's two choices are copied into a plain pair, and the summary and transcript
        // questions both get that same answer without asking the user again. The lambdas are not
        // coroutines themselves; they call answer, whose frame owns its own copy of the pair and
        // so does not depend on the lambda staying alive.
        const std::pair<bool, bool> chosen{choice.first, choice.second};
        context.summaryOptions = [chosen] { return answer(chosen); };
        context.transcriptOptions = [chosen] { return answer(chosen); };
        // A locked download asks the window's file-lock dialog; without one
        // it says why nothing is written.
        QPointer<LockPasswordPrompt> lock = lock_;
        // The prompt is checked when the password is wanted, not when the download starts. If it
        // is gone, the user is told why and the task yields nullopt, meaning no password was
        // given.
        context.exportPassword = [self, lock](QString fileName) {
            if (lock)
                return lock->ask(std::move(fileName));
            if (self)
                self->say(QStringLiteral("파일 보안 잠금이 켜져 있어 비밀번호 없이 내보낼 수 없습니다 (설정에서 바꿉니다)"));
            return noPassword();
        };
        // Kinds other than transcript and summary fall through to audio, so a kind added to
        // NoteDownloadKind needs its own branch here.
        const NoteDownload what = kind == NoteDownloadKind::transcript ? NoteDownload::transcript
                                  : kind == NoteDownloadKind::summary  ? NoteDownload::summary
                                                                       : NoteDownload::audio;
        auto writing = downloads->downloadNote(std::move(context), std::move(meeting), what);
        co_await writing;
    }

private:
    // A ready task with no password, for the branch of exportPassword that has nobody to ask.
    static QCoro::Task<std::optional<QString>> noPassword() { co_return std::nullopt; }
    static QCoro::Task<std::optional<std::pair<bool, bool>>> answer(std::pair<bool, bool> chosen)
    {
        co_return chosen;
    }

    // The dialog has decided the password, the start and the recordings.
    static ShareRequest requestOf(MeetingRow meeting, const NoteFileOptions& options)
    {
        // Each optional is split into a flag and a value, so an empty password or a start at zero
        // stays distinct from none. The start is cut to whole seconds: 83500 ms gives startOption
        // true and the text "83", 0 ms gives true and "0", and no start gives false and an empty
        // text.
        ShareRequest r{std::move(meeting)};
        r.passwordOption = options.password.has_value();
        r.password = options.password.value_or(QString());
        r.includeAudio = options.includeAudio;
        r.startOption = options.startMs.has_value();
        r.startText = options.startMs ? QString::number(*options.startMs / 1000) : QString();
        return r;
    }

    // The stored contacts of the picked people, in the dialog's order.
    QCoro::Task<std::vector<ShareContactRow>> contactsOf(std::vector<ShareRecipient> to)
    {
        // The whole contact table is read once and matched in memory. The list of picked people is
        // taken by value because it is walked after the read has suspended.
        auto reading = db_.select(db_.shareContacts());
        const std::vector<ShareContactRow> all = co_await reading;
        std::vector<ShareContactRow> out;
        // The outer loop runs over the picks, which is what keeps their order; swapping the loops
        // would give the table's order. Picks B, A, X with A and B stored give B, A: someone no
        // longer stored is dropped without an error.
        for (const ShareRecipient& r : to)
            for (const ShareContactRow& c : all)
                if (c.id() == r.id)
                    out.push_back(c);
        co_return out;
    }

    void say(const QString& text)
    {
        // With the window gone the message is dropped; there is nowhere left to show it.
        if (window_)
            Q_EMIT window_->notice(text);
    }

    NoteExportServices& exported_;
    AppDatabase& db_;
    SettingsStore& settings_;
    QPointer<MainWindowState> window_;
    QPointer<LockPasswordPrompt> lock_;
};

// The note menu's sync entries over the backend build's sync and account.
class ServiceNoteSync : public NoteSync {
public:
    // The sync must not be null, as the methods below use it unchecked; makeLibraryScreens builds
    // this class just when it found one. The account may be null and then counts as signed out
    // with no workspace name.
    ServiceNoteSync(std::shared_ptr<SyncService> sync, std::shared_ptr<AccountService> account)
        : sync_(std::move(sync)), account_(std::move(account))
    {
    }
    bool isSignedIn() const override { return account_ && account_->backend().userId().has_value(); }
    bool syncEnabled() const override { return sync_->syncEnabled(); }
    bool forcedByPolicy() const override { return sync_->forcedByPolicy(); }
    std::optional<QString> currentWorkspaceId() const override { return sync_->currentWorkspaceId(); }
    std::optional<QString> currentWorkspaceName() const override
    {
        if (!account_)
            return std::nullopt;
        // The name comes from the account while the id above comes from the sync. No current
        // workspace gives nullopt, the same as no account.
        const auto ws = account_->currentWorkspace();
        return ws ? std::optional<QString>(ws->name) : std::nullopt;
    }
    bool isStranded(const MeetingRow& meeting) const override { return sync_->isStranded(meeting); }
    // The sync's own task is handed back as it is, so its errors reach whoever awaits it.
    QCoro::Task<void> uploadNote(QString meetingId) override { return sync_->uploadNote(meetingId); }
    QCoro::Task<void> adoptNote(QString meetingId) override { return sync_->adoptNote(meetingId); }
    QCoro::Task<void> setLocalOnly(QString meetingId, bool localOnly, bool removeFromCloud) override
    {
        return sync_->setLocalOnly(meetingId, localOnly, removeFromCloud);
    }

private:
    std::shared_ptr<SyncService> sync_;
    std::shared_ptr<AccountService> account_;
};

QCoro::Task<void> deleteForever(std::shared_ptr<MeetingStorePort> store, QStringList ids)
{
    // This is a coroutine, so the exception for a missing store reaches the caller when the task
    // is awaited, not at the call.
    if (!store)
        throw AppException(QStringLiteral("no meeting store"));
    auto deleting = store->deleteMeetingsForever(ids);
    co_await deleting;
}

QCoro::Task<void> emptyTrash(std::shared_ptr<MeetingStorePort> store, std::shared_ptr<MeetingRepository> meetings)
{
    auto listing = meetings->trashedIds();
    const QStringList ids = co_await listing;
    // An empty trash ends here before the store is looked at, so a missing store raises an error
    // only when there is something to delete.
    if (ids.isEmpty())
        co_return;
    auto deleting = deleteForever(store, ids);
    co_await deleting;
}

// The note menu's "회의 기억에서 빼기" and "다시 넣기" go through the meeting
// memory, whose sync then takes the note's document out or puts it back.
QCoro::Task<bool> isExcluded(ServiceLocator* locator, QString meetingId)
{
    // The memory is looked up at each use of the menu entry, not when the screens are built.
    auto memory = locator->services().get<MeetingMemory>();
    auto reading = memory->isExcluded(std::move(meetingId));
    const bool excluded = co_await reading;
    co_return excluded;
}

QCoro::Task<void> setExcluded(ServiceLocator* locator, QString meetingId, bool excluded)
{
    auto memory = locator->services().get<MeetingMemory>();
    auto writing = memory->setExcluded(std::move(meetingId), excluded);
    co_await writing;
}

QCoro::Task<void> startInFolder(QPointer<MeetingStartAction> start, QString folderId)
{
    // The action is checked when recording is asked for, since it may have been deleted after the
    // callback was made.
    if (!start)
        co_return;
    auto starting = start->startMeeting(std::nullopt, folderId);
    co_await starting;
}

}  // namespace

LibraryScreens* makeLibraryScreens(ServiceLocator& locator, const LibraryScreenParts& parts, QObject* parent)
{
    // Without a repository or a window there is no library, and the caller gets nullptr, which it
    // has to check for.
    auto meetings = locator.services().find<MeetingRepository>();
    if (!meetings || !parts.window)
        return nullptr;
    // The store may be null here. The library is still built, and deleteForever reports the lack
    // when a deletion is tried.
    auto store = locator.ports().meetings;
    // Both callbacks hold their shared pointers by value. The one for the trash also keeps the
    // repository alive, which the library itself takes by reference.
    auto library = std::make_shared<NoteLibrary>(
        *meetings, [store](QStringList ids) { return deleteForever(store, std::move(ids)); },
        [store, meetings]() { return emptyTrash(store, meetings); });
    LibraryScreens::Deps deps;
    deps.meetings = meetings;
    deps.library = library;
    deps.history = std::make_shared<SearchHistoryStore>(locator.database());
    deps.window = parts.window;
    deps.meeting = parts.meeting;
    // The action callbacks keep this bare pointer, so the locator must live longer than the
    // screens.
    ServiceLocator* l = &locator;
    deps.actions.isExcluded = [l](QString id) { return isExcluded(l, std::move(id)); };
    deps.actions.setExcluded = [l](QString id, bool on) { return setExcluded(l, std::move(id), on); };
    deps.actions.runCorrection = [l](QString id) { return l->runCorrection(std::move(id)); };
    deps.actions.contacts = &locator.shareContacts();
    deps.actions.briefing = parts.briefing;
    // Without a sync service the sync action is left unset; a missing account alone does not
    // prevent it.
    if (auto sync = locator.services().find<SyncService>())
        deps.actions.sync = std::make_shared<ServiceNoteSync>(sync, locator.services().find<AccountService>());
    // A share service passed in by the caller wins. The default one is made as a child of parent,
    // which deletes it.
    deps.actions.share = parts.share ? parts.share : new ExportShareServices(locator, parts.window, parts.lockPrompt, parent);
    QPointer<MeetingStartAction> start = parts.startAction;
    // The callback returns at once and the recording start runs on as a detached task, labelled
    // for whatever runDetached reports.
    deps.recordInFolder = [start](QString folderId) {
        runDetached(startInFolder(start, std::move(folderId)), QStringLiteral("[folder] record"));
    };
    // The callback is set only when an import flow exists now, and checks again inside because the
    // flow may be deleted before the user picks the entry. The upload below follows the same
    // two-step rule.
    if (QPointer<NoteImportFlow> flow = parts.noteImport)
        deps.importNoteFiles = [flow] {
            if (flow)
                flow->pickAndImport();
        };
    if (QPointer<UploadFlow> upload = parts.upload)
        deps.upload = [upload] {
            if (upload)
                upload->upload();
        };
    return new LibraryScreens(std::move(deps), parent);
}

}  // namespace orv
