// The layout pass over a real database file with the real knowledge helper
// and a random-weight embedding model made at test time.

#include "app/knowledge/graph/graph_layout.h"
#include "app/knowledge/helper/helper_client.h"
#include "tests/app/knowledge/graph/graph_fixture.h"
#include "tests/helper/embedding_fixture.h"
#include "tests/support/run_task.h"
#include "tests/support/test_env.h"

#include <QProcess>
#include <QRandomGenerator>
#include <iostream>
#include <gtest/gtest.h>

namespace orv {
namespace {

// The real client, with one document's vector spoiled on the way when asked.
class ClientGraphHelper : public GraphHelper {
public:
    // Keeps only a reference, so the client must outlive every call made through this object.
    explicit ClientGraphHelper(HelperClient& client) : client_(client) {}
    QString poisoned;
    QCoro::Task<QList<DocumentVectorResult>> documentVectors(QStringList ids) override
    {
        auto fetching = client_.documentVectors(ids);
        QList<DocumentVectorResult> out = co_await fetching;
        // Only the first component becomes NaN; the vector keeps its length, so it still passes as
        // one of the right dimension.
        for (auto& v : out)
            if (v.documentId == poisoned && !v.centroid.isEmpty())
                v.centroid[0] = std::numeric_limits<float>::quiet_NaN();
        co_return out;
    }
    QCoro::Task<QList<ChunkHit>> listChunks(QString id) override
    {
        auto listing = client_.listChunks(id);
        co_return co_await listing;
    }
    QCoro::Task<QList<ChunkHit>> retrieve(QString q, QStringList ids, int n, double min) override
    {
        auto retrieving = client_.retrieve(q, ids, n, min);
        co_return co_await retrieving;
    }

private:
    HelperClient& client_;
};

// Order matters: textOf takes four consecutive words per group, so these sixteen serve groups 0 to
// 3.
const QStringList kWords = {" apple", " river", " house", " green", " table", " light", " water", " stone",
                            " music", " paper", " night", " bread", " cloud", " chair", " field", " glass"};

// Texts drawn mostly from one quarter of the words, so documents group.
QString textOf(int group, quint32 seed)
{
    // The same seed gives the same text on every run. Group 2, for example, picks forty times from
    // indices 8 to 11; a group above 3 would run past the list.
    QRandomGenerator rng(seed);
    QString out;
    for (int i = 0; i < 40; ++i)
        out += kWords[int(group * 4 + rng.bounded(4u))];
    return out;
}

// Each test gets its own database, data directory, socket and helper process, while the embedding
// model is made once and shared by the suite.
class LayoutWithHelper : public ::testing::Test, public test::GraphDb {
protected:
    static void SetUpTestSuite()
    {
        modelDir = new QTemporaryDir;
        model = new QString(test::makeEmbeddingGguf(modelDir->path()));
    }
    static void TearDownTestSuite()
    {
        // Deleting the QTemporaryDir also removes the model file from disk, so this must wait
        // until no test needs it.
        delete model;
        delete modelDir;
    }
    void SetUp() override
    {
        socket = dir.filePath(QStringLiteral("run/skylance_helper.sock"));
        // The helper's stderr shows up in the test output, which is where to look when it fails to
        // start or to answer.
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(test::binDir() + QStringLiteral("/skylance_helper"),
                      {QStringLiteral("--socket"), socket, QStringLiteral("--data-dir"), dir.filePath("data")});
        // This shows only that the process launched; waitReady below covers the time until the
        // helper can be used. The model paths are set after that and before any document is
        // indexed.
        ASSERT_TRUE(process.waitForStarted(5000));
        client = std::make_unique<HelperClient>(socket);
        test::runTask(client->waitReady(std::chrono::seconds(15)));
        const auto reply = test::runTask(client->updateModelPaths(dir.filePath(QStringLiteral("cache")), *model));
        ASSERT_TRUE(reply.success) << reply.errorMessage.toStdString();
        helper = std::make_unique<ClientGraphHelper>(*client);
        layout = std::make_unique<GraphLayout>(documents, *helper, store, [this](const QString& l) { logs << l; });
    }
    void TearDown() override
    {
        // The layout goes first because it reaches the client through the helper wrapper. The
        // process is stopped last, once the client is gone.
        layout.reset();
        client.reset();
        process.terminate();
        // The helper has ten seconds to exit after terminate; it is killed only if that runs out.
        if (!process.waitForFinished(10000))
            process.kill();
    }
    void addIndexed(const QString& id, int group, quint32 seed)
    {
        // The database row and the helper's index are separate, and a pass needs both: the row
        // makes the document known, the index supplies its vector. The shared id ties them
        // together.
        addDocument(id, 1000);
        test::runTask(client->indexDocument(id, id, textOf(group, seed), QStringLiteral("text/plain")));
    }
    LayoutSummary pass(bool force = false) { return test::runTask(layout->run([] { return false; }, force), 120'000); }

    static QTemporaryDir* modelDir;
    static QString* model;
    QTemporaryDir dir;
    QString socket;
    QProcess process;
    std::unique_ptr<HelperClient> client;
    std::unique_ptr<ClientGraphHelper> helper;
    std::unique_ptr<GraphLayout> layout;
    QStringList logs;
};
QTemporaryDir* LayoutWithHelper::modelDir = nullptr;
QString* LayoutWithHelper::model = nullptr;

TEST_F(LayoutWithHelper, PassesOverTheHelpersVectors)
{
    // Sixteen documents fall in each of the four groups, and seeds 1 to 64 give each its own
    // random draw. Padding to two digits makes the ids sort as text in numeric order.
    for (int i = 0; i < 64; ++i)
        addIndexed(QStringLiteral("doc-%1").arg(i, 2, 10, QLatin1Char('0')), i % 4, quint32(i + 1));
    helper->poisoned = QStringLiteral("doc-05");

    // The database starts without embeddings or a stored projection, so this pass must fetch all
    // 64 vectors and fit a model.
    const LayoutSummary first = pass();
    EXPECT_EQ(first.documents, 64);
    EXPECT_EQ(first.fetched, 64);
    EXPECT_TRUE(first.refitted);
    EXPECT_GE(first.clusters, 1);
    EXPECT_EQ(logs.size(), 1);
    // The spoiled vector has a row and a position but no label and no edge.
    EXPECT_EQ(text("SELECT coalesce(label_id, 'none') FROM document_embeddings WHERE document_id = 'doc-05'"), "none");
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM document_edges WHERE source_id = 'doc-05' OR target_id = 'doc-05'"), 0);
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM document_embeddings"), 64);

    // An unchanged library: nothing is written or logged.
    const qint64 before = changes();
    // The change count is read just before this pass, so even a rewrite of identical rows would
    // show as a difference.
    const LayoutSummary second = pass();
    EXPECT_EQ(changes(), before);
    EXPECT_EQ(second.fetched, 0);
    EXPECT_EQ(logs.size(), 1);

    // Force fits a new projection.
    EXPECT_TRUE(pass(true).refitted);

    // The stored vectors: 63 inline and 64 in the worker give what the pure
    // core gives, bit for bit.
    const auto rows = test::wait(store.embeddings());
    ClusterInput in;
    for (const auto& r : rows)
        in.vectors.push_back(r.embedding);
    // The count has to be exactly 64, since dropping one vector below must land on 63, the other
    // side of the inline and worker boundary.
    ASSERT_EQ(in.vectors.size(), 64u);
    EXPECT_EQ(test::runTask(GraphLayout::cluster(in), 120'000), computeLayout(in));
    ClusterInput in63 = in;
    in63.vectors.pop_back();
    EXPECT_EQ(test::runTask(GraphLayout::cluster(in63)), computeLayout(in63));

    // Kept labels keep their ids and colours when one document joins.
    const QString colours = text("SELECT group_concat(id || ':' || color_index) FROM (SELECT id, color_index FROM "
                                 "document_labels ORDER BY id)");
    // The words come from group 0, which already has sixteen members, so the newcomer should join
    // existing documents and not form a group. Seed 999 lies outside the 1 to 64 used above.
    addIndexed(QStringLiteral("doc-64"), 0, 999);
    const LayoutSummary third = pass();
    EXPECT_EQ(third.fetched, 1);
    EXPECT_FALSE(third.refitted);  // 65 of 64 stays within the refit rule
    // Sorting by id in the subquery gives both readings the same order, so the strings differ only
    // if a label appeared, vanished or changed colour.
    const QString after = text("SELECT group_concat(id || ':' || color_index) FROM (SELECT id, color_index FROM "
                               "document_labels ORDER BY id)");
    EXPECT_EQ(after, colours);
    // Printed for the reader of the test output; nothing is checked here.
    for (const QString& line : logs)
        std::cout << line.toStdString() << std::endl;
}

}  // namespace
}  // namespace orv
