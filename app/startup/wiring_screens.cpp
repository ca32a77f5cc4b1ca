#include "app/startup/wiring_screens.h"
#include "app/llm/provisioning/live_model_fetcher.h"

#include "app/core/desktop_open.h"

#include "app/screens/account/models/account_screens.h"

#include "app/core/error_text.h"
#include "app/core/job_token.h"
#include "app/core/worker_promise.h"
#include "app/startup/live_hotwords.h"
#include "app/startup/meeting_references.h"
#include "app/notes/material_term_extractor.h"
#include "app/startup/screen_sources.h"
#include "app/core/host_queries.h"
#include "app/startup/service_locator.h"
#include "app/startup/wiring.h"
#include "app/startup/wiring_adapters.h"
#include "app/startup/wiring_screens_settings.h"
#include "app/screens/settings/models/settings_screens.h"
#include "app/database/meeting_repository.h"
#include "app/export/lock_password_prompt.h"
#include "app/export/note_import_flow.h"
#include "app/knowledge/knowledge_channel.h"
#include "app/screens/home/models/library_actions.h"
#include "app/meeting/audio_importer.h"
#include "app/meeting/meeting_channel.h"
#include "app/meeting/meeting_controller.h"
#include "app/database/settings_store.h"
#include "app/llm/provisioning/engine_pack_downloader.h"
#include "app/llm/provisioning/failure_text.h"
#include "app/llm/provisioning/file_downloader.h"
#include "app/llm/provisioning/model_catalog.h"
#include "app/llm/provisioning/model_files.h"
#include "app/llm/provisioning/startup_controller.h"
#include "app/screens/chat/models/chat_screens.h"
#include "app/screens/knowledge/models/knowledge_screens.h"
#include "app/screens/home/models/home_source.h"
#include "app/screens/home/models/home_view_model.h"
#include "app/screens/home/models/main_window_state.h"
#include "app/screens/home/models/meeting_notices_model.h"
#include "app/screens/home/models/meeting_source.h"
#include "app/screens/home/models/meeting_start_action.h"
#include "app/screens/home/models/meeting_view_model.h"
#include "app/screens/home/models/model_setup_controller.h"
#include "app/screens/home/models/navigation_state.h"
#include "app/screens/home/models/model_setup_services.h"
#include "app/screens/home/models/notification_source.h"
#include "app/screens/home/models/notifications_view_model.h"
#include "app/screens/home/models/physical_memory.h"
#include "app/screens/home/models/startup_source.h"
#include "app/screens/home/models/startup_view_model.h"
#include "app/screens/home/models/upload_flow.h"
#include "app/screens/notes/models/library_screens.h"
#include "app/screens/note/models/note_screens.h"

#include <QGuiApplication>
#include <QMetaObject>

namespace orv {

namespace {

// The two enums list the same stages in the same order.
StartupStage toScreenStage(InitStage stage)
{
    // Maps by name, so it does not depend on the order of either enum. Without a default case,
    // compilers can warn when a new InitStage has no counterpart here.
    switch (stage) {
    case InitStage::preflight: return StartupStage::preflight;
    case InitStage::modelCheck: return StartupStage::modelCheck;
    case InitStage::needsOnboarding: return StartupStage::needsOnboarding;
    case InitStage::engineLoad: return StartupStage::engineLoad;
    case InitStage::warmup: return StartupStage::warmup;
    case InitStage::ready: return StartupStage::ready;
    case InitStage::error: return StartupStage::error;
    }
    // Reached only by a value outside the listed stages, for instance one cast from an integer;
    // the screen then shows the error stage.
    return StartupStage::error;
}

// StartupController as the start-up screen reads it.
class ControllerStartupSource : public StartupSource {
public:
    ControllerStartupSource(std::shared_ptr<StartupController> controller, QObject* parent)
        : StartupSource(parent), controller_(std::move(controller))
    {
        // Signal to signal: a change in the controller is passed on as the source's own change,
        // and the getters below read the controller afresh on each call, so nothing is cached
        // here.
        connect(controller_.get(), &StartupController::changed, this, &StartupSource::changed);
    }
    StartupStage stage() const override { return toScreenStage(controller_->stage()); }
    std::optional<StartupStage> failedStage() const override
    {
        const auto failed = controller_->failedStage();
        // An absent failed stage stays absent; converting it anyway would read an empty optional.
        return failed ? std::optional<StartupStage>(toScreenStage(*failed)) : std::nullopt;
    }
    QString errorText() const override { return controller_->errorTextOrEmpty(); }
    bool running() const override { return controller_->isRunning(); }
    // The returned task is dropped on purpose of the interface, which is void: QCoro starts a task
    // at once and lets it run on after its handle is gone.
    void start() override { run(controller_); }
    void reselectModel() override { controller_->reselectModel(); }

private:
    // start() never fails; the task keeps the controller alive while it runs.
    static QCoro::Task<void> run(std::shared_ptr<StartupController> controller)
    {
        auto running = controller->start();
        co_await running;
    }

    std::shared_ptr<StartupController> controller_;
};

// One FileDownloader job. It starts on the next turn of the event loop, once
// the setup controller has connected to the signals.
class DownloadTransfer : public SetupTransfer {
public:
    // Takes sole ownership of the job, so destroying the transfer destroys the job as well.
    // Success travels through the job's completed signal, failure through its finished() task,
    // which reportFailure awaits.
    explicit DownloadTransfer(std::unique_ptr<DownloadJob> job) : job_(std::move(job))
    {
        connect(job_.get(), &DownloadJob::progress, this,
                [this](const DownloadProgress& p) { Q_EMIT progress(p.received, p.total); });
        connect(job_.get(), &DownloadJob::completed, this, &SetupTransfer::finished);
        // Queued with this as context: the caller gets the transfer back and can connect before
        // any signal comes, and if the transfer is deleted before the event loop turns, Qt drops
        // the call.
        QMetaObject::invokeMethod(
            this, [this] { job_->start(); }, Qt::QueuedConnection);
        reportFailure(job_->finished(), this);
    }
    QCoro::Task<void> cancel() override
    {
        auto stopping = job_->cancel();
        co_await stopping;
    }

private:
    // The setup shows a download failure by its message alone, any other
    // failure by its full text.
    static QCoro::Task<void> reportFailure(QCoro::Task<void> finished, DownloadTransfer* transfer)
    {
        // The job can end after the transfer was deleted. The QPointer turns null in that case,
        // and the check after the await keeps the signal from being emitted on a dead object.
        QPointer<DownloadTransfer> self(transfer);
        std::optional<QString> failure;
        try {
            co_await finished;
        } catch (const DownloadException& e) {
            // The more specific type has to be caught first; the catch-all below would otherwise
            // take download failures too and show their full text.
            failure = downloadFailureText(e.message());
        } catch (...) {
            failure = errorTextOf(std::current_exception());
        }
        // Without a failure nothing is emitted here, because the completed signal already reports
        // success; emitting finished here as well would report it twice.
        if (failure && self)
            Q_EMIT self->failed(*failure);
    }

    std::unique_ptr<DownloadJob> job_;
};

// A download that runs as a task with progress and a cancel token. It starts
// on the next turn of the event loop, like DownloadTransfer.
class TaskTransfer : public SetupTransfer {
public:
    using Run = std::function<QCoro::Task<void>(FileDownloader::ProgressFn, std::shared_ptr<JobToken>)>;

    // drive() gets copies of the run function, token, promise and alive flag, so the running task
    // does not read them through the transfer. As in DownloadTransfer, a transfer deleted before
    // the queued call is never driven.
    explicit TaskTransfer(Run run) : run_(std::move(run))
    {
        QMetaObject::invokeMethod(
            this, [this] { drive(run_, token_, ended_, alive_, this); }, Qt::QueuedConnection);
    }
    ~TaskTransfer() override
    {
        *alive_ = false;
        // The alive flag is cleared before the token is cancelled, so that a task reacting to the
        // cancellation at once finds progress and outcome already muted.
        token_->cancel();
    }
    // Completes once the task has stopped.
    QCoro::Task<void> cancel() override
    {
        token_->cancel();
        // Before the queued start has run there is no task to wait for, so cancelling completes at
        // once. When drive() does run later, it sees the cancelled token and reports no outcome.
        if (!started_)
            co_return;
        // The copy lives in this coroutine's frame, so the wait does not depend on the transfer's
        // member. It relies on copies of a Promise sharing one state: drive() resolves a different
        // copy.
        Promise<void> ended = ended_;
        co_await ended;
    }

private:
    // Static: the transfer may be gone before the task ends.
    static QCoro::Task<void> drive(Run run, std::shared_ptr<JobToken> token, Promise<void> ended,
                                   std::shared_ptr<bool> alive, TaskTransfer* self)
    {
        // Using self unchecked is right only here, before the first co_await: the queued call has
        // just run with the transfer as its context. Later uses must look at alive first.
        self->started_ = true;
        std::optional<QString> failure;
        try {
            // Progress can arrive after the transfer is gone, so the callback shares the alive
            // flag and tests it before touching self.
            auto progressFn = [self, alive](const DownloadProgress& p) {
                if (*alive)
                    Q_EMIT self->progress(p.received, p.total);
            };
            // run is a by-value parameter and so stays in this frame until the task ends. That
            // matters for lambdas that are coroutines, like the one in downloadPack(): they read
            // their captures from the lambda object, which must outlive them.
            auto task = run(progressFn, token);
            co_await task;
        } catch (const AppException& e) {
            // Failures are stored and reported after the try block, so that the promise is
            // resolved first on this path as on the successful one.
            failure = e.toString();
        } catch (const std::exception& e) {
            failure = QString::fromUtf8(e.what());
        }
        // Resolved on success, failure and cancellation alike, since cancel() may be waiting on
        // it. The flag and token are read after this, so a transfer that was deleted in the
        // meantime is not touched.
        ended.resolve();
        // No outcome after a cancellation or once the transfer is gone.
        if (!*alive || token->isCancelled())
            co_return;
        // Exactly one of the two outcomes is emitted, and it is the last thing done with self, so
        // a receiver may delete the transfer in response.
        if (failure)
            Q_EMIT self->failed(*failure);
        else
            Q_EMIT self->finished();
    }

    Run run_;
    std::shared_ptr<JobToken> token_ = std::make_shared<JobToken>();
    // Shared with drive() and its progress callback. It outlives the transfer, which is how they
    // can tell that self is no longer valid.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    Promise<void> ended_;
    // Set by drive() and read by cancel() to tell a pending start from a running task.
    bool started_ = false;
};

SetupModel toSetupModel(const CatalogModel& m)
{
    // Passes on what the setup screen shows. The download address and checksum are left out, so
    // code that needs them goes back to the catalog by id.
    return SetupModel{m.id, m.name, m.sizeBytes, m.minRamGb, m.fileName()};
}

// The catalog, model files, downloader, engine pack and settings of the locator.
class LocatorSetupServices : public ModelSetupServices {
public:
    // The settings are held by reference, so the locator's store must outlive this object.
    // Catalog, files and downloader are fetched with get(), and the ScreenModels constructor
    // checks that all three exist first; the engine pack comes from find() and may be null.
    explicit LocatorSetupServices(ServiceLocator& locator)
        : settings_(locator.settings()),
          catalog_(locator.services().get<ModelCatalog>()),
          files_(locator.services().get<ModelFiles>()),
          downloader_(locator.services().get<FileDownloader>()),
          pack_(locator.services().find<EnginePackDownloader>()),
          modelServerNamed_(modelServerNamed(locator))
    {
    }

    QVector<SetupModel> llmModels() const override
    {
        QVector<SetupModel> out;
        for (const auto& m : catalog_->llmModels())
            out.push_back(toSetupModel(m));
        return out;
    }
    std::optional<SetupModel> recommendedFor(int64_t memoryBytes) const override
    {
        const auto m = catalog_->recommendedFor(memoryBytes);
        return m ? std::optional<SetupModel>(toSetupModel(*m)) : std::nullopt;
    }
    // The orv:: qualifier picks the free function. Unqualified, the name would resolve to this
    // member and call itself.
    QCoro::Task<int64_t> readPhysicalMemory() override { co_return orv::readPhysicalMemory(); }
    QCoro::Task<bool> hasFreeSpace(int64_t bytes) override
    {
        // The local copy keeps the model files alive across the await, even if this object is
        // destroyed meanwhile.
        auto files = files_;
        auto probing = files->hasFreeSpace(bytes);
        const bool enough = co_await probing;
        co_return enough;
    }
    bool isInstalled(const SetupModel& model) const override
    {
        const auto m = catalog_->byId(model.id);
        // An id the catalog does not know counts as not installed rather than as an error, unlike
        // in catalogModel().
        return m && files_->isInstalled(*m);
    }
    QCoro::Task<void> importFile(const SetupModel& model, const QString& path, VerifiedFn onVerified) override
    {
        // The reference parameters are read before the first suspension, and the catalog entry is
        // a copy in this frame. An unknown model throws inside the coroutine, so the caller meets
        // the exception when it awaits the task.
        const auto m = catalogModel(model);
        auto files = files_;
        // Each import gets a fresh stop flag. Reusing the old one would make an import that
        // follows a stopped one stop as well.
        importStop_ = makeDigestStop();
        try {
            auto importing = files->importFile(m, path, std::move(onVerified), importStop_);
            co_await importing;
        } catch (const ModelImportException& e) {
            // Keeps the exception type, so callers can still catch it as an import failure, but
            // replaces the message with the text meant for the screen.
            throw ModelImportException(importFailureText(e.message()));
        }
    }
    void stopImport() override
    {
        // Null until the first import. After an import has ended the flag stays set here, and
        // setting it then does not affect the next import, which makes its own.
        if (importStop_)
            *importStop_ = true;
    }
    QCoro::Task<std::optional<QString>> pickModelFile() override
    {
        auto picking = pickFilesAndFolders(PickPurpose::modelFile);
        const QStringList picked = co_await picking;
        // An empty selection becomes nullopt. When several paths come back, the first is used and
        // the rest are ignored.
        if (picked.isEmpty())
            co_return std::nullopt;
        co_return picked.first();
    }
    std::unique_ptr<SetupTransfer> downloadModel(const SetupModel& model) override
    {
        const auto m = catalogModel(model);
        // The request is filled from the catalog entry, not from the screen's model: that is where
        // the address and the checksum are, and pathOf() puts the file where the model files look
        // for it.
        DownloadRequest request;
        request.url = m.url;
        request.target = files_->pathOf(m);
        request.expectedSize = m.sizeBytes;
        request.expectedSha256 = m.sha256;
        return std::make_unique<DownloadTransfer>(downloader_->download(std::move(request)));
    }
    // Only a build that names a model server fetches the pack at setup; one
    // without has nowhere to get it from, and whisper recognises meetings.
    bool packExists() const override { return !modelServerNamed_ || !pack_ || pack_->packExists(); }
    std::unique_ptr<SetupTransfer> downloadPack() override
    {
        // Captured by value, so the download keeps the downloader alive independently of this
        // object.
        auto pack = pack_;
        return std::make_unique<TaskTransfer>(
            [pack](FileDownloader::ProgressFn progress, std::shared_ptr<JobToken> token) -> QCoro::Task<void> {
                // Not expected in normal setup, because packExists() answers true when there is no
                // downloader. If it is called anyway, drive() catches the exception and emits it
                // as failed.
                if (!pack)
                    throw AppException(QStringLiteral("no engine pack downloader"));
                auto downloading = pack->download(std::move(progress), std::move(token));
                co_await downloading;
            });
    }
    QCoro::Task<void> saveModelId(const QString& modelId) override
    {
        // The id is copied because the update function may run after the caller's string is gone.
        // That function starts from the settings it is handed and changes modelId alone, leaving
        // the other fields as they are.
        const QString id = modelId;
        SettingsStore& settings = settings_;
        auto saving = settings.update([id](const AppSettings& s) {
            AppSettings::Changes changes;
            changes.modelId = id;
            return s.copyWith(changes);
        });
        co_await saving;
    }

private:
    // The catalog's entry of a model the screen shows; the screen only
    // shows catalog entries.
    CatalogModel catalogModel(const SetupModel& model) const
    {
        const auto m = catalog_->byId(model.id);
        // Throws instead of returning an empty entry, so a download or import cannot go on without
        // an address, size or checksum.
        if (!m)
            throw AppException(QStringLiteral("unknown model ") + model.id);
        return *m;
    }

    SettingsStore& settings_;
    std::shared_ptr<ModelCatalog> catalog_;
    std::shared_ptr<ModelFiles> files_;
    // Shared between importFile(), which creates it and hands it to the model files, and
    // stopImport(), which sets it.
    DigestStop importStop_;  // of the import that runs
    std::shared_ptr<FileDownloader> downloader_;
    std::shared_ptr<EnginePackDownloader> pack_;
    bool modelServerNamed_ = false;
};

// No notifications yet: the panel shows its empty state.
class EmptyNotificationSource : public NotificationSource {
public:
    using NotificationSource::NotificationSource;
    void markRead(const QString&) override {}
    void markAllRead() override {}
    void clear() override {}
};

// No meeting recorder behind the window yet: always idle, and a start fails.
class IdleMeetingSource : public MeetingSource {
public:
    using MeetingSource::MeetingSource;
    MeetingPhase phase() const override { return MeetingPhase::idle; }
    int64_t elapsedMs() const override { return 0; }
    std::optional<ByteProgress> modelDownload() const override { return std::nullopt; }
    bool canCancelStart() const override { return false; }
    std::optional<QString> currentMeetingId() const override { return std::nullopt; }
    QVector<SourceLevel> capturing() const override { return {}; }
    std::optional<CapturePermissionStates> permissions() const override { return std::nullopt; }
    bool sourceEnabled(const QString&) const override { return false; }
    std::optional<QString> permissionRequestInFlight() const override { return std::nullopt; }
    QVector<LivePartial> partials() const override { return {}; }
    QCoro::Task<void> requestStart(std::optional<QString>, std::optional<QString>) override
    {
        throw AppException(QStringLiteral("no meeting recorder"));
        // Unreachable, but it makes the function a coroutine. The exception is therefore stored in
        // the task and thrown where the caller awaits it; without this line it would escape from
        // the call itself.
        co_return;
    }
    void pause() override {}
    void resume() override {}
    void stop() override {}
    void cancelPreparation() override {}
    void requestPermission(const QString&) override {}
    void openPrivacySettings(const QString&) override {}
};

// A free function with by-value parameters: the repository and the id live in the coroutine frame
// until the mark is stored, whatever happens to the model that asked.
QCoro::Task<void> addBookmarkOf(std::shared_ptr<MeetingRepository> meetings, QString meetingId, qint64 atMs)
{
    auto adding = meetings->addMark(meetingId, QStringLiteral("bookmark"), atMs);
    co_await adding;
}

}  // namespace

// A build may leave whole subsystems out (tests build a few); the screens
// then show idle sources. The full app's set is checked by the wiring tests.
ScreenModels::ScreenModels(ServiceLocator& locator, QObject* parent) : QObject(parent)
{
    // Created first, because the knowledge screens, navigation, home model, drop handling and
    // library screens below all take it or its navigation.
    mainWindowState_ = new MainWindowState(this);
    // A file, folder or link the desktop could not open is told in the window.
    QPointer<MainWindowState> state = mainWindowState_;
    // The notice function is handed to code outside this object and may be called after the window
    // state is gone, hence the guarded pointer.
    setOpenFailureNotice([state](const QString& text) {
        if (state)
            Q_EMIT state->notice(text);
    });
    accountScreens_ = makeAccountScreens(locator, this);
    chatScreens_ = makeChatScreens(locator, this);
    knowledgeScreens_ = makeKnowledgeScreens(locator, mainWindowState_, this);
    auto& services = locator.services();
    auto controller = services.find<MeetingController>();
    auto meetings = services.find<MeetingRepository>();
    if (controller) {
        auto* source = new ControllerMeetingSource(controller, this);
        meetingSource_ = source;
        // The same source is passed for both roles the notices model needs.
        noticesModel_ = new MeetingNoticesModel(source, source, this);
        followController(controller);
    } else
        meetingSource_ = new IdleMeetingSource(this);
    startAction_ = new MeetingStartAction(meetingSource_, this);
    meetingModel_ = new MeetingViewModel(meetingSource_, startAction_, this);
    // Without a meetings port the model gets no function for deleting forever. The lambda holds
    // its own copy of the port.
    if (auto meetingsPort = locator.ports().meetings) {
        meetingModel_->setDeleteForever([meetingsPort](QString meetingId) -> QCoro::Task<void> {
            auto deleting = meetingsPort->deleteMeetingsForever(QStringList{meetingId});
            co_await deleting;
        });
    }
    NavigationState* navigation = &mainWindowState_->navigation();
    meetingModel_->setCloseNote([navigation] { navigation->closeNote(); });
    if (meetings) {
        homeSource_ = new RepositoryHomeSource(meetings, this);
        // Must come before LiveNote, which takes the briefing services and meeting memory that
        // this call creates.
        makeCardServices(locator, meetings);
        liveNote_ = new LiveNote(meetings, meetingSource_, this, briefingServices_.get(), meetingMemory_);
        wireBookmark(meetings);
    } else {
        homeSource_ = new HomeSource(this);
    }
    homeModel_ = new HomeViewModel(homeSource_, meetingSource_, &mainWindowState_->navigation(), {}, this);
    auto channel = services.find<MeetingChannel>();
    auto importer = services.find<AudioImporter>();
    // Uploading needs both the channel, which picks the files, and the importer, which turns them
    // into meetings. With either absent no flow is created, and dropped audio gets no handler in
    // wireWindowRequests().
    if (channel && importer) {
        uploadFlow_ = new UploadFlow(
            [channel]() -> QCoro::Task<QStringList> {
                auto picking = channel->pickAudioFiles();
                QStringList paths = co_await picking;
                co_return paths;
            },
            [importer, channel](QStringList paths, std::optional<QString> folderId, std::optional<QString> memo,
                                QStringList participants, std::optional<QString> title) -> QCoro::Task<QStringList> {
                auto importing = importer->importFiles(paths, folderId, memo, participants, title);
                QStringList created = co_await importing;
                co_return created;
            },
            &mainWindowState_->navigation(), this);
        uploadFlow_->setImportInto([importer](QString meetingId, QString path) -> QCoro::Task<void> {
            auto importing = importer->importIntoMeeting(meetingId, path);
            co_await importing;
        });
    }
    if (services.contains<NotificationStoreAdapter>()) {
        auto* source = new StoreNotificationSource(locator.database(), this);
        if (auto live = services.find<LiveModelFetcher>())
            source->setRetry(kLiveModelNoticeKind, [live] { live->retry(); });
        notificationSource_ = source;
    } else
        notificationSource_ = new EmptyNotificationSource(this);
    notificationsModel_ = new NotificationsViewModel(notificationSource_, {}, this);
    badgeModel_ = new UnreadBadgeModel(notificationSource_, this);
    connect(notificationsModel_, &NotificationsViewModel::openRequested, mainWindowState_,
            [state = mainWindowState_](const QString& id) { state->openFromNotification(id); });
    // Has to follow the upload flow, which it reads for drops, and precede the library screens,
    // which take the note import it creates.
    wireWindowRequests(locator);
    settings_ = std::make_unique<SettingsFamily>(locator);
    // Needs the account screens made near the top of the constructor.
    settings_->screens()->setAccount(accountScreens_);
    libraryScreens_ = makeLibraryScreens(
        locator,
        {mainWindowState_, meetingModel_, startAction_, uploadFlow_, briefingServices_.get(), nullptr, noteImport_,
         lockPrompt_ = new LockPasswordPrompt(this)},
        this);
    // Comes after the library screens because it takes them, along with nearly everything built so
    // far.
    noteScreens_ = makeNoteScreens(locator, {meetingSource_, mainWindowState_, liveNote_, meetingModel_, noticesModel_, startAction_,
                                             libraryScreens_, uploadFlow_, briefingServices_.get(), meetingMemory_}, this);
    auto startup = services.find<StartupController>();
    // Without a start-up controller the start-up models and setup services are not created either,
    // and setupModel() returns null.
    if (!startup)
        return;
    startupSource_ = new ControllerStartupSource(startup, this);
    startupModel_ = new StartupViewModel(startupSource_, this);
    // LocatorSetupServices fetches these three with get(), so it is built only when all are
    // registered; the engine pack is optional.
    if (locator.services().contains<ModelCatalog>()
        && locator.services().contains<ModelFiles>()
        && locator.services().contains<FileDownloader>())
        setupServices_ = std::make_unique<LocatorSetupServices>(locator);
}

// Left to QObject, the children would be deleted after the members, and so after the services
// owned by unique_ptr that some children point to. Deleting a child here also removes it from its
// parent, so it is not deleted twice.
ScreenModels::~ScreenModels()
{
    // The controllers (also one waiting for deleteLater) refer to the
    // services; they go first.
    qDeleteAll(findChildren<ModelSetupController*>(QString(), Qt::FindDirectChildrenOnly));
    // The views before the state whose navigation they follow.
    delete noteScreens_;
    delete badgeModel_;
    delete notificationsModel_;
    delete homeModel_;
    delete meetingModel_;
    delete startAction_;
    delete liveNote_;
    delete noticesModel_;
    delete uploadFlow_;
    delete libraryActions_;
    // The library's page may still show it while the window goes: it is
    // deleted once the event loop turns again, never under the page.
    if (libraryScreens_) {
        // Detached from its parent first; otherwise the base destructor would delete it right away
        // as a child and defeat the deferred deletion.
        libraryScreens_->setParent(nullptr);
        libraryScreens_->deleteLater();
    }
    settings_.reset();
    for (const auto& c : hostRequests_)
        disconnect(c);
    // Goes after the note screens and the live note, which were given a pointer to it.
    delete meetingMemory_;
}

namespace {

RepositoryBriefingServices::Extract materialTermsOf(ServiceLocator& locator)
{
    auto extractor = locator.services().find<MaterialTermExtractor>();
    // An empty function stands for no extraction at all.
    if (!extractor)
        return {};
    return [extractor](QString material) { return extractor->extract(std::move(material)); };
}

QCoro::Task<void> uploadDropped(QPointer<UploadFlow> flow, QStringList paths)
{
    // The flow may have been deleted between wiring and the drop; the paths are then let go
    // without an error.
    if (!flow)
        co_return;
    auto uploading = flow->uploadFiles(std::move(paths));
    co_await uploading;
}

}  // namespace

// The host's knowledge channel feeds the main window while it is shown:
// drops are routed by kind (note files to the note import, audio to the
// upload flow, documents to the document import), and
// find commands focus the search. Drops made before it shows wait in the channel.
void ScreenModels::wireWindowRequests(ServiceLocator& locator)
{
    auto& services = locator.services();
    auto meetings = services.find<MeetingRepository>();
    if (meetings)
        libraryActions_ = new LibraryActions(meetings, mainWindowState_, {}, this);
    knowledge_ = locator.given().find<KnowledgeChannel>();
    // With no channel given by the host, an own one is made, so the connections below need no null
    // check.
    if (!knowledge_)
        knowledge_ = std::make_shared<KnowledgeChannel>();
    DropImports imports;
    if (UploadFlow* flow = uploadFlow_) {
        QPointer<UploadFlow> weak(flow);
        imports.audioFiles = [weak](QStringList paths) { return uploadDropped(weak, std::move(paths)); };
    }
    noteImport_ = makeNoteImportFlow(locator, mainWindowState_, this);
    if (noteImport_)
        imports.noteFiles = noteFileDrops(noteImport_);
    imports.documents = documentImportsOf(locator);
    mainWindowState_->setDropImports(std::move(imports));
    MainWindowState* state = mainWindowState_;
    // A plain pointer is enough for the lambda, since knowledge_ holds the channel.
    KnowledgeChannel* channel = knowledge_.get();
    connect(state, &MainWindowState::shownChanged, this, [this, state, channel] {
        // The old connections are dropped on every change, shown or hidden. If two changes in a
        // row both find the window shown, a drop is still handled once, not twice.
        for (const auto& c : std::exchange(hostRequests_, {}))
            disconnect(c);
        if (!state->isShown())
            return;
        hostRequests_ << connect(channel, &KnowledgeChannel::droppedPaths, state, [state](const QStringList& paths) {
            runDetached(state->openDroppedFiles(paths), QStringLiteral("[drop] open dropped files"));
        });
        hostRequests_ << connect(channel, &KnowledgeChannel::findRequested, state, &MainWindowState::onFindRequest);
    });
}

void ScreenModels::makeCardServices(ServiceLocator& locator, std::shared_ptr<MeetingRepository> meetings)
{
    auto refresh = liveHotwordsRefresher(locator);
    // A MeetingMemory service that is registered is used as it is; otherwise the memory is built
    // over the database and the meetings. Both get the same hotword refresher as the briefing
    // services.
    if (auto memory = locator.services().find<MeetingMemory>())
        meetingMemory_ = new RepositoryMeetingMemory(memory, refresh, this);
    else
        meetingMemory_ = new RepositoryMeetingMemory(locator.database(), meetings, refresh, this);
    briefingServices_ = std::make_unique<RepositoryBriefingServices>(
        meetings, []() -> QCoro::Task<QStringList> {
            auto picking = pickFilesAndFolders();
            QStringList paths = co_await picking;
            co_return paths;
        },
        refresh, materialTermsOf(locator));
}

void ScreenModels::wireBookmark(std::shared_ptr<MeetingRepository> meetings)
{
    meetingModel_->setAddBookmark([meetings](QString meetingId, qint64 atMs) {
        return addBookmarkOf(meetings, std::move(meetingId), atMs);
    });
}

// The window follows the recorder: a meeting that starts opens its note once,
// the HUD and the hot key bring the library forward, and coming back to the
// app re-reads the permissions while no meeting runs.
void ScreenModels::followController(std::shared_ptr<MeetingController> controller)
{
    MainWindowState* state = mainWindowState_;
    // Called once directly, so a meeting already running is followed without waiting for the next
    // change.
    state->followCurrentMeeting(controller->meetingId());
    // The lambdas are stored in connections on the controller itself. Holding it strongly there
    // would keep it alive through its own connections.
    std::weak_ptr<MeetingController> weak = controller;
    connect(controller.get(), &MeetingController::changed, state,
            [state, weak] {
                if (auto c = weak.lock())
                    state->followCurrentMeeting(c->meetingId());
            });
    connect(controller.get(), &MeetingController::showAppRequested, state, [state, weak] {
        auto c = weak.lock();
        if (!c)
            return;
        // Preparing, idle and failed meetings count as not running here; the window state receives
        // the flag together with the meeting id.
        const bool recordingOrPaused = c->phase() == MeetingPhase::recording || c->phase() == MeetingPhase::paused;
        state->onShowAppRequest(recordingOrPaused, c->meetingId());
    });
    // The cast yields null when the application is not a GUI one, and then there are no activation
    // changes to follow.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::applicationStateChanged, this, [weak](Qt::ApplicationState appState) {
            auto c = weak.lock();
            if (!c || appState != Qt::ApplicationActive)
                return;
            const MeetingPhase p = c->phase();
            if (p == MeetingPhase::idle || p == MeetingPhase::error)
                runDetached(c->refreshPermissions(), QStringLiteral("[meeting] permissions"));
        });
    }
}

QHash<QString, QObject*> ScreenModels::mainWindowModels() const
{
    // Each name is in the map whichever subsystems exist, so readers must expect null values, for
    // example noteImport when no import flow was made. The start-up and setup models are not in
    // it.
    return {{QStringLiteral("windowState"), mainWindowState_},
            {QStringLiteral("meeting"), meetingModel_},
            {QStringLiteral("startAction"), startAction_},
            {QStringLiteral("home"), homeModel_},
            {QStringLiteral("notifications"), notificationsModel_},
            {QStringLiteral("badge"), badgeModel_},
            {QStringLiteral("liveNote"), liveNote_},
            {QStringLiteral("meetingNotices"), noticesModel_},
            {QStringLiteral("uploadFlow"), uploadFlow_},
            {QStringLiteral("libraryActions"), libraryActions_},
            {QStringLiteral("noteImport"), noteImport_},
            {QStringLiteral("lockPrompt"), lockPrompt_},
            {QStringLiteral("settingsScreens"), settingsScreens()},
            {QStringLiteral("libraryScreens"), libraryScreens_},
            {QStringLiteral("noteScreens"), noteScreens_},
            {QStringLiteral("chatScreens"), chatScreens_},
            {QStringLiteral("knowledgeScreens"), knowledgeScreens_}};
}

SettingsScreens* ScreenModels::settingsScreens() const
{
    return settings_->screens();
}

ModelSetupController* ScreenModels::setupModel()
{
    if (!setupServices_)
        return nullptr;
    // A finished setup is not reused: the next call gets a fresh controller. deleteLater() lets a
    // caller still inside the old one return first, and until then it stays a child that the
    // destructor finds. A controller that is not done is returned again, so repeated calls share
    // one setup.
    if (setupModel_ && setupModel_->step() == OnboardingStep::done) {
        setupModel_->deleteLater();
        setupModel_.clear();
    }
    if (!setupModel_)
        setupModel_ = new ModelSetupController(*setupServices_, this);
    return setupModel_;
}

}  // namespace orv
