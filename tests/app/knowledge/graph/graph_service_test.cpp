// The graph service over a real database file, a scripted helper and a
// scripted model: passes, pauses, retries, names and entities.

#include "app/knowledge/graph/cluster_namer.h"
#include "app/knowledge/graph/entity_extractor.h"
#include "app/knowledge/graph/graph_json.h"
#include "app/knowledge/graph/graph_layout.h"
#include "app/knowledge/graph/graph_service.h"
#include "tests/app/knowledge/graph/graph_fixture.h"
#include "tests/app/notes/notes_scripted.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

namespace orv {
namespace {

using test::waitUntil;

// Counts the passes by their reads of the ready documents.
class CountingDocuments : public DatabaseGraphDocuments {
public:
    using DatabaseGraphDocuments::DatabaseGraphDocuments;
    int readyReads = 0;
    QCoro::Task<QList<GraphDocument>> readyDocuments() override
    {
        ++readyReads;
        auto reading = DatabaseGraphDocuments::readyDocuments();
        co_return co_await reading;
    }
};

QCoro::Task<bool> answer(bool value)
{
    co_return value;
}

struct Notifier {
    std::vector<std::function<void()>> listeners;
    ListenerHookup hookup()
    {
        return [this](std::function<void()> l) -> std::function<void()> {
            listeners.push_back(std::move(l));
            const size_t at = listeners.size() - 1;
            return [this, at] { listeners[at] = {}; };
        };
    }
    void fire()
    {
        for (auto& l : listeners)
            if (l)
                l();
    }
};

const QString kEntities = QStringLiteral("[{\"name\": \"Alpha\", \"type\": \"project\"}, {\"name\": \"Beta\"}]");

struct GraphServiceTest : ::testing::Test, test::GraphDb {
    test::FakeGraphHelper helper;
    CountingDocuments docs{*db};
    test::ScriptedNotesModel model;
    QStringList logs;
    std::function<void(const QString&)> log = [this](const QString& l) { logs << l; };
    GraphJson json{model.llm, log};
    ClusterNamer namer{json};
    EntityExtractor extractor{json, log};
    GraphLayout layout{docs, helper, store, log};
    bool knowledgeReady = true;
    bool meetingActive = false;
    bool modelError = false;
    bool entitiesOn = true;
    Notifier changes;
    std::unique_ptr<GraphService> graph;

    void SetUp() override
    {
        GraphServiceDeps d;
        d.store = &store;
        d.documents = &docs;
        d.layout = &layout;
        d.namer = &namer;
        d.extractor = &extractor;
        d.helper = &helper;
        d.knowledgeReady = [this] { return knowledgeReady; };
        d.meetingActive = [this] { return meetingActive; };
        d.modelAvailable = [this] { return model.ready; };
        d.modelError = [this] { return modelError; };
        d.dependencies = {changes.hookup()};
        d.entitiesEnabled = [this] { return answer(entitiesOn); };
        d.log = log;
        graph = std::make_unique<GraphService>(std::move(d));
        graph->debounce = std::chrono::milliseconds(50);
        graph->retryPauses = {std::chrono::milliseconds(30), std::chrono::milliseconds(60)};
    }
    void TearDown() override
    {
        test::wait(graph->shutdown());
        graph.reset();
    }
    // Two groups of three documents along two axes, each with one chunk.
    void library()
    {
        for (int i = 0; i < 6; ++i) {
            const QString id = QStringLiteral("doc-%1").arg(i);
            addDocument(id, 1000, QStringLiteral("txt"), QStringLiteral("ready"), QStringLiteral("본문 ") + id);
            QVector<float> v(6, 0.f);
            v[i % 2] = 1;
            v[2 + i % 3] = 0.05f;
            helper.vectors[id] = v;
            helper.chunks[id] = {ChunkHit{id, QStringLiteral("Alpha와 Beta 이야기 ") + id}};
        }
    }
    bool idle()
    {
        const bool ok = waitUntil([this] { return !graph->isRunning(); });
        if (!ok)
            ADD_FAILURE() << "still running at stage " << (graph->progress() ? int(graph->progress()->stage) : -1)
                          << "\n" << logs.join('\n').toStdString();
        return ok;
    }
    void attach() { test::wait(graph->attach()); }
};

TEST_F(GraphServiceTest, KicksBeforeAttachOrAfterShutdownStartNothingAndChangesAreDebounced)
{
    library();
    graph->kick();
    graph->scheduleRebuild();
    test::pumpEvents();
    EXPECT_EQ(docs.readyReads, 0);
    EXPECT_FALSE(graph->isRunning());

    model.reply({"{\"label\": \"짝수\"}"});
    model.reply({"{\"label\": \"홀수\"}"});
    for (int i = 0; i < 6; ++i)
        model.reply({kEntities});
    attach();
    ASSERT_TRUE(idle());
    EXPECT_EQ(docs.readyReads, 1);
    EXPECT_EQ(graph->snapshot().points.size(), 6);
    EXPECT_EQ(graph->snapshot().clusters.size(), 2);
    EXPECT_EQ(graph->entityCounts(), (EntityCounts{6, 0, 6}));
    EXPECT_FALSE(graph->progress());

    // Three changes within the debounce: one pass.
    for (int i = 0; i < 3; ++i)
        graph->scheduleRebuild();
    ASSERT_TRUE(waitUntil([this] { return docs.readyReads == 2; }));
    ASSERT_TRUE(idle());
    test::pumpEvents();
    EXPECT_EQ(docs.readyReads, 2);

    test::wait(graph->shutdown());
    graph->kick();
    test::pumpEvents();
    EXPECT_EQ(docs.readyReads, 2);
}

TEST_F(GraphServiceTest, NamesLabelsAndAChunkFailureFailsOnlyThatDocument)
{
    library();
    helper.failingChunks.insert(QStringLiteral("doc-3"));
    model.reply({"{\"label\": \"예산\", \"summary\": \"예산 문서\"}"});
    model.reply({"엉망"});
    model.reply({"{\"label\": \"예산\"}"});  // the repair; the name is taken, so it gets a suffix
    for (int i = 0; i < 5; ++i)
        model.reply({kEntities});
    attach();
    ASSERT_TRUE(idle());
    QStringList names;
    for (const auto& c : graph->snapshot().clusters)
        names << c.name + QLatin1Char('/') + c.status;
    names.sort();
    EXPECT_EQ(names, (QStringList{"예산 2/done", "예산/done"}));
    EXPECT_EQ(text("SELECT entity_status FROM document_embeddings WHERE document_id = 'doc-3'"), "failed");
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM document_embeddings WHERE entity_status = 'done'"), 5);
    EXPECT_TRUE(logs.contains("[Graph] entity extraction failed: KnowledgeException"));
    EXPECT_EQ(graph->entityCounts(), (EntityCounts{5, 1, 6}));
    EXPECT_EQ(graph->entityFailure(), QStringLiteral("지식 엔진에서 문서 내용을 읽지 못했습니다"));
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM graph_nodes"), 2);
    EXPECT_FALSE(graph->errorText());

    // Switching entities on again retries the failed document.
    helper.failingChunks.clear();
    model.reply({kEntities});
    test::wait(graph->onSettingsChanged());
    ASSERT_TRUE(waitUntil([this] { return graph->entityCounts() == EntityCounts{6, 0, 6}; }));
    ASSERT_TRUE(idle());

    // A user's name is trimmed and stays through later passes.
    const QString id = graph->snapshot().clusters.front().id;
    test::wait(graph->renameLabel(id, QStringLiteral("  내 묶음 ")));
    EXPECT_EQ(graph->snapshot().clusters.front().name, "내 묶음");
    graph->recompute();
    ASSERT_TRUE(waitUntil([this] { return docs.readyReads >= 3; }));
    ASSERT_TRUE(idle());
    EXPECT_EQ(text("SELECT name || ',' || source FROM document_labels WHERE id = ?", {id}), "내 묶음,user");
}

TEST_F(GraphServiceTest, AMeetingPausesModelWorkAndAKickRestartsThePass)
{
    library();
    entitiesOn = false;
    meetingActive = true;
    attach();
    ASSERT_TRUE(waitUntil([this] {
        return graph->progress() && graph->progress()->stage == GraphStage::waitingRecording;
    }));
    EXPECT_EQ(docs.readyReads, 1);
    EXPECT_TRUE(model.model.sent.empty());

    // A kick during the wait throws the pass away and starts a new one.
    graph->kick();
    ASSERT_TRUE(waitUntil([this] { return docs.readyReads == 2; }));
    ASSERT_TRUE(waitUntil([this] {
        return graph->progress() && graph->progress()->stage == GraphStage::waitingRecording;
    }));

    // The model in error while the meeting goes on keeps the meeting's stage;
    // then the meeting ends, the model errs: modelError.
    modelError = true;
    model.ready = false;
    meetingActive = false;
    changes.fire();
    ASSERT_TRUE(waitUntil([this] { return graph->progress() && graph->progress()->stage == GraphStage::modelError; }));
    model.reply({"{\"label\": \"하나\"}"});
    model.reply({"{\"label\": \"둘\"}"});
    modelError = false;
    model.ready = true;
    changes.fire();
    ASSERT_TRUE(idle());
    // The paused pass went on with its token; the readiness change asked
    // for one more pass, which found nothing left to name.
    EXPECT_EQ(docs.readyReads, 3);
    EXPECT_EQ(model.model.sent.size(), 2u);
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM document_labels WHERE status = 'done'"), 2);
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM graph_mentions"), 0);  // entities off
}

TEST_F(GraphServiceTest, AHelperRefusingWhileReadyIsTriedAgainWithGrowingPauses)
{
    library();
    entitiesOn = false;
    model.ready = false;  // no naming: labels stay pending
    helper.unavailable = true;
    attach();
    // A retry's line is written after its call failed, so the lines are what
    // to wait for, not the calls.
    ASSERT_TRUE(waitUntil([this] { return logs.filter(QStringLiteral("[Graph] trying again in")).size() >= 3; }));
    EXPECT_GE(helper.vectorCalls.size(), 3u);
    EXPECT_TRUE(graph->errorText()->startsWith(QStringLiteral("지식 엔진을 쓸 수 없어 그래프를 갱신하지 못했습니다 (")));
    EXPECT_TRUE(logs.contains("[Graph] knowledge unavailable, waiting"));
    const QStringList retries = logs.filter(QStringLiteral("[Graph] trying again in"));
    ASSERT_GE(retries.size(), 3);
    EXPECT_EQ(retries.mid(0, 3), (QStringList{"[Graph] trying again in 0.03 s", "[Graph] trying again in 0.06 s",
                                              "[Graph] trying again in 0.06 s"}));
    helper.unavailable = false;
    ASSERT_TRUE(waitUntil([this] { return graph->snapshot().points.size() == 6; }));
    // The pass got through and now waits for the model to name its labels.
    ASSERT_TRUE(waitUntil([this] { return graph->progress() && graph->progress()->stage == GraphStage::waitingModel; }));
    EXPECT_FALSE(graph->errorText());

    // With the helper down a kick throws the waiting pass away and starts
    // nothing; the helper coming back starts a pass.
    knowledgeReady = false;
    changes.fire();
    const int reads = docs.readyReads;
    graph->kick();
    ASSERT_TRUE(idle());
    EXPECT_EQ(docs.readyReads, reads);
    knowledgeReady = true;
    model.ready = true;
    changes.fire();
    ASSERT_TRUE(waitUntil([this, reads] { return docs.readyReads == reads + 1; }));
    ASSERT_TRUE(idle());
}

}  // namespace
}  // namespace orv
