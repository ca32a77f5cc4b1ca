/*
 * Connects the knowledge tab, the graph tab and the label wiki to the document, graph and helper
 * services. Control goes down through action structs of callbacks, which are filled in only where
 * the service behind them exists. Data comes back up through store watches and change signals,
 * whose handlers push a fresh copy of the state into the models. Each model whose service is
 * present also gets its state pushed once during set-up, so it does not have to wait for the first
 * signal.
 */
#include "app/core/desktop_open.h"
#include "app/database/sql_database.h"
#include "app/knowledge/documents/document_manager.h"
#include "app/knowledge/documents/document_store.h"
#include "app/knowledge/documents/knowledge_search_service.h"
#include "app/knowledge/graph/graph_service.h"
#include "app/knowledge/graph/knowledge_store.h"
#include "app/knowledge/graph/label_wiki_service.h"
#include "app/knowledge/helper/helper_supervisor.h"
#include "app/llm/provisioning/startup_controller.h"
#include "app/screens/home/models/main_window_state.h"
#include "app/screens/home/models/navigation_state.h"
#include "app/screens/knowledge/models/knowledge_screens.h"
#include "app/startup/screen_sources.h"
#include "app/startup/service_locator.h"
#include "app/startup/wiring.h"
#include "app/startup/wiring_screens.h"

#include <QPointer>

namespace orv {

namespace {

// Keeps what follows the first dot of the phase's name: "a.b" has its dot at 1, so mid(2) gives
// "b". Without a dot indexOf returns -1, the offset becomes 0 and the whole name is kept.
QString phaseKey(KnowledgePhase phase)
{
    const QString name = knowledgePhaseName(phase);
    return name.mid(name.indexOf(QLatin1Char('.')) + 1);
}

// Gives runDetached a Task<void> to run for the rename. The by-value parameters keep the graph
// service and both strings in the coroutine's frame until the rename has finished.
QCoro::Task<void> renameOf(std::shared_ptr<GraphService> graph, QString labelId, QString name)
{
    auto renaming = graph->renameLabel(std::move(labelId), std::move(name));
    co_await renaming;
}

void openNoteAt(const QString& meetingId, std::optional<int64_t> atMs) { requestOpenNote(meetingId, atMs); }

KnowledgeTabModel* makeKnowledgeTab(ServiceLocator& locator, QObject* owner)
{
    auto& services = locator.services();
    auto store = services.find<DocumentStore>();
    auto manager = services.find<DocumentManager>();
    auto search = services.find<KnowledgeSearchService>();
    auto supervisor = services.find<HelperSupervisor>();
    auto startup = services.find<StartupController>();

    // Search, file adding, document changes and engine start stay unset when their service is
    // missing, whereas reveal, openPath and openNote need no service and are set in every case.
    KnowledgeTabActions actions;
    if (search)
        actions.search = [search](QString query) { return search->search(std::move(query)); };
    if (search)
        actions.addFiles = [search](KnowledgeSearchService::Snack snack) {
            return search->addFilesFromPicker(std::move(snack));
        };
    if (manager) {
        actions.reindex = [manager](QString id) { return manager->reindex(std::move(id)); };
        actions.deleteDocument = [manager](QString id) { return manager->deleteDocument(std::move(id)); };
    }
    actions.reveal = [](QString uri) { revealInFinder(uri); };
    actions.openPath = [](QString uri) { openPath(uri); };
    actions.openNote = openNoteAt;
    if (supervisor)
        actions.startEngine = [supervisor] { runDetached(supervisor->start(), QStringLiteral("[knowledge] start")); };
    auto* tab = new KnowledgeTabModel(std::move(actions), owner);

    if (store) {
        // The watches can deliver after the tab is gone, so the listeners go through a QPointer
        // instead of the raw tab.
        QPointer<KnowledgeTabModel> self(tab);
        auto library = store->watchLibrary();
        library->listen([self](const std::vector<DocumentListItem>& docs) {
            if (self)
                self->setDocuments(docs);
        });
        auto memory = store->watchMeetingMemoryCount();
        memory->listen([self](const int& count) {
            if (self)
                self->setMemoryCount(count);
        });
        // This connection holds the last shared handles to both watches once the function returns,
        // and it cancels them when the tab is destroyed.
        QObject::connect(tab, &QObject::destroyed, [library, memory] {
            library->cancel();
            memory->cancel();
        });
    }
    // Reads both services afresh on each call, so either one's signal can refresh the whole view.
    // Without a supervisor the phase, text and download keep their defaults, and without a
    // start-up controller llmReady is false.
    auto engineOf = [supervisor, startup] {
        EngineView view;
        if (supervisor) {
            view.phase = phaseKey(supervisor->phase());
            view.statusText = supervisor->statusText();
            view.download = supervisor->downloadProgress();
        }
        view.llmReady = startup && startup->stage() == InitStage::ready;
        return view;
    };
    tab->setEngine(engineOf());
    // With the tab as context object the connection ends when the tab does, which is what makes
    // the raw pointer in the lambda usable.
    if (supervisor)
        QObject::connect(supervisor.get(), &HelperSupervisor::changed, tab, [tab, engineOf] { tab->setEngine(engineOf()); });
    if (startup)
        QObject::connect(startup.get(), &StartupController::changed, tab, [tab, engineOf] { tab->setEngine(engineOf()); });
    return tab;
}

// Copies the graph service's whole state in one go, so the tab gets a result together with the
// progress, error and revision that belong to it.
GraphFeed feedOf(const GraphService& graph)
{
    GraphFeed feed;
    feed.snapshot = graph.snapshot();
    feed.progress = graph.progress();
    feed.errorText = graph.errorText();
    feed.entities = graph.entityCounts();
    feed.entityFailure = graph.entityFailure();
    feed.running = graph.isRunning();
    feed.revision = graph.version();
    return feed;
}

}  // namespace

KnowledgeScreens* makeKnowledgeScreens(ServiceLocator& locator, MainWindowState* window, QObject* parent)
{
    auto& services = locator.services();
    auto graph = services.find<GraphService>();
    auto knowledgeStore = services.find<KnowledgeStore>();
    auto wikiService = services.find<LabelWikiService>();

    // The three models are created without a parent because the KnowledgeScreens that receives
    // them can only be built after them.
    auto* knowledge = makeKnowledgeTab(locator, nullptr);

    GraphTabActions graphActions;
    if (graph)
        graphActions.recompute = [graph] { graph->recompute(); };
    if (knowledgeStore) {
        graphActions.similarDocuments = [knowledgeStore](QString id) { return knowledgeStore->similarDocuments(std::move(id)); };
        graphActions.entitiesOfDocument = [knowledgeStore](QString id) {
            return knowledgeStore->entitiesOfDocument(std::move(id));
        };
    }
    graphActions.openPath = [](QString uri) { openPath(uri); };
    auto* graphTab = new GraphTabModel(std::move(graphActions));

    LabelWikiActions wikiActions;
    // Starts a watch on one label's row and returns the function that stops it. That function also
    // holds the watch, so the caller has to keep it and call it when it moves to another label.
    if (knowledgeStore)
        wikiActions.watchRow = [knowledgeStore](QString labelId,
                                                std::function<void(std::optional<LabelWikiRecord>)> onRow) {
            auto watch = knowledgeStore->watchLabelWiki(std::move(labelId));
            watch->listen([onRow](const std::optional<LabelWikiRecord>& row) { onRow(row); });
            return std::function<void()>([watch] { watch->cancel(); });
        };
    if (wikiService) {
        // The start runs detached: the page returns at once and learns of the outcome through the
        // service's changed signal, which updates the progress below.
        wikiActions.start = [wikiService](QString labelId) {
            runDetached(wikiService->start(std::move(labelId)), QStringLiteral("[wiki] start"));
        };
        wikiActions.cancel = [wikiService] { wikiService->cancel(); };
    }
    if (graph)
        wikiActions.rename = [graph](QString labelId, QString name) {
            runDetached(renameOf(graph, std::move(labelId), std::move(name)), QStringLiteral("[wiki] rename"));
        };
    wikiActions.openPath = [](QString uri) { openPath(uri); };
    wikiActions.revealPath = [](QString uri) { revealInFinder(uri); };
    wikiActions.openNote = openNoteAt;
    auto* wiki = new LabelWikiModel(std::move(wikiActions));

    auto* screens = new KnowledgeScreens(window, knowledge, graphTab, wiki, parent);
    if (graph) {
        // One graph change feeds two models, the graph tab and the wiki's snapshot. The service is
        // captured as a raw pointer because the lambda is stored in that service's own connection,
        // where a shared pointer would make it keep itself alive.
        auto follow = [graphTab, wiki, graph = graph.get()] {
            graphTab->setFeed(feedOf(*graph));
            wiki->setSnapshot(graph->snapshot());
        };
        follow();
        // The screens are the context object, so updates stop when they are destroyed.
        QObject::connect(graph.get(), &GraphService::changed, screens, follow);
    }
    if (wikiService) {
        auto follow = [wiki, service = wikiService.get()] { wiki->setProgress(service->progress()); };
        follow();
        QObject::connect(wikiService.get(), &LabelWikiService::changed, screens, follow);
    }
    return screens;
}

}  // namespace orv
