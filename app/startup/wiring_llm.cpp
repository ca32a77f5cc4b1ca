/*
 * Registers the steps that fetch, check and start the models: the catalog, model files and
 * downloader at the base, then the language model service, its start-up controller, and the
 * provisioning of engine packs and speech models. Several steps first look for an object given
 * from outside and build a default only when there is none. StartupStageAdapter shows the
 * controller to the start-up code as a stage text, a start task and change subscriptions.
 */
#include "app/startup/service_locator.h"
#include "app/startup/wiring.h"
#include "app/startup/wiring_adapters.h"
#include "app/database/settings_store.h"
#include "app/llm/llm_service.h"
#include "app/llm/llm_worker_host.h"
#include "app/llm/provisioning/engine_pack_downloader.h"
#include "app/llm/provisioning/engine_pack_installer.h"
#include "app/llm/provisioning/engine_pack_verifier.h"
#include "app/llm/provisioning/file_downloader.h"
#include "app/speech/engine/engine_pack_warmup.h"
#include "app/llm/provisioning/model_server_client.h"
#include "app/llm/provisioning/llm_service_engine.h"
#include "app/llm/provisioning/model_catalog.h"
#include "app/llm/provisioning/model_files.h"
#include "app/llm/provisioning/settings_model_choice.h"
#include "app/llm/provisioning/speech_model_provisioner.h"
#include "app/llm/provisioning/startup_controller.h"

namespace orv {

// Without a given client each call makes a new one, so two calls don't share any state kept in the
// client.
std::shared_ptr<ModelServerClient> modelServerOf(const ServiceLocator& locator)
{
    auto given = locator.given().find<ModelServerClient>();
    return given ? given : std::make_shared<ModelServerClient>();
}

// May create a client just for this question and drop it again afterwards.
bool modelServerNamed(const ServiceLocator& locator)
{
    return modelServerOf(locator)->isConfigured();
}

namespace {

// A grant for one download, from a client made for it.
QCoro::Task<DownloadGrant> requestPackGrant(std::shared_ptr<ModelServerClient> server)
{
    // The client came in by value, so this frame keeps it alive until the grant arrives. That
    // matters when it was made for this one call and has no other owner.
    auto requesting = server->requestGrant();
    DownloadGrant grant = co_await requesting;
    co_return grant;
}

}  // namespace

StartupStageAdapter::StartupStageAdapter(std::shared_ptr<StartupController> controller)
    : controller_(std::move(controller))
{
}

QString StartupStageAdapter::stage() const
{
    return toString(controller_->stage());
}

// Finishes only when the controller's own start has finished, unlike HelperPortAdapter::start(),
// which returns without waiting. The local copy keeps the controller alive meanwhile.
QCoro::Task<void> StartupStageAdapter::start()
{
    auto controller = controller_;
    auto run = controller->start();
    co_await run;
}

// There is no context object, so the listener runs directly in the emitting thread and stays until
// it is disconnected or the controller is destroyed.
Subscription StartupStageAdapter::onChanged(std::function<void()> listener)
{
    auto connection = QObject::connect(controller_.get(), &StartupController::changed, std::move(listener));
    return Subscription([connection] { QObject::disconnect(connection); });
}

void addLlmSteps(ServiceCatalog& catalog)
{
    // A test gives its own catalog, files or downloader in place of these.
    catalog.add(QStringLiteral("ModelCatalog"), [](ServiceLocator& l) {
        auto given = l.given().find<ModelCatalog>();
        l.services().put(given ? given : std::make_shared<ModelCatalog>(ModelCatalog::builtIn()));
    });
    catalog.add(QStringLiteral("ModelFiles"), [](ServiceLocator& l) {
        auto given = l.given().find<ModelFiles>();
        l.services().put(given ? given : std::make_shared<ModelFiles>(l.paths().supportDir()));
    });
    catalog.add(QStringLiteral("FileDownloader"), [](ServiceLocator& l) {
        // A given downloader is registered as it is; the limits below apply only to one made here.
        if (auto given = l.given().find<FileDownloader>()) {
            l.services().put(given);
            return;
        }
        // This single downloader serves the embedding model, engine packs and speech models, so a
        // change to these values affects them all: 3 retries, a base delay of one second and a
        // time limit of 30 seconds.
        FileDownloader::Options options;
        options.retryBaseDelay = std::chrono::milliseconds(1000);
        options.retries = 3;
        options.timeLimit = std::chrono::milliseconds(30000);
        l.services().put(std::make_shared<FileDownloader>(options));
    });
    catalog.add(QStringLiteral("LlmService"), [](ServiceLocator& l) {
        // The service owns its worker host; it starts the worker on first use.
        auto llm = std::make_shared<LlmService>(new LlmWorkerHost());
        // A worker that dies is brought back by the service itself (bounded).
        llm->setLog(l.console());
        l.services().put(llm);
        // Sharing ownership with the dispose plan keeps the service alive until its unload has
        // been called.
        l.disposePlan().add(QStringLiteral("unload"), QStringLiteral("LlmService.unload"), [llm] { return llm->unload(); });
    });
    catalog.add(QStringLiteral("StartupController"), [](ServiceLocator& l) {
        auto llm = l.services().get<LlmService>();
        auto models = l.services().get<ModelCatalog>();
        auto files = l.services().get<ModelFiles>();
        // Wraps the service by reference for the start-up controller. It is registered because the
        // controller's deps hold only a plain pointer to it.
        auto engine = std::make_shared<LlmServiceEngine>(*llm);
        l.services().put(engine);
        // The values are matched to the members by position, so their order must follow the
        // declaration of Deps.
        StartupController::Deps deps{l.paths(), settingsModelChoice(l.settings()), models.get(), files.get(),
                                     engine.get()};
        auto controller = std::make_shared<StartupController>(std::move(deps));
        l.services().put(controller);
        l.ports().startup = std::make_shared<StartupStageAdapter>(controller);
    });
    catalog.add(QStringLiteral("EnginePackDownloader"), [](ServiceLocator& l) {
        auto downloader = l.services().get<FileDownloader>();
        const auto given = l.given().find<ModelServerClient>();
        // Called for a grant when one is needed, not during construction. The captured client may
        // be null, and then each request gets a fresh client that lives only for that request.
        EnginePackDownloader::GrantSource grants = [given] {
            return requestPackGrant(given ? given : std::make_shared<ModelServerClient>());
        };
        // Downloader and installer get the same directory, so a downloaded pack and one picked by
        // the user end up in the same place.
        const QString speechDir = l.paths().speechModelsDir();
        l.services().put(std::make_shared<EnginePackDownloader>(std::move(grants), *downloader, speechDir));
        // A picked pack file is checked with the engine's own pack reader,
        // then started once in its recogniser before it replaces the old one.
        auto verifier = std::make_shared<EnginePackVerifier>(
            [](QString packFile) { return warmUpEnginePack(std::move(packFile)); });
        // The installer takes the verifier by reference, so the registry must keep it alive.
        l.services().put(verifier);
        l.services().put(std::make_shared<EnginePackInstaller>(speechDir, *verifier));
    });
    catalog.add(QStringLiteral("SpeechModelProvisioner"), [](ServiceLocator& l) {
        auto models = l.services().get<ModelCatalog>();
        auto files = l.services().get<ModelFiles>();
        auto downloader = l.services().get<FileDownloader>();
        // Takes references to the same catalog, files and downloader that the embedding model
        // provisioner uses, so all three must outlive it.
        l.services().put(std::make_shared<SpeechModelProvisioner>(*models, *files, *downloader));
    });
}

}  // namespace orv
