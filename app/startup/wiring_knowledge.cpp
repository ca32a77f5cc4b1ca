/*
 * Registers the steps for documents, meeting memory, search and the helper that serves the
 * knowledge engine, and gathers the step groups of the whole app. HelperSupervisor is the centre:
 * it is given the client, launch agent, installer and embedding model source, and its engine
 * serves the document services. Its phase tells them whether the engine can be used, and its
 * changed signal sets off re-indexing. Port adapters show the supervisor and the document manager
 * to the start-up code as plain text, flags and subscriptions.
 */
#include "app/startup/service_locator.h"
#include "app/startup/wiring.h"
#include "app/startup/wiring_adapters.h"
#include "app/knowledge/helper/helper_client.h"
#include "app/knowledge/helper/helper_installer.h"
#include "app/knowledge/helper/helper_launch_agent.h"
#include "app/knowledge/helper/helper_socket.h"
#include "app/knowledge/helper/helper_supervisor.h"
#include "app/knowledge/helper/index_rebuild.h"
#include "app/knowledge/helper/knowledge_engine.h"
#include "app/knowledge/documents/document_manager.h"
#include "app/knowledge/documents/document_store.h"
#include "app/knowledge/documents/document_text_extractor.h"
#include "app/knowledge/documents/knowledge_search_service.h"
#include "app/knowledge/knowledge_channel.h"
#include "app/knowledge/memory/meeting_memory.h"
#include "app/database/meeting_repository.h"
#include "app/database/app_database.h"
#include "app/database/settings_store.h"
#include "app/llm/provisioning/embedding_model_provisioner.h"
#include "app/llm/provisioning/file_downloader.h"
#include "app/llm/provisioning/model_catalog.h"
#include "app/llm/provisioning/model_files.h"
#include "app/llm/runtime_library_locator.h"

#include <QStandardPaths>

namespace orv {

HelperPortAdapter::HelperPortAdapter(std::shared_ptr<HelperSupervisor> supervisor)
    : supervisor_(std::move(supervisor))
{
}

// Translates the phase to fixed text for users of the port, who compare strings and not the enum.
// Renaming one of these strings breaks such comparisons without a compile error.
QString HelperPortAdapter::phase() const
{
    switch (supervisor_->phase()) {
    case KnowledgePhase::idle: return QStringLiteral("idle");
    case KnowledgePhase::preparingModel: return QStringLiteral("preparingModel");
    case KnowledgePhase::downloadingModel: return QStringLiteral("downloadingModel");
    case KnowledgePhase::installingHelper: return QStringLiteral("installingHelper");
    case KnowledgePhase::connecting: return QStringLiteral("connecting");
    case KnowledgePhase::loadingModel: return QStringLiteral("loadingModel");
    case KnowledgePhase::ready: return QStringLiteral("ready");
    case KnowledgePhase::error: return QStringLiteral("error");
    }
    // Reached only for a value outside the cases above. Leaving out a default case lets the
    // compiler warn when a new phase has no text.
    return QStringLiteral("error");
}

void HelperPortAdapter::start()
{
    // The bring-up reports through the supervisor's phase; it never throws.
    supervisor_->start();
}

// Connected without a context object, so the listener runs directly in the emitting thread and
// stays connected until the subscription's function disconnects it or the supervisor is destroyed.
// Whatever the listener captures must last that long.
Subscription HelperPortAdapter::onChanged(std::function<void()> listener)
{
    auto connection = QObject::connect(supervisor_.get(), &HelperSupervisor::changed, std::move(listener));
    return Subscription([connection] { QObject::disconnect(connection); });
}

// Makes sure the embedding model is present and returns its path, passing download progress on as
// two numbers, received and total. The caller may leave progress empty, so it is tested at each
// report.
QCoro::Task<QString> EmbeddingSourceAdapter::ensure(Progress progress)
{
    auto provisioner = provisioner_;
    auto ensuring = provisioner->ensure([progress](const DownloadProgress& p) {
        if (progress)
            progress(p.received, p.total);
    });
    QString path = co_await ensuring;
    co_return path;
}

namespace {

// Where systemd looks for the user's own units.
QString userUnitDir()
{
    // With the usual defaults on Linux this gives ~/.config/systemd/user; a set XDG_CONFIG_HOME
    // moves it.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/systemd/user");
}

// The language-model runtime for the helper's environment. A build without
// it still starts: the helper then goes without, and the model's own start-up
// reports the missing library.
QString runtimeLibraryOrEmpty()
{
    // The lookup reports a missing library by throwing. Letting that through would fail the launch
    // agent step, so it becomes an empty path.
    try {
        return locateLiteRtLmLibrary();
    } catch (const std::exception&) {
        return {};
    }
}

// DocumentManager as the start-up's documents port.
class DocumentsPortAdapter : public DocumentsPort {
public:
    explicit DocumentsPortAdapter(std::shared_ptr<DocumentManager> manager) : manager_(std::move(manager)) {}
    QCoro::Task<void> resumePending() override
    {
        auto manager = manager_;
        auto resuming = manager->resumePending();
        co_await resuming;
    }
    // Idle means that no document is pending, so it is also true before anything was ever
    // imported.
    bool isIdle() const override { return manager_->pendingCount() == 0; }
    Subscription onChanged(std::function<void()> listener) override
    {
        auto connection = QObject::connect(manager_.get(), &DocumentManager::changed, std::move(listener));
        return Subscription([connection] { QObject::disconnect(connection); });
    }

private:
    std::shared_ptr<DocumentManager> manager_;
};

// Takes the manager by value, so an import under way keeps it alive even if its other owners let
// go. Only the report's summary text is passed on.
QCoro::Task<QString> importSummary(std::shared_ptr<DocumentManager> manager, QStringList paths)
{
    auto importing = manager->importPaths(std::move(paths));
    const ImportReport report = co_await importing;
    co_return report.summary();
}

// Holds the supervisor weakly, so the services that keep this check don't prolong its life. It is
// true only in the ready phase: loadingModel gives false, and so does a supervisor that no longer
// exists.
std::function<bool()> readyOf(std::shared_ptr<HelperSupervisor> supervisor)
{
    return [weak = std::weak_ptr<HelperSupervisor>(supervisor)] {
        auto s = weak.lock();
        return s && s->phase() == KnowledgePhase::ready;
    };
}

}  // namespace

// Returns an empty function when no DocumentManager is registered. Callers must test it before
// use, because calling an empty std::function throws.
std::function<QCoro::Task<QString>(QStringList)> documentImportsOf(ServiceLocator& locator)
{
    auto manager = locator.services().find<DocumentManager>();
    if (!manager)
        return {};
    return [manager](QStringList paths) { return importSummary(manager, std::move(paths)); };
}

void addDocumentSteps(ServiceCatalog& catalog)
{
    catalog.add(QStringLiteral("DocumentStore"), [](ServiceLocator& l) {
        l.services().put(std::make_shared<DocumentStore>(l.database()));
    });
    catalog.add(QStringLiteral("DocumentManager"), [](ServiceLocator& l) {
        auto supervisor = l.services().get<HelperSupervisor>();
        auto store = l.services().get<DocumentStore>();
        // The channel is optional; without one the extractor is constructed with a null pointer.
        auto channel = l.given().find<KnowledgeChannel>();
        auto extractor = std::make_shared<DocumentTextExtractor>(channel.get());
        // The manager receives only a plain pointer to the extractor, so the registry has to hold
        // on to it.
        l.services().put(extractor);
        auto manager = std::make_shared<DocumentManager>(&supervisor->engine(), readyOf(supervisor),
                                                         extractor.get(), store.get(), l.console());
        l.services().put(manager);
        l.ports().documents = std::make_shared<DocumentsPortAdapter>(manager);
        l.disposePlan().add(QStringLiteral("documents"), QStringLiteral("DocumentManager.dispose"), [manager] { return manager->dispose(); });
    });
    catalog.add(QStringLiteral("MeetingMemory"), [](ServiceLocator& l) {
        auto supervisor = l.services().get<HelperSupervisor>();
        SettingsStore* settings = &l.settings();
        // The repository is shared, but the store, manager and engine are passed as plain pointers
        // that must outlive the memory. Settings come as a function, so they can be loaded at the
        // time of use.
        auto memory = std::make_shared<MeetingMemory>(
            l.database(), l.services().get<MeetingRepository>(), l.services().get<DocumentStore>().get(),
            l.services().get<DocumentManager>().get(), &supervisor->engine(), readyOf(supervisor),
            [settings] { return settings->load(); }, l.console());
        l.services().put(memory);
        l.disposePlan().add(QStringLiteral("memory"), QStringLiteral("MeetingMemory.dispose"), [memory] { return memory->dispose(); });
    });
    catalog.add(QStringLiteral("KnowledgeSearchService"), [](ServiceLocator& l) {
        auto supervisor = l.services().get<HelperSupervisor>();
        l.services().put(std::make_shared<KnowledgeSearchService>(
            &supervisor->engine(), l.services().get<DocumentStore>().get(),
            l.services().get<DocumentManager>().get()));
    });
    // Attaching is a step of its own, so it can run apart from the memory's construction. Without
    // a registered MeetingMemory it does nothing.
    catalog.add(QStringLiteral("hook:memoryAttach"), [](ServiceLocator& l) {
        if (auto memory = l.services().find<MeetingMemory>())
            memory->attach();
    });
}

void addKnowledgeSteps(ServiceCatalog& catalog)
{
    // Adding a step is not the same as running it: DocumentManager is added here, yet it looks up
    // the HelperSupervisor whose step is added further down. The supervisor must be available by
    // the time the document steps run.
    addDocumentSteps(catalog);
    catalog.add(QStringLiteral("HelperLaunchAgent"), [](ServiceLocator& l) {
        auto client = l.given().find<HelperClient>();
        HelperAgentPaths paths;
        // Must match the installer's target. HelperInstaller gets the same helperDir(), so for a
        // directory /x the agent expects the program at /x/bin/skylance_helper.
        paths.installedProgram = l.paths().helperDir() + QStringLiteral("/bin/skylance_helper");
        // The helper has to use the socket the client connects to. This makes the same choice as
        // the HelperSupervisor step: the given client's path, or else helperSocketPath(). Change
        // both together.
        paths.socketPath = client ? client->socketPath() : helperSocketPath();
        paths.helperDataDir = l.paths().helperDataDir();
        paths.logsDir = l.paths().logsDir();
        paths.unitDir = userUnitDir();
        paths.runtimeLibrary = runtimeLibraryOrEmpty();
        l.services().put(std::make_shared<HelperLaunchAgent>(HelperLaunchAgent::forApp(paths)));
    });
    catalog.add(QStringLiteral("EmbeddingModelProvisioner"), [](ServiceLocator& l) {
        auto models = l.services().get<ModelCatalog>();
        auto files = l.services().get<ModelFiles>();
        auto downloader = l.services().get<FileDownloader>();
        l.services().put(std::make_shared<EmbeddingModelProvisioner>(*models, *files, *downloader));
    });
    catalog.add(QStringLiteral("HelperInstaller"), [](ServiceLocator& l) {
        l.services().put(std::make_shared<HelperInstaller>(AppPaths::helperSourceDir(), l.paths().helperDir()));
    });
    catalog.add(QStringLiteral("HelperSupervisor"), [](ServiceLocator& l) {
        // Without a given client (a build that made none) the helper socket's.
        auto client = l.given().find<HelperClient>();
        if (!client)
            client = std::make_shared<HelperClient>(helperSocketPath());
        // The deps below carry plain pointers, so client and source are registered to keep them
        // alive as long as the supervisor needs them.
        l.services().put(client);
        auto agent = l.services().get<HelperLaunchAgent>();
        auto installer = l.services().get<HelperInstaller>();
        auto source = std::make_shared<EmbeddingSourceAdapter>(
            l.services().get<EmbeddingModelProvisioner>());
        l.services().put(source);
        HelperSupervisorDeps deps;
        deps.client = client.get();
        deps.agent = agent.get();
        deps.provisioner = source.get();
        deps.cacheDir = l.paths().embeddingModelDir();
        deps.installer = installer.get();
        deps.log = l.console();
        auto supervisor = std::make_shared<HelperSupervisor>(std::move(deps));
        l.services().put(supervisor);
        l.ports().helper = std::make_shared<HelperPortAdapter>(supervisor);
        // Each time the helper becomes ready, documents it lost (a damaged
        // index replaced, a new model) are indexed again from their text.
        auto rebuild = std::make_shared<IndexRebuild>(l.database(), supervisor->engine(), l.console());
        l.services().put(rebuild);
        // The rebuild is the context object, so the connection ends when it or the supervisor is
        // destroyed, and the plain pointers captured here are not used after that. The flag sits
        // behind a shared pointer because a lambda's captures are const by default.
        QObject::connect(supervisor.get(), &HelperSupervisor::changed, rebuild.get(),
                         [sup = supervisor.get(), r = rebuild.get(), wasReady = std::make_shared<bool>(false)] {
                             const bool ready = sup->phase() == KnowledgePhase::ready;
                             // Runs only on the change into ready. Going from loadingModel to
                             // ready runs it once, another signal while still ready does not, and
                             // ready, error, ready runs it again.
                             if (ready && !*wasReady)
                                 r->run();  // not awaited; it never fails
                             *wasReady = ready;
                         });
        // The closure co-owns the supervisor, so it can still be stopped at the end.
        l.disposePlan().add(QStringLiteral("knowledge"), QStringLiteral("HelperSupervisor.stop"), [supervisor] { return supervisor->stop(); });
    });
}

// Collects the step groups of the app; this only fills the catalog. A group left out here would
// leave the lookups of others without their services: chat, for instance, needs the LlmService and
// DocumentStore steps.
void addAppSteps(ServiceCatalog& catalog)
{
    addStorageSteps(catalog);
    addLlmSteps(catalog);
    addKnowledgeSteps(catalog);
    addMeetingSteps(catalog);
    addNotesSteps(catalog);
    addGraphSteps(catalog);
    addBackendSteps(catalog);
    addChatSteps(catalog);
}

}  // namespace orv
