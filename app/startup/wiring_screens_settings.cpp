/*
 * Connects the settings and support screens to the services held by the locator. Two adapters look
 * up most services once at construction and turn a missing one into an empty answer, a no-op or an
 * error the user can read, so the screens work in builds with fewer parts. SettingsFamily creates
 * the adapters first, builds the view models on top of them and passes those to the screens, so
 * the adapters must stay alive as long as the models use them. Long work runs in coroutines that
 * copy the shared service pointer into their own frame before suspending, which keeps the service
 * alive until the work ends.
 */
#include "app/startup/wiring_screens_settings.h"

#include "app/chat/chat_controller.h"
#include "app/core/desktop_open.h"
#include "app/core/host_queries.h"
#include "app/core/method_channel.h"
#include "app/core/task_helpers.h"
#include "app/database/meeting_repository.h"
#include "app/database/settings_store.h"
#include "app/database/summary_repository.h"
#include "app/export/share_actions.h"
#include "app/export/share_contacts_store.h"
#include "app/knowledge/graph/graph_service.h"
#include "app/knowledge/helper/helper_supervisor.h"
#include "app/knowledge/memory/meeting_memory.h"
#include "app/llm/llm_service.h"
#include "app/llm/provisioning/engine_pack_downloader.h"
#include "app/llm/provisioning/engine_pack_installer.h"
#include "app/llm/provisioning/file_downloader.h"
#include "app/llm/provisioning/live_model_fetcher.h"
#include "app/llm/provisioning/model_cache.h"
#include "app/llm/provisioning/model_catalog.h"
#include "app/llm/provisioning/model_files.h"
#include "app/llm/provisioning/speech_model_provisioner.h"
#include "app/llm/provisioning/startup_controller.h"
#include "app/meeting/meeting_channel.h"
#include "app/meeting/meeting_controller.h"
#include "app/screens/settings/models/settings_screens.h"
#include "app/speech/engine/engine_pack.h"
#include "app/speech/glossary_store.h"
#include "app/startup/live_hotwords.h"
#include "app/startup/service_locator.h"
#include "app/startup/wiring_adapters.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QFileInfo>
#include <QCoro/QCoroFuture>
#include <QGuiApplication>
#include <QSysInfo>
#include <QtConcurrent/QtConcurrentRun>

namespace orv {

namespace {

// The first list of a fresh watch.
template <typename R> QCoro::Task<R> firstOf(std::shared_ptr<SqlWatch<R>> watch)
{
    // A watch that already holds a list is answered at once; waiting for next() there would wait
    // for a further change. The value is copied out before the cancel, and both paths cancel so
    // that the watch does not go on running for a single read.
    if (watch->latest()) {
        R value = *watch->latest();
        watch->cancel();
        co_return value;
    }
    auto waiting = watch->next();
    R value = co_await waiting;
    watch->cancel();
    co_return value;
}

// The screens' progress callback as the downloaders take it.
FileDownloader::ProgressFn downloadProgressOf(SettingsServices::Progress progress)
{
    // The callback is captured by value because the download outlives this call. An empty one is
    // allowed and simply reports nothing.
    return [progress](const DownloadProgress& p) {
        if (progress)
            progress(p.received, p.total);
    };
}

// The live whisper model's fetcher as the voice-engine section reads it.
class FetcherLiveModelSource : public LiveModelSource {
public:
    // The fetcher must not be null, as it is connected and read unchecked. The catalog may be
    // null, and the facts then lack a name and size.
    FetcherLiveModelSource(std::shared_ptr<LiveModelFetcher> fetcher, std::shared_ptr<ModelCatalog> catalog)
        : fetcher_(std::move(fetcher)), catalog_(std::move(catalog))
    {
        // The fetcher's change signal is passed on as this source's own, so a listener hears of a
        // change and then calls facts() for the new state.
        connect(fetcher_.get(), &LiveModelFetcher::changed, this, &LiveModelSource::changed);
    }
    LiveModelFacts facts() const override
    {
        // A fresh snapshot is put together on each call and nothing is cached. Fields without a
        // source, such as the ratio when there is no figure, keep their defaults.
        LiveModelFacts f;
        f.whisperRecognises = fetcher_->whisperRecognises();
        if (const auto live = catalog_ ? catalog_->liveAsrModel() : std::nullopt) {
            f.name = live->name;
            f.sizeBytes = live->sizeBytes;
        }
        if (const auto figure = fetcher_->catalogFigure())
            f.catalogRatio = figure->ratio;
        f.chosen = fetcher_->chosen();
        f.installed = fetcher_->installed();
        // The fetcher's states are mapped one by one, with no default branch, so the compiler can
        // warn when a state is added and not handled here.
        switch (fetcher_->state()) {
        case LiveModelFetcher::State::idle: f.fetch = LiveModelFacts::Fetch::idle; break;
        case LiveModelFetcher::State::waiting: f.fetch = LiveModelFacts::Fetch::waiting; break;
        case LiveModelFetcher::State::fetching: f.fetch = LiveModelFacts::Fetch::fetching; break;
        case LiveModelFetcher::State::failed: f.fetch = LiveModelFacts::Fetch::failed; break;
        }
        f.progress = fetcher_->progress();
        f.failure = fetcher_->failureText();
        return f;
    }
    void retry() override { fetcher_->retry(); }

private:
    std::shared_ptr<LiveModelFetcher> fetcher_;
    std::shared_ptr<ModelCatalog> catalog_;
};

// The settings screens' requests, carried out by the locator's services. A missing service has one
// of three results: queries answer empty or false, background steps do nothing, and actions the
// user started, such as a download or an install, throw an AppException with a message.
class LocatorSettingsServices : public SettingsServices {
public:
    LocatorSettingsServices(ServiceLocator& locator, FilePicker picker)
        : locator_(locator), refresh_(liveHotwordsRefresher(locator)), picker_(std::move(picker))
    {
        // These lookups happen once, so a service registered after this point is not seen here.
        // The graph service, the meeting memory and the chat are instead looked up at the time of
        // the call.
        auto& s = locator.services();
        catalog_ = s.find<ModelCatalog>();
        files_ = s.find<ModelFiles>();
        summaries_ = s.find<SummaryRepository>();
        controller_ = s.find<MeetingController>();
        llm_ = s.find<LlmService>();
        startup_ = s.find<StartupController>();
        packs_ = s.find<EnginePackStore>();
        downloader_ = s.find<EnginePackDownloader>();
        installer_ = s.find<EnginePackInstaller>();
        speech_ = s.find<SpeechModelProvisioner>();
        modelServer_ = modelServerNamed(locator);
    }

    QVector<SettingsChoice> installedModels() const override
    {
        // A model is listed only when the catalog names it and its files are installed; without
        // either service the list is empty.
        QVector<SettingsChoice> out;
        if (!catalog_ || !files_)
            return out;
        for (const CatalogModel& m : catalog_->llmModels())
            if (files_->isInstalled(m))
                out.push_back({m.id, m.name});
        return out;
    }
    QCoro::Task<QVector<SettingsChoice>> storedTemplates() override
    {
        QVector<SettingsChoice> out;
        if (!summaries_)
            co_return out;
        // One list is read and the watch is dropped, so templates added later show up only when
        // this is called again.
        auto reading = firstOf(summaries_->watchTemplates());
        const std::vector<SummaryTemplateRow> rows = co_await reading;
        for (const SummaryTemplateRow& r : rows)
            out.push_back({r.id(), r.title()});
        co_return out;
    }
    void setThemeMode(const QString& appearance) override
    {
        // Dark and system are passed through; other text, including an empty or unknown value,
        // falls back to light.
        if (appearance == ServiceLocator::kDark || appearance == ServiceLocator::kSystem)
            locator_.setThemeMode(appearance);
        else
            locator_.setThemeMode(ServiceLocator::kLight);
    }
    QCoro::Task<void> applyHotkey(QString optionId) override
    {
        if (!controller_)
            co_return;
        // The local copy keeps the controller alive while the task is suspended, even if this
        // object is destroyed meanwhile. The methods below that copy a member into a local before
        // awaiting do it for the same reason.
        auto controller = controller_;
        auto applying = controller->applyHotkey(HotkeyOption::byId(optionId));
        co_await applying;
    }
    void refreshCapture() override
    {
        // The caller does not wait for the permission check, which runs on as a detached task.
        if (controller_)
            detach(controller_->refreshPermissions());
    }
    QCoro::Task<void> graphSettingsChanged() override
    {
        // Entities switched on try the failed documents again; the pass reads
        // the setting afresh.
        if (auto graph = locator_.services().find<GraphService>()) {
            auto changing = graph->onSettingsChanged();
            co_await changing;
        } else if (auto rebuild = locator_.ports().graph) {
            // Without the graph service the rebuild is only scheduled through the port, so this
            // task ends before the rebuild has to be done.
            rebuild->scheduleRebuild();
        }
    }
    QCoro::Task<void> meetingMemoryChanged() override
    {
        // The sync reads the stored switch: on, the ended meetings go in; off,
        // every meeting document leaves the knowledge base.
        auto memory = locator_.services().get<MeetingMemory>();
        auto syncing = memory->scheduleSync();
        co_await syncing;
    }
    QCoro::Task<void> newChat() override
    {
        // The open chat lets go of its conversation before the old model goes.
        auto chat = locator_.services().get<ChatController>();
        auto clearing = chat->newChat();
        co_await clearing;
    }
    QCoro::Task<void> unloadModel() override
    {
        if (!llm_)
            co_return;
        auto llm = llm_;
        auto unloading = llm->unload();
        co_await unloading;
    }
    QCoro::Task<void> startModel() override
    {
        if (!startup_)
            co_return;
        auto startup = startup_;
        auto starting = startup->start();
        co_await starting;
        // start() can finish normally and still leave the controller in its error stage. That
        // stage is turned into an exception here, so that a caller awaiting the task does not take
        // a failed start for a good one.
        if (startup->stage() == InitStage::error)
            throw AppException(startup->errorTextOrEmpty());
    }
    QCoro::Task<void> clearModelCache() override
    {
        // The orv:: prefix is needed: the method's own name hides the free function of the same
        // name.
        auto clearing = orv::clearModelCache(locator_.paths());
        co_await clearing;
    }

    bool packHasRecognizer() const override
    {
        // The search goes through safely so that an unreadable pack counts as no match rather than
        // ending the search with an exception.
        return packs_ && packs_->findRoot([](const EnginePackRoot& r) { return safely(r, &EnginePackRoot::hasRecognizer); });
    }
    bool packHasDiarizer() const override
    {
        return packs_ && packs_->findRoot([](const EnginePackRoot& r) { return safely(r, &EnginePackRoot::hasDiarizer); });
    }
    // Both are needed: a model server that was named when this object was built, and a downloader
    // in this build.
    bool canDownloadPack() const override { return modelServer_ && downloader_; }
    QCoro::Task<void> downloadPack(Progress progress, std::shared_ptr<JobToken> cancel) override
    {
        // Only the downloader is checked here. Whether a model server is named is answered by
        // canDownloadPack.
        if (!downloader_)
            throw AppException(QStringLiteral("이 빌드에서는 음성 엔진을 받을 수 없습니다. 파일로 설치하세요."));
        auto downloader = downloader_;
        auto downloading = downloader->download(downloadProgressOf(progress), cancel);
        co_await downloading;
    }
    QCoro::Task<void> installPackFromFile(QString file, Progress progress) override
    {
        if (!installer_)
            throw AppException(QStringLiteral("이 빌드에는 음성 엔진 설치가 없습니다"));
        // A file that is no pack at all is told so in few words, before any
        // copy. Only a regular file is read here: a pipe or device is left to
        // the installer, which refuses it without opening it.
        QFuture<bool> probing = QtConcurrent::run([file] {
            // Runs on a pool thread, because reading the file could block the interface; the path
            // is captured by value for that. A folder, for example, fails isFile, so the probe
            // gives false and the installer decides. A regular file with a layout problem gives
            // true and is refused below.
            return QFileInfo(file).isFile() && engine_pack::layoutProblem(file).has_value();
        });
        const bool notAPack = co_await probing;
        if (notAPack)
            throw PackInstallException(QStringLiteral("음성 엔진 팩이 아닙니다"));
        // The installer takes the screens' progress callback directly, while the downloaders need
        // it wrapped by downloadProgressOf.
        auto installer = installer_;
        auto installing = installer->installFromFile(file, progress);
        co_await installing;
    }
    QCoro::Task<QStringList> pickFiles() override
    {
        // A picker given at construction replaces the standard file dialog.
        auto picking = picker_ ? picker_() : pickFilesAndFolders(PickPurpose::packFile);
        QStringList paths = co_await picking;
        co_return paths;
    }
    std::optional<WhisperModelInfo> whisperModel() const override
    {
        if (!catalog_ || !files_)
            return std::nullopt;
        // nullopt means there is no model to offer at all. A model that is known but not yet
        // downloaded is returned with its installed flag false.
        const auto m = catalog_->asrModel();
        if (!m)
            return std::nullopt;
        return WhisperModelInfo{m->name, m->sizeBytes, files_->isInstalled(*m)};
    }
    QCoro::Task<void> downloadWhisper(Progress progress, std::shared_ptr<JobToken> cancel) override
    {
        // The model is held in the coroutine's frame, so it stays valid for ensureModel during the
        // whole download. A missing catalog, model or provisioner all give the same message.
        const auto model = catalog_ ? catalog_->asrModel() : std::nullopt;
        if (!model || !speech_)
            throw AppException(QStringLiteral("이 빌드에는 음성 인식 모델이 없습니다"));
        auto speech = speech_;
        auto ensuring = speech->ensureModel(*model, downloadProgressOf(progress), cancel);
        co_await ensuring;
    }
    QCoro::Task<void> refreshLiveHotwords() override
    {
        // The refresher may be an empty function, and calling that would throw, so it is checked
        // first.
        if (!refresh_)
            co_return;
        auto refreshing = refresh_();
        co_await refreshing;
    }

private:
    // A pack file that cannot be read holds nothing.
    static bool safely(const EnginePackRoot& root, bool (EnginePackRoot::*test)() const)
    {
        // The test is passed as a member pointer so that both pack queries share this handling.
        // Only AppException is turned into false; other exceptions still reach the caller.
        try {
            return (root.*test)();
        } catch (const AppException&) {
            return false;
        }
    }

    // Kept as a reference and used long after construction, so the locator must outlive this
    // object.
    ServiceLocator& locator_;
    std::function<QCoro::Task<void>()> refresh_;
    FilePicker picker_;
    std::shared_ptr<ModelCatalog> catalog_;
    std::shared_ptr<ModelFiles> files_;
    std::shared_ptr<SummaryRepository> summaries_;
    std::shared_ptr<MeetingController> controller_;
    std::shared_ptr<LlmService> llm_;
    std::shared_ptr<StartupController> startup_;
    std::shared_ptr<EnginePackStore> packs_;
    std::shared_ptr<EnginePackDownloader> downloader_;
    std::shared_ptr<EnginePackInstaller> installer_;
    std::shared_ptr<SpeechModelProvisioner> speech_;
    bool modelServer_ = false;
};

// The clipboard belongs to the GUI application. With no application object, or one without a GUI,
// the cast gives null and the text is dropped.
void copyToClipboard(const QString& text)
{
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        app->clipboard()->setText(text);
}

// Answers the support screen's questions about the installation and runs its few actions. Nothing
// here throws for a missing service: counts become 0, states become false or unloaded, and
// removing the helper does nothing.
class LocatorSupportServices : public SupportServices {
public:
    explicit LocatorSupportServices(ServiceLocator& locator) : locator_(locator)
    {
        auto& s = locator.services();
        controller_ = s.find<MeetingController>();
        llm_ = s.find<LlmService>();
        packs_ = s.find<EnginePackStore>();
        meetings_ = s.find<MeetingRepository>();
        supervisor_ = s.find<HelperSupervisor>();
    }

    QString dataDir() const override { return locator_.paths().supportDir(); }
    QString logsDir() const override { return locator_.paths().logsDir(); }
    bool hasBackend() const override { return locator_.hasBackend(); }
    QCoro::Task<bool> updaterAvailable() override
    {
        auto asking = isUpdaterAvailable();
        const bool available = co_await asking;
        co_return available;
    }
    // The check runs detached, so the button returns at once and no result comes back to the
    // screen.
    void checkForUpdate() override { detach(askCheck()); }
    void openPath(const QString& path) override { orv::openPath(path); }
    void copyText(const QString& text) override { copyToClipboard(text); }
    QCoro::Task<std::optional<QString>> modelId() override
    {
        // The id is the one stored in the settings, which says nothing about whether that model is
        // loaded; llmStatusName answers that.
        SettingsStore& store = locator_.settings();
        auto loading = store.load();
        const AppSettings settings = co_await loading;
        co_return settings.modelId();
    }
    QString llmStatusName() const override
    {
        // A build without the language model service reads the same as one whose model is
        // unloaded.
        return llm_ ? orv::llmStatusName(llm_->status()) : orv::llmStatusName(LlmStatus::unloaded);
    }
    bool packInstalled() const override
    {
        return packs_ && packs_->findRoot([](const EnginePackRoot& r) {
            // An exception from one pack is caught inside the test, so it counts as having no
            // recognizer and does not break off the search.
            try {
                return r.hasRecognizer();
            } catch (const AppException&) {
                return false;
            }
        });
    }
    bool refinerAvailable() const override
    {
        auto refiner = locator_.ports().refiner;
        // Having a refiner is not enough; its engine must be available too.
        return refiner && refiner->engineAvailable();
    }
    QCoro::Task<int> noteCount() override
    {
        if (!meetings_)
            co_return 0;
        // The count is the size of the first list the watch delivers, so it is a snapshot and does
        // not follow later changes.
        auto reading = firstOf(meetings_->watchActiveOwnMeetings());
        const std::vector<MeetingRow> rows = co_await reading;
        co_return int(rows.size());
    }
    QString systemVersion() const override { return QSysInfo::prettyProductName(); }
    bool meetingRecordingOrPaused() const override
    {
        // A paused meeting counts as still running, since it has not ended. Without a controller
        // there is no meeting and the answer is false.
        return controller_
               && (controller_->phase() == MeetingPhase::recording || controller_->phase() == MeetingPhase::paused);
    }
    QCoro::Task<void> removeHelper() override
    {
        if (!supervisor_)
            co_return;
        auto supervisor = supervisor_;
        auto removing = supervisor->removeHelper();
        co_await removing;
    }
    // The exit hook holds the quit back until the services are shut down.
    void quit() override { QCoreApplication::quit(); }

private:
    static QCoro::Task<void> askCheck()
    {
        // The channel is a local of the coroutine, so it lives until the host has answered.
        const MethodChannel channel(QStringLiteral("orvane/updater"), ChannelSide::App, nullptr);
        // The task is detached and nobody awaits it, so every exception has to end here.
        try {
            co_await channel.invokeMethod(QStringLiteral("check"));
        } catch (...) {
            // The host shows its own dialogs; a failed check is not reported.
        }
    }

    ServiceLocator& locator_;
    std::shared_ptr<MeetingController> controller_;
    std::shared_ptr<LlmService> llm_;
    std::shared_ptr<EnginePackStore> packs_;
    std::shared_ptr<MeetingRepository> meetings_;
    std::shared_ptr<HelperSupervisor> supervisor_;
};

}  // namespace

// Callers get the interface only, as the class behind it is local to this file. An empty picker
// means the standard file dialog.
std::unique_ptr<SettingsServices> settingsServicesOf(ServiceLocator& locator, FilePicker picker)
{
    return std::make_unique<LocatorSettingsServices>(locator, std::move(picker));
}

// The initialiser list makes both adapters before the body runs, because the view models below
// take references and pointers to them.
SettingsFamily::SettingsFamily(ServiceLocator& locator)
    : settingsServices_(settingsServicesOf(locator)),
      supportServices_(std::make_unique<LocatorSupportServices>(locator))
{
    auto& s = locator.services();
    SettingsScreens::Models models;
    models.settings = new SettingsViewModel(locator.settings(), *settingsServices_);
    // The glossary callback captures this bare pointer to the adapter, so it must not be called
    // after the adapter is gone.
    SettingsServices* services = settingsServices_.get();
    if (auto glossary = s.find<GlossaryStore>()) {
        // The member keeps the glossary store alive for the view model, which takes it by
        // reference.
        glossary_ = glossary;
        models.glossary = new GlossaryViewModel(*glossary, glossary->watchTerms(), [services] {
            return services->refreshLiveHotwords();
        });
    }
    models.support = new SupportViewModel(*supportServices_);
    models.contacts = new ShareContactsViewModel(locator.shareContacts());
    // Stays null when there is no repository; the storage card is still made and gets the null
    // watch together with the recordings folder.
    std::shared_ptr<SqlWatch<std::vector<MeetingRow>>> meetings;
    if (auto repository = s.find<MeetingRepository>())
        meetings = repository->watchActiveOwnMeetings();
    models.storage = new StorageCardModel(meetings, locator.paths().recordingsDir());
    if (auto live = s.find<LiveModelFetcher>()) {
        // The view model takes a bare pointer, so the source is owned here as a member. Without a
        // fetcher both are left out, and models.liveModel stays as it was.
        liveSource_ = std::make_unique<FetcherLiveModelSource>(live, s.find<ModelCatalog>());
        models.liveModel = new LiveModelViewModel(liveSource_.get());
    }
    // The screens come last, once the models are filled in. They also get the password generator
    // and the clipboard copy as plain functions.
    screens_ = std::make_unique<SettingsScreens>(models, generateSharePassword, copyToClipboard);
}

// Defined here because deleting what the unique_ptr members hold needs the complete types, which
// this file includes.
SettingsFamily::~SettingsFamily() = default;

}  // namespace orv
