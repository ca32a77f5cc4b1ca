/*
 * Builds the services in one fixed order, starts their later work and shuts them down. The
 * constructor walks constructionOrder() and runs the step registered in the ServiceCatalog for
 * each name; hooks between the steps connect the ports that are filled by then. startAttaches()
 * and start() are separate phases after construction. dispose() runs the preparations, cancels
 * listeners and then runs the shutdown plan, and disposeOnce() lets several callers share one such
 * run.
 */
#include "app/startup/service_locator.h"

#include "app/core/file_logger.h"
#include "app/core/error_text.h"
#include "app/database/app_database.h"
#include "app/database/settings_store.h"
#include "app/export/note_export_services.h"
#include "app/export/share_contacts_store.h"
#include "app/llm/llm_service.h"
#include "app/llm/llm_worker_host.h"
#include "app/meeting/meeting_controller.h"

#include <QDebug>

namespace orv {

namespace {

// Wraps an immediate cancel as a task, the form a plan step returns. The pointer is not owned, so
// the subscription must outlive the step.
QCoro::Task<void> cancelSubscription(Subscription* subscription)
{
    subscription->cancel();
    co_return;
}

// Taking the shared pointer by value keeps the database alive in the coroutine frame until it is
// closed.
QCoro::Task<void> closeDatabase(std::shared_ptr<AppDatabase> db)
{
    db->close();
    co_return;
}

}  // namespace

std::optional<CloudConfig> CloudConfig::fromTexts(QString backendUrl, QString publicKey, QString apiBase,
                                                   QString webBase)
{
    // All four texts or nothing: with three filled and apiBase empty the result is nullopt, and a
    // locator without a cloud configuration skips the backend services.
    if (backendUrl.isEmpty() || publicKey.isEmpty() || apiBase.isEmpty() || webBase.isEmpty())
        return std::nullopt;
    return CloudConfig{std::move(backendUrl), std::move(publicKey), std::move(apiBase), std::move(webBase)};
}

const std::vector<ConstructionEntry>& constructionOrder()
{
    using K = ConstructionEntry::Kind;
    // Built once on first use and never changed, so the returned reference stays valid. The order
    // is a contract: a step runs before the entries below it, and cannot count on what they build.
    static const std::vector<ConstructionEntry> order = [] {
        std::vector<ConstructionEntry> o;
        auto svc = [&o](const char* n) { o.push_back({QString::fromLatin1(n), K::Service}); };
        auto backend = [&o](const char* n) { o.push_back({QString::fromLatin1(n), K::BackendService}); };
        auto hook = [&o](const char* n) { o.push_back({QString::fromLatin1(n), K::Hook}); };
        for (const char* n : {"SettingsStore", "ModelCatalog", "ModelFiles", "FileDownloader", "LlmService", "ChatStore",
                              "DocumentStore", "MeetingRepository", "SummaryRepository", "GlossaryStore",
                              "KnowledgeStore", "TranscriptionGate"})
            svc(n);
        // These entries are skipped as a group when there is no cloud configuration, so a step
        // outside the group has to cope with their absence.
        for (const char* n : {"BackendSession", "AccountService", "WebLoginService", "CurrentWorkspaceId",
                              "SyncRpcClient", "SyncService"})
            backend(n);
        for (const char* n : {"ContextMemo", "StartupController", "HelperLaunchAgent", "EmbeddingModelProvisioner",
                              "HelperInstaller", "HelperSupervisor", "DocumentManager", "MeetingMemory", "GraphRAG",
                              "RagOrchestrator", "KnowledgeSearchService", "ChatController"})
            svc(n);
        // Hooks read ports_ at the moment they run. Each must stay below the steps that fill its
        // ports; placed earlier, it would find them null and quietly connect nothing.
        hook("hook:helperReady");
        for (const char* n : {"EnginePackStore", "EnginePackDownloader", "MeetingRecorder", "EngineAsr",
                              "TranscriptRefiner", "SpeechModelProvisioner", "MeetingController", "NotesLlm",
                              "MapReduce", "BriefWriter", "TranscriptCorrector", "MaterialTermExtractor",
                              "ActionItems", "KeywordExtractor", "WrapUp", "TemplateSummary", "LiveBrief", "Notes",
                              "AudioImporter"})
            svc(n);
        hook("hook:meetingEvents");
        hook("hook:backgroundWork");
        hook("hook:housekeeping");
        for (const char* n : {"GraphJson", "GraphLayout", "ClusterNamer", "EntityExtractor", "GraphService",
                              "LabelWikiService"})
            svc(n);
        hook("hook:graphRebuild");
        hook("hook:memoryAttach");
        return o;
    }();
    return order;
}

QStringList constructionOrderNames(bool withBackend)
{
    // Lists the entries that are planned, not those that ran: a service without a registered step
    // is named here but gets no line in trace_.
    QStringList names;
    for (const auto& e : constructionOrder())
        if (withBackend || e.kind != ConstructionEntry::Kind::BackendService)
            names << e.name;
    return names;
}

void ServiceCatalog::add(const QString& entry, Build build)
{
    bool known = false;
    for (const auto& e : constructionOrder())
        known = known || e.name == entry;
    // A misspelt name is refused at registration; otherwise its step would simply never run, as
    // runEntry looks steps up by the listed names.
    if (!known)
        throw std::invalid_argument("no construction entry named " + entry.toStdString());
    // emplace does not overwrite, so the first step stays registered and the second one is
    // reported.
    if (!steps_.emplace(entry, std::move(build)).second)
        throw std::invalid_argument("a second construction step for " + entry.toStdString());
}

const ServiceCatalog::Build* ServiceCatalog::find(const QString& entry) const
{
    auto it = steps_.find(entry);
    return it == steps_.end() ? nullptr : &it->second;
}

ServiceCatalog& ServiceCatalog::global()
{
    // A function-local static is created on first use, so modules can register during static
    // initialisation whatever order their source files are initialised in.
    static ServiceCatalog catalog;
    return catalog;
}

ServiceLocator::ServiceLocator(Deps deps, QObject* parent)
    : QObject(parent),
      paths_(std::move(deps.paths)),
      database_(std::move(deps.database)),
      cloud_(std::move(deps.cloud)),
      given_(std::move(deps.given)),
      clock_(deps.clock ? deps.clock : &systemClock()),
      console_(std::move(deps.console)),
      catalog_(deps.catalog ? deps.catalog : &ServiceCatalog::global())
{
    // The fallback is set before the entries run, because the settings store is given console_
    // when it is built.
    if (!console_)
        console_ = [](const QString& line) { qDebug().noquote() << line; };
    // Checked before the loop, whose first entry dereferences the database.
    if (!database_)
        throw std::invalid_argument("ServiceLocator needs a database");
    // An exception from a step leaves the constructor, so no half-built locator reaches the
    // caller.
    for (const auto& entry : constructionOrder())
        runEntry(entry);
}

ServiceLocator::~ServiceLocator() = default;

ShareContactsStore& ServiceLocator::shareContacts()
{
    // Created on first request instead of in the construction order, and then kept for the
    // locator's lifetime.
    if (!shareContacts_)
        shareContacts_ = std::make_unique<ShareContactsStore>(*database_);
    return *shareContacts_;
}

void ServiceLocator::log(const QString& line) const
{
    if (console_)
        console_(line);
}

LogFn ServiceLocator::meetingLogger() const
{
    return FileLogger::meetingLog(paths_).asLogFn();
}

void ServiceLocator::runEntry(const ConstructionEntry& entry)
{
    if (entry.kind == ConstructionEntry::Kind::BackendService && !cloud_)
        return;
    const ServiceCatalog::Build* build = catalog_->find(entry.name);
    // The settings store is built here from the database and the console; a catalog step under
    // this name is not run.
    if (entry.name == QLatin1String("SettingsStore")) {
        settings_ = std::make_unique<SettingsStore>(*database_, console_);
        trace_ << entry.name;
        return;
    }
    if (entry.kind == ConstructionEntry::Kind::Hook) {
        // The built-in part comes first, so a module's own hook step finds those connections made.
        // Hooks are traced even when neither part does anything.
        builtInHook(entry.name);
        if (build)
            (*build)(*this);
        trace_ << entry.name;
        return;
    }
    // A service without a registered step is passed over and left out of trace_. When a step lacks
    // a service, its name is put in front: a message "X" from the step WrapUp becomes "WrapUp: X".
    if (build) {
        try {
            (*build)(*this);
        } catch (const MissingServiceError& e) {
            // Start-up stops here, saying which step needed what.
            throw MissingServiceError(entry.name + QStringLiteral(": ") + e.message());
        }
        trace_ << entry.name;
    }
}

void ServiceLocator::builtInHook(const QString& name)
{
    if (name == QLatin1String("hook:helperReady")) {
        if (ports_.helper)
            helperListener_ = ports_.helper->onChanged([this] { onHelperChanged(); });
    } else if (name == QLatin1String("hook:meetingEvents")) {
        if (ports_.meetingController) {
            // From the press to the stop, the model's work gives the cores to
            // the capture and the live recognition (a wrap-up still running
            // from the last meeting included).
            if (const auto controller = services_.find<MeetingController>()) {
                // The language model service and its host are looked up at each change, not
                // captured, so a host that appears later gets the state at the next change.
                auto follow = [this] {
                    if (const auto llm = services_.find<LlmService>(); llm && llm->host())
                        llm->host()->setBackground(ports_.meetingController && ports_.meetingController->isActive());
                };
                connect(controller.get(), &MeetingController::changed, this, follow);
                // Applies the current state at once, as the connection reports later changes only.
                follow();
            }
            // Stored segments feed the live brief. At the end of a meeting the brief is stopped
            // before the after-meeting work begins. Other kinds of event are ignored.
            meetingEvents_ = ports_.meetingController->onEvent([this](const MeetingEvent& event) {
                if (const auto* stored = std::get_if<SegmentStored>(&event)) {
                    if (ports_.liveBrief)
                        ports_.liveBrief->onTranscriptChanged(stored->meetingId);
                } else if (const auto* ended = std::get_if<MeetingEnded>(&event)) {
                    if (ports_.liveBrief)
                        ports_.liveBrief->stop(ended->meetingId);
                    afterMeetingEnded(ended->meetingId);
                }
            });
        }
    } else if (name == QLatin1String("hook:backgroundWork")) {
        // Each of the three is optional and leads to the same update, so the background state is
        // worked out in one place whichever of them changed.
        if (ports_.refiner)
            backgroundListeners_.push_back(ports_.refiner->onChanged([this] { updateBackgroundWork(); }));
        if (ports_.fileTranscriber)
            backgroundListeners_.push_back(ports_.fileTranscriber->onChanged([this] { updateBackgroundWork(); }));
        if (ports_.wrapUp)
            backgroundListeners_.push_back(ports_.wrapUp->onChanged([this] { updateBackgroundWork(); }));
    } else if (name == QLatin1String("hook:housekeeping")) {
        startHousekeeping();
    } else if (name == QLatin1String("hook:graphRebuild")) {
        if (ports_.documents && ports_.graph) {
            // The rebuild waits for an idle manager: while several documents are being processed
            // their changes are passed over, and a change that finds it idle schedules the
            // rebuild. The graph port is tested again because it is read at the time of the
            // change.
            graphRebuildListener_ = ports_.documents->onChanged([this] {
                if (ports_.documents->isIdle() && ports_.graph)
                    ports_.graph->scheduleRebuild();
            });
        }
    }
    // hook:memoryAttach has no built-in part: MeetingMemory's module attaches it.
}

const QStringList& ServiceLocator::attachOrder()
{
    static const QStringList order = {QStringLiteral("MeetingController"), QStringLiteral("WrapUp"),
                                      QStringLiteral("TemplateSummary"),   QStringLiteral("SyncService"),
                                      QStringLiteral("LabelWikiService"),  QStringLiteral("GraphService")};
    return order;
}

void ServiceLocator::addAttach(const QString& service, std::function<QCoro::Task<void>()> attach)
{
    // Only listed names are accepted, since startAttaches() would never reach another one.
    if (!attachOrder().contains(service))
        throw std::invalid_argument("no attach step for " + service.toStdString());
    // A later registration replaces the earlier one, unlike ServiceCatalog::add, which refuses a
    // second.
    attaches_[service] = std::move(attach);
}

namespace {

// The function is held by value in this frame for the whole await. If it is a coroutine lambda,
// its captures live in the function object and would dangle if that were destroyed first.
QCoro::Task<void> runAttach(QString name, std::function<QCoro::Task<void>()> attach, LogFn log)
{
    // The call itself is inside the try as well, so a throw before the first suspension is also
    // logged. One failed attach does not keep the others from starting.
    try {
        auto task = attach();
        co_await task;
    } catch (...) {
        if (log)
            log(name == QLatin1String("MeetingController")
                    ? QStringLiteral("[main] meeting attach failed: ") + errorTextOf(std::current_exception())
                    : QStringLiteral("[main] ") + name + QStringLiteral(" attach failed: ")
                          + errorTextOf(std::current_exception()));
    }
}

}  // namespace

void ServiceLocator::startAttaches()
{
    // The order governs starting, not finishing. Each attach runs until its first suspension and
    // then the next begins, so WrapUp may start while MeetingController is still attaching.
    for (const QString& name : attachOrder()) {
        auto it = attaches_.find(name);
        if (it == attaches_.end())
            continue;
        // Sync is left out without a cloud configuration, even if an attach was registered for it.
        if (name == QLatin1String("SyncService") && !cloud_)
            continue;
        // Records that the attach was started; a failure later does not remove the name.
        attachTrace_ << name;
        runAttach(name, it->second, console_);
    }
}

void ServiceLocator::setThemeMode(const QString& mode)
{
    // Any value other than dark or system counts as light. The comparison below uses this result,
    // so an unknown mode while light is active emits no signal.
    const QString m = (mode == kDark || mode == kSystem) ? mode : kLight;
    if (m == themeMode_)
        return;
    themeMode_ = m;
    Q_EMIT themeModeChanged();
}

void ServiceLocator::start()
{
    // Runs once, and not after disposal has begun; a second call would resume the documents again
    // and register another listener.
    if (started_ || isDisposing())
        return;
    started_ = true;
    resumePending();
    if (ports_.startup) {
        // Listening comes before the direct check, and both are needed: the model may have become
        // ready before this point or may do so later.
        modelReadyListener_ = ports_.startup->onChanged([this] { onModelStageChanged(); });
        onModelStageChanged();
    }
}

void ServiceLocator::onModelStageChanged()
{
    if (isDisposing() || !ports_.startup || !ports_.helper)
        return;
    // Stage changes can repeat, so the helper is started only from idle. A helper that is already
    // starting, ready or in some other phase is left alone.
    if (ports_.startup->stage() == QLatin1String("ready") && ports_.helper->phase() == QLatin1String("idle"))
        ports_.helper->start();
}

void ServiceLocator::onHelperChanged()
{
    if (!ports_.helper)
        return;
    const bool ready = ports_.helper->phase() == QLatin1String("ready");
    // Acts on the step into ready, not on the state. For the phases ready, ready, idle, ready the
    // documents are resumed twice: at the first and at the last.
    if (ready && !helperWasReady_)
        resumePending();
    helperWasReady_ = ready;
}

QCoro::Task<void> ServiceLocator::resumePending()
{
    auto documents = ports_.documents;
    if (!documents)
        co_return;
    // Callers drop the returned task, so a failure has to be logged here to be seen.
    try {
        auto task = documents->resumePending();
        co_await task;
    } catch (const std::exception& e) {
        const QString text = dynamic_cast<const AppException*>(&e) ? static_cast<const AppException&>(e).toString()
                                                                 : QString::fromUtf8(e.what());
        console_(QStringLiteral("[ServiceLocator] resumePending failed: ") + text);
    }
}

const QStringList& ServiceLocator::disposePreparationOrder()
{
    static const QStringList order = {QStringLiteral("sync"), QStringLiteral("account")};
    return order;
}

void ServiceLocator::addDisposePreparation(const QString& name, std::function<void()> prepare)
{
    if (!disposePreparationOrder().contains(name))
        throw std::invalid_argument("no dispose preparation named " + name.toStdString());
    // A name can hold several callbacks, which run in the order they were added.
    preparations_[name].push_back(std::move(prepare));
}

DisposePlan ServiceLocator::shutdownPlan()
{
    // The built-in steps join the plan on a copy, so dispose can run again.
    DisposePlan plan = disposePlan_;
    // Cancelled as a plan step and not with the other listeners in dispose(), so meeting events
    // are still handled while the preparations run. The step refers to this locator, which must
    // outlive the plan.
    plan.add(QStringLiteral("events"), QStringLiteral("MeetingController events cancelled"),
             [this] { return cancelSubscription(&meetingEvents_); });
    auto db = database_;
    plan.add(QStringLiteral("db.close"), QStringLiteral("AppDatabase.close"), [db] { return closeDatabase(db); });
    return plan;
}

QCoro::Task<void> ServiceLocator::dispose()
{
    for (const QString& name : disposePreparationOrder()) {
        auto it = preparations_.find(name);
        if (it == preparations_.end())
            continue;
        for (auto& prepare : it->second) {
            // Each callback has its own guard, so one that throws does not stop the remaining
            // preparations or the shutdown.
            try {
                prepare();
            } catch (const std::exception& e) {
                log(QStringLiteral("[ServiceLocator] dispose preparation failed: ") + QString::fromUtf8(e.what()));
            }
        }
    }
    // Cancelled before the plan runs, so that changes during shutdown cannot start the helper,
    // resume documents or schedule a graph rebuild.
    modelReadyListener_.cancel();
    helperListener_.cancel();
    graphRebuildListener_.cancel();
    if (ports_.liveBrief) {
        try {
            ports_.liveBrief->dispose();
        } catch (const std::exception& e) {
            log(QStringLiteral("[ServiceLocator] live brief dispose failed: ") + QString::fromUtf8(e.what()));
        }
    }
    DisposePlan plan = shutdownPlan();
    // Each step reported by the plan is added to disposeTrace_. The callback uses this, so the
    // locator has to live until the run is finished.
    auto run = plan.run(*clock_, console_, [this](const QString& step) { disposeTrace_ << step; });
    co_await run;
}

QCoro::Task<void> ServiceLocator::runDispose()
{
    // Copies of the promise share one result: resolving this copy wakes those who wait on the
    // copies taken in disposeOnce().
    Promise<void> done = *disposeRun_;
    auto run = dispose();
    co_await run;
    done.resolve();
}

QCoro::Task<void> ServiceLocator::disposeOnce()
{
    if (!disposeRun_) {
        // The promise must exist before runDispose() is called, as that coroutine starts at once
        // and reads it on its first line.
        disposeRun_.emplace();
        runDispose();
    }
    // Every caller waits here, the first included. Two calls during shutdown lead to one
    // dispose(), and both return after it has finished.
    Promise<void> done = *disposeRun_;
    co_await done;
}

}  // namespace orv
