/*
 * Registers the construction steps for the chat services and adapts the knowledge services to the
 * interfaces that answering uses. The steps share services through the locator: ChatStore feeds
 * ContextMemo, and both reach ChatController together with RagOrchestrator. Documents and passages
 * pass through one adapter and graph expansion through another, each forwarding to a service it
 * co-owns. The consumers mostly take plain references or pointers, so the locator's registry has
 * to keep what they point to alive.
 */
#include "app/chat/chat_controller.h"
#include "app/chat/chat_store.h"
#include "app/chat/context_memo.h"
#include "app/chat/rag_orchestrator.h"
#include "app/database/app_database.h"
#include "app/database/settings_store.h"
#include "app/knowledge/helper/helper_supervisor.h"
#include "app/knowledge/helper/knowledge_engine.h"
#include "app/knowledge/documents/document_store.h"
#include "app/knowledge/graph/graph_rag.h"
#include "app/knowledge/knowledge_exceptions.h"
#include "app/llm/llm_service.h"
#include "app/startup/service_locator.h"
#include "app/startup/wiring.h"

namespace orv {

namespace {

// The answer context's view of the knowledge base: the document store's
// ready documents and passages from the knowledge engine.
class LocatorAnswerKnowledge : public AnswerKnowledge {
public:
    // The supervisor may be null, which retrieve() checks for; the document store is used without
    // a check and must be set.
    LocatorAnswerKnowledge(std::shared_ptr<DocumentStore> documents, std::shared_ptr<HelperSupervisor> supervisor)
        : documents_(std::move(documents)), supervisor_(std::move(supervisor))
    {
    }

    QCoro::Task<QList<ReadyDocument>> readyDocuments() override
    {
        // The coroutine frame keeps its locals but not this adapter, so the copied pointer keeps
        // the store alive while the read is suspended.
        auto documents = documents_;
        auto reading = documents->readyDocuments();
        const std::vector<DocumentListItem> rows = co_await reading;
        QList<ReadyDocument> out;
        for (const auto& d : rows)
            out << ReadyDocument{d.id, d.name, d.sourceUri, d.sourceType};
        co_return out;
    }

    QCoro::Task<QList<ChunkHit>> retrieve(QString question, QStringList ids, int maxResults, double minScore) override
    {
        // Because this is a coroutine, the exception reaches the caller when it awaits the task,
        // not at the call itself. An empty result therefore never stands for a missing supervisor.
        if (!supervisor_)
            throw KnowledgeUnavailableException(QStringLiteral("지식 엔진 꺼짐"));
        auto supervisor = supervisor_;
        auto retrieving = supervisor->engine().retrieve(question, ids, maxResults, minScore);
        QList<ChunkHit> hits = co_await retrieving;
        co_return hits;
    }

private:
    std::shared_ptr<DocumentStore> documents_;
    std::shared_ptr<HelperSupervisor> supervisor_;
};

// The answer context's graph expansion: the knowledge graph's retrieval.
class GraphRagExpansion : public GraphExpansion {
public:
    explicit GraphRagExpansion(std::shared_ptr<GraphRAG> rag) : rag_(std::move(rag)) {}
    QCoro::Task<QStringList> expand(QString question, QSet<QString> exclude) override
    {
        auto rag = rag_;
        auto expanding = rag->expand(question, exclude);
        QStringList ids = co_await expanding;
        co_return ids;
    }

private:
    std::shared_ptr<GraphRAG> rag_;
};

// Takes a plain pointer, so the settings store must outlive the returned task.
QCoro::Task<AppSettings> loadSettings(SettingsStore* settings)
{
    auto loading = settings->load();
    AppSettings s = co_await loading;
    co_return s;
}

// A busy model counts as ready, since it is loaded and only occupied; an error status gives false.
bool modelReady(const LlmService& llm)
{
    return llm.status() == LlmStatus::ready || llm.status() == LlmStatus::busy;
}

}  // namespace

void addChatSteps(ServiceCatalog& catalog)
{
    catalog.add(QStringLiteral("ChatStore"), [](ServiceLocator& l) {
        l.services().put(std::make_shared<ChatStore>(l.database()));
    });
    catalog.add(QStringLiteral("ContextMemo"), [](ServiceLocator& l) {
        l.services().put(
            std::make_shared<ContextMemo>(*l.services().get<LlmService>(), *l.services().get<ChatStore>(), l.console()));
    });
    catalog.add(QStringLiteral("RagOrchestrator"), [](ServiceLocator& l) {
        // get() serves what the step can't do without, while find() may return null, so chat can
        // be built without a helper supervisor.
        auto knowledge =
            std::make_shared<LocatorAnswerKnowledge>(l.services().get<DocumentStore>(),
                                                    l.services().find<HelperSupervisor>());
        l.services().put(knowledge);
        // Stays null when no GraphRAG is registered; graph.get() below then hands the orchestrator
        // a null pointer, meaning no graph expansion.
        std::shared_ptr<GraphExpansion> graph;
        if (auto rag = l.services().find<GraphRAG>())
            graph = std::make_shared<GraphRagExpansion>(std::move(rag));
        if (graph)
            l.services().put(graph);
        l.services().put(
            std::make_shared<RagOrchestrator>(*knowledge, graph.get(), *l.services().get<LlmService>(), l.console()));
    });
    catalog.add(QStringLiteral("ChatController"), [](ServiceLocator& l) {
        auto llm = l.services().get<LlmService>();
        LlmService* model = llm.get();
        SettingsStore* settings = &l.settings();
        ChatController::Deps deps;
        // These are non-owning pointers into services the locator holds, so the controller must
        // not be used after those services are gone.
        deps.model = model;
        deps.memo = l.services().get<ContextMemo>().get();
        deps.rag = l.services().get<RagOrchestrator>().get();
        deps.store = l.services().get<ChatStore>().get();
        deps.loadSettings = [settings] { return loadSettings(settings); };
        deps.modelReady = [model] { return modelReady(*model); };
        deps.log = l.console();
        auto controller = std::make_shared<ChatController>(std::move(deps));
        // Regenerating follows the model's readiness.
        QObject::connect(model, &LlmService::statusChanged, controller.get(), &ChatController::changed);
        l.services().put(controller);
        // The closure owns the controller, so it is still alive when the dispose plan gets to its
        // shutdown.
        l.disposePlan().add(QStringLiteral("closeActive"), QStringLiteral("ChatController.shutdown"), [controller] { return controller->shutdown(); });
    });
}

}  // namespace orv
