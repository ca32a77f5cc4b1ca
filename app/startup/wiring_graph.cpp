/*
 * Registers the steps that build the knowledge graph, its retrieval for chat and the label wiki.
 * KnowledgeStore and the GraphDocuments view lie at the bottom, the layout, naming and extraction
 * helpers use them or the language model, and GraphService brings these together. Changes in the
 * helper, the model and meetings reach GraphService as hookups it can connect and disconnect. At
 * the end GraphService and LabelWikiService each get a shutdown entry in the dispose plan, and one
 * joint entry disposes of both.
 */
#include "app/database/app_database.h"
#include "app/database/settings_store.h"
#include "app/knowledge/graph/cluster_namer.h"
#include "app/knowledge/graph/entity_extractor.h"
#include "app/knowledge/graph/graph_json.h"
#include "app/knowledge/graph/graph_layout.h"
#include "app/knowledge/documents/document_store.h"
#include "app/knowledge/graph/graph_rag.h"
#include "app/knowledge/graph/store_graph_documents.h"
#include "app/knowledge/graph/graph_service.h"
#include "app/knowledge/graph/graph_sources.h"
#include "app/knowledge/graph/knowledge_store.h"
#include "app/knowledge/graph/label_wiki_service.h"
#include "app/knowledge/helper/helper_supervisor.h"
#include "app/llm/llm_service.h"
#include "app/meeting/meeting_controller.h"
#include "app/notes/notes_llm.h"
#include "app/startup/service_locator.h"
#include "app/startup/wiring.h"

#include <QPointer>

namespace orv {

namespace {

// Offers GraphService through the rebuild port, so code that only wants to request a rebuild needs
// no knowledge of the graph types. It co-owns the service.
class GraphRebuildAdapter : public GraphRebuildPort {
public:
    explicit GraphRebuildAdapter(std::shared_ptr<GraphService> graph) : graph_(std::move(graph)) {}
    void scheduleRebuild() override { graph_->scheduleRebuild(); }

private:
    std::shared_ptr<GraphService> graph_;
};

// Packs a signal into a function that connects a listener when called and returns a second
// function that disconnects it. Nothing is connected until then, so the sender must still be alive
// at that first call.
template <typename Sender, typename Signal> ListenerHookup hookupOf(Sender* sender, Signal signal)
{
    return [sender, signal](std::function<void()> listener) -> std::function<void()> {
        // The sender is also the context object, so the listener runs in the sender's thread and
        // the connection ends with the sender. Disconnecting after that does nothing.
        auto connection = QObject::connect(sender, signal, sender, std::move(listener));
        return [connection] { QObject::disconnect(connection); };
    };
}

// Asks the settings store on each call instead of keeping a value from start-up, so a changed
// switch counts from the next question on. The store must outlive the task.
QCoro::Task<bool> graphEntitiesOn(SettingsStore* settings)
{
    auto loading = settings->load();
    const AppSettings s = co_await loading;
    co_return s.graphEntities();
}

QCoro::Task<bool> graphRetrievalOn(SettingsStore* settings)
{
    auto loading = settings->load();
    const AppSettings s = co_await loading;
    co_return s.graphRetrieval();
}

// Both pointers are taken by value and so stay valid in the coroutine frame. Nothing here waits;
// the co_return only gives these two plain calls the task type the dispose plan's other entries
// return.
QCoro::Task<void> disposeGraph(std::shared_ptr<GraphService> graph, std::shared_ptr<LabelWikiService> wiki)
{
    graph->dispose();
    wiki->dispose();
    co_return;
}

}  // namespace

void addGraphSteps(ServiceCatalog& catalog)
{
    catalog.add(QStringLiteral("KnowledgeStore"), [](ServiceLocator& l) {
        l.services().put(std::make_shared<KnowledgeStore>(l.database()));
        // The documents as the graph and the wiki read them.
        l.services().put(std::shared_ptr<GraphDocuments>(
            std::make_shared<StoreGraphDocuments<DocumentStore>>(*l.services().get<DocumentStore>())));
    });
    catalog.add(QStringLiteral("GraphRAG"), [](ServiceLocator& l) {
        // A QPointer becomes null when the locator is destroyed, so a late version query gets 0
        // instead of reaching a dead object.
        QPointer<ServiceLocator> locator(&l);
        SettingsStore* settings = &l.settings();
        // GraphService is looked up at each call because its own step also depends on services
        // built here, and it may not exist yet. Until it is registered the version reads 0,
        // afterwards it is the service's current one.
        auto version = [locator] {
            auto graph = locator ? locator->services().find<GraphService>() : nullptr;
            return graph ? graph->version() : 0;
        };
        l.services().put(std::make_shared<GraphRAG>(*l.services().get<KnowledgeStore>(), version,
                                                    [settings] { return graphRetrievalOn(settings); }, l.console()));
    });
    catalog.add(QStringLiteral("GraphJson"), [](ServiceLocator& l) {
        l.services().put(std::make_shared<GraphJson>(*l.services().get<NotesLlm>(), l.console()));
    });
    catalog.add(QStringLiteral("GraphLayout"), [](ServiceLocator& l) {
        auto supervisor = l.services().get<HelperSupervisor>();
        // Converted to the interface for the same reason as GraphDocuments: GraphService and
        // LabelWikiService look up GraphHelper. Registering it also keeps it alive for
        // GraphLayout, which takes a reference.
        auto helper = std::shared_ptr<GraphHelper>(std::make_shared<EngineGraphHelper>(supervisor->engine()));
        l.services().put(helper);
        l.services().put(std::make_shared<GraphLayout>(*l.services().get<GraphDocuments>(), *helper,
                                                       *l.services().get<KnowledgeStore>(), l.console()));
    });
    catalog.add(QStringLiteral("ClusterNamer"), [](ServiceLocator& l) {
        l.services().put(std::make_shared<ClusterNamer>(*l.services().get<GraphJson>()));
    });
    catalog.add(QStringLiteral("EntityExtractor"), [](ServiceLocator& l) {
        l.services().put(std::make_shared<EntityExtractor>(*l.services().get<GraphJson>(), l.console()));
    });
    catalog.add(QStringLiteral("GraphService"), [](ServiceLocator& l) {
        auto supervisor = l.services().get<HelperSupervisor>();
        auto llm = l.services().get<LlmService>();
        // Meetings are optional here. Without a controller the graph gets two hookups, from the
        // supervisor and the model; with one it gets three.
        auto controller = l.services().find<MeetingController>();
        QPointer<ServiceLocator> locator(&l);
        SettingsStore* settings = &l.settings();
        HelperSupervisor* sup = supervisor.get();
        LlmService* model = llm.get();
        GraphServiceDeps deps;
        // The pointers in these deps don't own anything; the locator's registry does.
        deps.store = l.services().get<KnowledgeStore>().get();
        deps.documents = l.services().get<GraphDocuments>().get();
        deps.layout = l.services().get<GraphLayout>().get();
        deps.namer = l.services().get<ClusterNamer>().get();
        deps.extractor = l.services().get<EntityExtractor>().get();
        deps.helper = l.services().get<GraphHelper>().get();
        deps.knowledgeReady = [sup] { return sup->phase() == KnowledgePhase::ready; };
        // Gives false once the locator is gone, as if no meeting were running.
        deps.meetingActive = [locator] { return locator && locator->isMeetingActive(); };
        // Busy counts as available, so a model in the middle of an answer is not mistaken for a
        // missing one. An error is reported separately by modelError.
        deps.modelAvailable = [model] {
            return model->status() == LlmStatus::ready || model->status() == LlmStatus::busy;
        };
        deps.modelError = [model] { return model->status() == LlmStatus::error; };
        deps.dependencies.push_back(hookupOf(sup, &HelperSupervisor::changed));
        deps.dependencies.push_back(hookupOf(model, &LlmService::statusChanged));
        if (controller)
            deps.dependencies.push_back(hookupOf(controller.get(), &MeetingController::changed));
        deps.entitiesEnabled = [settings] { return graphEntitiesOn(settings); };
        deps.log = l.console();
        auto graph = std::make_shared<GraphService>(std::move(deps));
        l.services().put(graph);
        l.ports().graph = std::make_shared<GraphRebuildAdapter>(graph);
        // Attaching is only queued here, not done, so construction finishes without the service
        // starting to listen. The closure co-owns the graph.
        l.addAttach(QStringLiteral("GraphService"), [graph] { return graph->attach(); });
        l.disposePlan().add(QStringLiteral("graph"), QStringLiteral("GraphService.shutdown"), [graph] { return graph->shutdown(); });
    });
    catalog.add(QStringLiteral("LabelWikiService"), [](ServiceLocator& l) {
        auto wiki = std::make_shared<LabelWikiService>(
            *l.services().get<KnowledgeStore>(), *l.services().get<GraphDocuments>(),
            *l.services().get<GraphHelper>(), *l.services().get<GraphJson>(), l.console());
        l.services().put(wiki);
        l.addAttach(QStringLiteral("LabelWikiService"), [wiki] { return wiki->attach(); });
        l.disposePlan().add(QStringLiteral("graph"), QStringLiteral("LabelWikiService.shutdown"), [wiki] { return wiki->shutdown(); });
        // The joint dispose entry sits in this step because it needs both services, so
        // GraphService must already be available here.
        auto graph = l.services().get<GraphService>();
        l.disposePlan().add(QStringLiteral("graphDispose"), QStringLiteral("GraphService.dispose, LabelWikiService.dispose"),
                            [graph, wiki] { return disposeGraph(graph, wiki); });
    });
}

}  // namespace orv
