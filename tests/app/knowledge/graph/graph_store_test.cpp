// The graph's store and the layout pass over a real database file.

#include "app/core/job_token.h"
#include "app/knowledge/graph/graph_layout.h"
#include "app/knowledge/graph/graph_rag.h"
#include "app/knowledge/graph/store_graph_documents.h"
#include "tests/app/knowledge/graph/graph_fixture.h"

#include <QUuid>
#include <gtest/gtest.h>

namespace orv {
namespace {

using test::wait;

// Checks what the graph store writes and reads by running its calls on a real database and then
// looking at the rows with SQL. The StoreTest cases call the store directly: a document row comes
// first, then its embedding, and only then layout or entities, since ids without a row are
// dropped. The LayoutTest cases instead put vectors into a fake helper and run the layout pass,
// which saves through the same store. Retrieval and the templated document view are tested on top
// of the same tables.
FloatVector unit(int d, int axis, float noise = 0)
{
    FloatVector v(static_cast<size_t>(d), noise);
    v[size_t(axis)] = 1;
    return v;
}

struct StoreTest : ::testing::Test, test::GraphDb {};

TEST_F(StoreTest, ExistenceIsCheckedInBatchesOfFiveHundred)
{
    // One hit sits in the first batch and the other is the very last id, so the result is right
    // only if the answers of all batches are merged. The 1234 ids split into 500 + 500 + 234.
    addDocument("doc-7");
    addDocument("doc-1233");
    QStringList ids;
    for (int i = 0; i < 1234; ++i)
        ids << QStringLiteral("doc-%1").arg(i);
    std::vector<int> batches;
    // The hook must be set before the lookup. It holds a reference to a local vector, so it must
    // not fire after this test's body ends.
    store.onIdBatch = [&batches](int n) { batches.push_back(n); };
    EXPECT_EQ(wait(store.existingDocumentIds(ids)), (QSet<QString>{"doc-7", "doc-1233"}));
    EXPECT_EQ(batches, (std::vector<int>{500, 500, 234}));
}

TEST_F(StoreTest, StoringVectorsKeepsOrResetsWhatTheDocumentHad)
{
    addDocument("a");
    addDocument("b");
    // "gone" has no document row, so its vector is dropped without failing the other two: three go
    // in, two rows remain.
    wait(store.storeEmbeddings({{3, "a", 1000, unit(4, 0)}, {1, "b", 1000, unit(4, 1)}, {1, "gone", 1, unit(4, 2)}}));
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM document_embeddings"), 2);
    // Little-endian floats without a header.
    EXPECT_EQ(text("SELECT hex(embedding) FROM document_embeddings WHERE document_id = 'a'"),
              "0000803F000000000000000000000000");
    // Gives "a" a label and a position, so that the next two saves have something to keep or
    // reset.
    wait(store.writeLayout({}, {{"a", QStringLiteral("L")}}, {{"L", true, 3, 1, unit(4, 0)}}, {{"a", {1, 2, 3}}},
                           std::nullopt));
    EXPECT_EQ(text("SELECT hex(centroid) FROM document_labels"), "0000803F000000000000000000000000");
    db.exec("UPDATE document_embeddings SET entity_status = 'done'");
    wait(store.storeEntities("a", {{{"Alpha", EntityType::project}, {"Beta", EntityType::other}}}));
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM graph_mentions"), 2);

    // Same embedded_at: position, label and entity status stay.
    wait(store.storeEmbeddings({{3, "a", 1000, unit(4, 1)}}));
    // The vector differs from the first one, yet nothing is reset: the decision rests on
    // embedded_at, which is still 1000, and not on the vector's contents.
    EXPECT_EQ(text("SELECT x || ',' || y || ',' || z || ',' || label_id || ',' || entity_status FROM "
                   "document_embeddings WHERE document_id = 'a'"),
              "1.0,2.0,3.0,L,done");
    // Indexed again: entities go, the status is pending, nodes nobody mentions disappear.
    wait(store.storeEmbeddings({{3, "a", 2000, unit(4, 1)}}));
    EXPECT_EQ(text("SELECT entity_status || ',' || source_embedded_at FROM document_embeddings WHERE document_id = 'a'"),
              "pending,2000");
    // "a" held the only mentions of Alpha and Beta, so dropping its two mentions leaves both nodes
    // unused.
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM graph_mentions"), 0);
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM graph_nodes"), 0);
}

TEST_F(StoreTest, WritingTheLayout)
{
    for (const char* id : {"a", "b", "c"})
        addDocument(id);
    wait(store.storeEmbeddings({{1, "a", 1000, unit(3, 0)}, {1, "b", 1000, unit(3, 1)}, {1, "c", 1000, unit(3, 2)}}));
    // "ghost" has no document row. Its edge and its position are both passed in, and neither may
    // make the write fail.
    wait(store.writeLayout({{"a", "b", 0.5, 0.4}, {"a", "ghost", 0.9, 0.9}}, {{"a", QStringLiteral("L")}},
                           {{"L", true, 5, 1, unit(3, 0)}}, {{"a", {1, 1, 1}}, {"ghost", {2, 2, 2}}}, std::nullopt));
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM document_edges"), 1);  // the deleted target is left out
    db.exec("UPDATE document_labels SET name = '예산', status = 'done', summary = 's'");
    // A continuing label keeps name, status and summary; only colour, size and centroid change.
    wait(store.writeLayout({}, {{"a", QStringLiteral("L")}, {"b", QStringLiteral("L")}},
                           {{"L", false, 7, 2, unit(3, 1)}}, {{"a", {1, 1, 1}}, {"b", {0, 0, 0}}}, std::nullopt));
    // The first three values come from the SQL update above, the last two from the second write,
    // which passed the label as not new with colour 7 and size 2.
    EXPECT_EQ(text("SELECT name || ',' || status || ',' || summary || ',' || color_index || ',' || member_count FROM "
                   "document_labels"),
              "예산,done,s,7,2");
    // No labels: every label and edge goes, positions stay.
    wait(store.writeLayout({{"a", "b", 0.5, 0.4}}, {}, {}, {{"a", {1, 1, 1}}}, std::nullopt));
    // The write before this one put an edge back, so the empty write has something to delete. An
    // empty position list means "unchanged", which is why x still reads 1.0 below.
    wait(store.writeLayout({}, {}, {}, {}, std::nullopt));
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM document_labels"), 0);
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM document_edges"), 0);
    EXPECT_EQ(db.query("SELECT x FROM document_embeddings WHERE document_id = 'a'").front().at(0).toReal(), 1.0);
}

TEST_F(StoreTest, StoredProjectionReadsOrCountsAsNone)
{
    EXPECT_FALSE(wait(store.loadPcaModel()));
    PcaModel m = fitPca({unit(4, 0), unit(4, 1), unit(4, 2)}, std::nullopt);
    wait(store.savePcaModel(m));
    wait(store.savePcaModel(m));  // the row is updated, not doubled
    EXPECT_EQ(wait(store.loadPcaModel())->mean, m.mean);
    // Each bad value replaces a projection that loaded a moment ago. A value that can't be read
    // must count as no projection instead of throwing, so a damaged setting does not stop the
    // caller.
    for (const char* bad : {"not base64 !!", "AAAA", "AAAAAAAAAAAAAAAAAAAAAAAA"}) {
        db.exec("UPDATE settings SET value = ? WHERE key = 'graph_pca'", {QString::fromLatin1(bad)});
        EXPECT_FALSE(wait(store.loadPcaModel())) << bad;
    }
}

TEST_F(StoreTest, EntitiesNodesAndRelatedDocuments)
{
    for (const char* id : {"a", "b", "c"})
        addDocument(id);
    wait(store.storeEmbeddings({{1, "a", 1, unit(2, 0)}, {1, "b", 1, unit(2, 1)}, {1, "c", 1, unit(2, 1)}}));
    const ExtractedEntity alpha{"Alpha", EntityType::other}, beta{"Beta", EntityType::person},
        gamma{"Gamma", EntityType::place};
    // Each inner list is one chunk. Alpha occurs in two chunks and so counts 2, Beta and Gamma
    // count 1 each, and the empty chunk adds nothing.
    wait(store.storeEntities("a", {{alpha, beta}, {alpha, gamma}, {}}));
    EXPECT_EQ(text("SELECT group_concat(count) FROM (SELECT m.count FROM graph_mentions m JOIN graph_nodes n ON "
                   "n.id = m.node_id ORDER BY n.key)"),
              "2,1,1");
    // Entities are linked when they share a chunk: Alpha-Beta and Alpha-Gamma give weight 1 each.
    // Beta and Gamma never meet in one chunk, so there is no third edge.
    EXPECT_EQ(db.scalar("SELECT SUM(weight) FROM graph_edges"), 2);
    // other takes the first specific type; a specific type stays.
    wait(store.storeEntities("b", {{{"alpha", EntityType::project}, {"BETA", EntityType::other}}}));
    // "alpha" and "BETA" land on the existing nodes because keys ignore case, and the first
    // spelling stays as the name. Alpha moves from other to project, while Beta stays person
    // although other was offered.
    EXPECT_EQ(text("SELECT group_concat(name || ':' || type) FROM (SELECT * FROM graph_nodes ORDER BY key)"),
              "Alpha:project,Beta:person,Gamma:place");
    // Empty answers still end done; nodes nobody mentions go.
    wait(store.storeEntities("c", {{}}));
    EXPECT_EQ(text("SELECT entity_status FROM document_embeddings WHERE document_id = 'c'"), "done");
    // The counts are done, failed and total. "c" counts as done although nothing was found in it,
    // so it is not left pending.
    EXPECT_EQ(wait(store.entityProgress()), (EntityCounts{3, 0, 3}));
    // Storing again replaces the document's earlier mentions instead of adding to them. Gamma was
    // mentioned only by "a" and goes; Alpha survives through "b".
    wait(store.storeEntities("a", {{beta}}));
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM graph_nodes"), 2);  // Gamma went
    wait(store.storeEntities("deleted", {{alpha}}));                   // no row: nothing at all
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM graph_mentions WHERE document_id = 'deleted'"), 0);

    const auto entities = wait(store.entitiesOfDocument("b"));
    ASSERT_EQ(entities.size(), 2);
    EXPECT_EQ(entities[0].type, EntityType::project);

    const qint64 alphaId = db.scalar("SELECT id FROM graph_nodes WHERE key = 'alpha'");
    EXPECT_TRUE(wait(store.relatedDocumentsOfNodes({}, {})).isEmpty());
    // "b" mentions Alpha itself and comes first. "a" now mentions only Beta, which is linked to
    // Alpha by their shared chunk in "b".
    EXPECT_EQ(wait(store.relatedDocumentsOfNodes({alphaId}, {})), (QStringList{"b", "a"}));  // a through the neighbour beta
    // Excluding "b" removes it from the answer only; the link it contributed still leads to "a".
    EXPECT_EQ(wait(store.relatedDocumentsOfNodes({alphaId}, {"b"})), (QStringList{"a"}));
}

TEST_F(StoreTest, LabelNamesAndWikiRows)
{
    addDocument("a");
    wait(store.writeLayout({}, {}, {{"L", true, 0, 0, unit(2, 0)}, {"U", true, 1, 0, unit(2, 1)}}, {}, std::nullopt));
    wait(store.renameLabel("U", "내 이름"));
    // The user's rename came first, so this later name from the model must not replace it. "L" has
    // no user name and takes the model's name and summary.
    wait(store.setLabelName("U", "모델 이름", "done", std::nullopt));
    wait(store.setLabelName("L", "예산", "done", QStringLiteral("요약")));
    EXPECT_EQ(wait(store.labelById("U"))->name, "내 이름");
    EXPECT_EQ(wait(store.labelById("L"))->summary, QStringLiteral("요약"));
    EXPECT_TRUE(wait(store.labelsToName()).empty());

    LabelWikiWrite w;
    w.status = QStringLiteral("running");
    w.clearError = true;
    // A wiki write for an unknown label leaves no row behind and does not throw.
    wait(store.saveLabelWiki("missing", w));
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM label_wikis"), 0);
    wait(store.saveLabelWiki("L", w));
    LabelWikiWrite page;
    page.status = QStringLiteral("failed");
    page.error = QStringLiteral("e");
    wait(store.saveLabelWiki("L", page));
    // Going back to running must wipe the error "e" from the failed write, which clearError does.
    // The query's coalesce turns the resulting NULL into visible text.
    wait(store.saveLabelWiki("L", w));
    EXPECT_EQ(text("SELECT status || ',' || coalesce(error, 'null') FROM label_wikis"), "running,null");
    wait(store.cancelRunningWikis());
    EXPECT_EQ(text("SELECT status FROM label_wikis"), "cancelled");
}

// Takes a pointer so that each question sees the flag's current value. The flag must outlive the
// task, because the coroutine keeps only the pointer.
QCoro::Task<bool> answer(const bool* value)
{
    co_return *value;
}

TEST_F(StoreTest, GraphRetrievalFollowsTheGraphsVersionAndItsSetting)
{
    for (const char* id : {"a", "b", "c"})
        addDocument(id);
    wait(store.storeEmbeddings({{1, "a", 1, unit(2, 0)}, {1, "b", 1, unit(2, 1)}, {1, "c", 1, unit(2, 1)}}));
    wait(store.storeEntities("a", {{{"Orvane", EntityType::product}, {"서울시", EntityType::place}}}));
    int version = 1;
    bool enabled = true;
    QStringList logs;
    // Version and setting are read through references to locals, so the test can change them
    // between calls without building a new object.
    GraphRAG rag(store, [&version] { return version; }, [&enabled] { return answer(&enabled); },
                 [&logs](const QString& l) { logs << l; });
    EXPECT_EQ(wait(rag.expand(QStringLiteral("Orvane 출시는?"))), QStringList{"a"});
    // New entities are seen only once the graph's version moved.
    wait(store.storeEntities("b", {{{"Kestrel", EntityType::project}}}));
    // Kestrel is already in the database, but the version is still 1, so the names read for the
    // previous question are used again.
    EXPECT_TRUE(wait(rag.expand(QStringLiteral("Kestrel 일정"))).isEmpty());
    version = 2;
    EXPECT_EQ(wait(rag.expand(QStringLiteral("Kestrel 일정"))), QStringList{"b"});
    // Excluded documents never come back; the neighbour's document scores too.
    wait(store.storeEntities("c", {{{"서울시", EntityType::place}}}));
    // "c" is reached from Orvane through 서울시, which shares a chunk with it in "a". The version did
    // not move after "c" was stored, so only the names wait for a new version; the documents are
    // looked up afresh.
    EXPECT_EQ(wait(rag.expand(QStringLiteral("Orvane"), {"a"})), QStringList{"c"});
    enabled = false;
    EXPECT_TRUE(wait(rag.expand(QStringLiteral("Orvane"))).isEmpty());
    // A failure is logged by its type and gives nothing.
    enabled = true;
    // The new version forces the names to be read again, this time from a closed database.
    version = 3;
    db.db->close();
    EXPECT_TRUE(wait(rag.expand(QStringLiteral("Orvane"))).isEmpty());
    // Exactly one line also proves that the earlier empty answers were not failures. The line
    // holds the error's type and none of the question's text.
    EXPECT_EQ(logs, QStringList{"[GraphRAG] expansion failed: DatabaseClosedError"});
}

TEST_F(StoreTest, SimilarDocumentsAndTheSnapshot)
{
    // Added out of order on purpose, so the a, b, c order of the snapshot's points can't come from
    // insertion order.
    for (const char* id : {"b", "a", "c"})
        addDocument(id);
    wait(store.storeEmbeddings({{1, "a", 1, unit(2, 0)}, {1, "b", 1, unit(2, 1)}, {1, "c", 1, unit(2, 1)}}));
    // "b" is the target of one edge and the source of the other, so finding both neighbours needs
    // a search in both directions. The stronger edge puts "c" before "a".
    wait(store.writeLayout({{"a", "b", 0.3, 0.2}, {"b", "c", 0.9, 0.8}}, {{"b", QStringLiteral("L")}},
                           {{"L", true, 4, 1, unit(2, 1)}}, {{"b", {1, 2, 3}}}, std::nullopt));
    const auto similar = wait(store.similarDocuments("b"));
    ASSERT_EQ(similar.size(), 2);
    EXPECT_EQ(similar[0].id, "c");
    EXPECT_EQ(similar[0].name, "이름 c");
    EXPECT_EQ(similar[1].id, "a");
    const GraphSnapshot g = wait(store.loadSnapshot());
    // "a" and "c" have neither label nor position but still appear as points.
    ASSERT_EQ(g.points.size(), 3);
    EXPECT_EQ((QStringList{g.points[0].id, g.points[1].id, g.points[2].id}), (QStringList{"a", "b", "c"}));
    EXPECT_EQ(g.points[1].labelId, QStringLiteral("L"));
    EXPECT_EQ(g.points[1].z, 3.0);
    EXPECT_EQ(g.edges.size(), 2);
    ASSERT_EQ(g.clusters.size(), 1);
    EXPECT_EQ(g.clusters[0].colorIndex, 4);
}

// A store with the document store's shape: list items and full rows.
struct ShapedStore {
    struct Item {
        QString id, name, sourceUri, sourceType;
        std::optional<qint64> embeddedAt;
    };
    // Both are borrowed, so the fixture's documents and database must outlive this store.
    DatabaseGraphDocuments& rows;
    AppDatabase& db;
    QCoro::Task<std::vector<Item>> readyDocuments()
    {
        auto reading = rows.readyDocuments();
        const QList<GraphDocument> docs = co_await reading;
        std::vector<Item> out;
        for (const auto& d : docs)
            out.push_back({d.id, d.name, d.sourceUri, d.sourceType, d.embeddedAt});
        co_return out;
    }
    // The id is taken by value because a coroutine keeps its own copy of such a parameter; a
    // reference could dangle once the task is suspended.
    QCoro::Task<std::optional<KnowledgeDocument>> byId(QString id)
    {
        auto reading = db.selectOne(db.documents(), SqlSelect{QStringLiteral("id = ?"), {id}});
        co_return co_await reading;
    }
    QCoro::Task<std::optional<QString>> contentOf(QString id) { return rows.contentOf(id); }
};

TEST_F(StoreTest, TheDocumentStoresShapeServesTheGraph)
{
    addDocument("a", 1234, "pdf", "ready", QString(500, QLatin1Char('x')));
    addDocument("b", 1, "txt", "pending");
    ShapedStore shaped{documents, *db};
    StoreGraphDocuments<ShapedStore> view(shaped);
    // "b" is pending and missing from this list, yet byId below still finds it: only the list
    // filters by status.
    EXPECT_EQ(wait(view.readyDocuments()),
              (QList<GraphDocument>{{"a", "이름 a", "file:///docs/a", "pdf", qint64(1234)}}));
    EXPECT_EQ(wait(view.byId("b"))->sourceType, "txt");
    EXPECT_FALSE(wait(view.byId("zz")));
    // 500 characters were stored and 400 come back, so the content is cut to a fixed length.
    EXPECT_EQ(wait(view.contentOf("a"))->size(), 400);
    EXPECT_FALSE(wait(view.contentOf("b")));
}

// ---- the layout pass --------------------------------------------------------

struct LayoutTest : ::testing::Test, test::GraphDb {
    test::FakeGraphHelper helper;
    QStringList logs;
    // Declared after the helper and the log list because members are built in order and the layout
    // is given both.
    GraphLayout layout{documents, helper, store, [this](const QString& l) { logs << l; }};

    // n documents in three groups along three axes.
    void library(int n, int d = 8, qint64 embeddedAt = 1000)
    {
        for (int i = 0; i < n; ++i) {
            // Padding to three digits gives ids such as doc-007, the form the tests below use to
            // pick out single documents.
            const QString id = QStringLiteral("doc-%1").arg(i, 3, 10, QLatin1Char('0'));
            addDocument(id, embeddedAt);
            QVector<float> v(d, 0.f);
            v[i % 3] = 1;
            // Document i belongs to group i % 3; the small value on axes 3 to 7 keeps group
            // members from being all identical. Document 4 gets 1 on axis 1 and 0.05 on axis 4.
            // The highest index is 7, so d must be at least 8.
            v[3 + i % 5] = 0.05f;
            helper.vectors[id] = v;
        }
    }
    LayoutSummary pass(bool force = false) { return wait(layout.run([] { return false; }, force)); }
    QString labelOf(const QString& id)
    {
        return text("SELECT label_id FROM document_embeddings WHERE document_id = ?", {id});
    }
};

TEST_F(LayoutTest, ASecondPassWritesNothingAndForceRefits)
{
    library(12);
    // This document is ready and has a vector, but its type keeps it out of the graph: the pass
    // reports 12 documents, not 13.
    addDocument("meeting", 1000, "meeting");
    helper.vectors["meeting"] = QVector<float>(8, 1.f);
    const LayoutSummary first = pass();
    EXPECT_EQ(first.documents, 12);
    EXPECT_EQ(first.fetched, 12);
    EXPECT_EQ(first.clusters, 3);
    EXPECT_TRUE(first.refitted);
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM document_embeddings WHERE document_id = 'meeting'"), 0);
    ASSERT_EQ(logs.size(), 1);
    EXPECT_TRUE(logs[0].startsWith("[GraphLayout] 12 docs (fetched 12), 3 clusters, ")) << logs[0].toStdString();
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM document_labels"), 3);

    const qint64 before = changes();
    const LayoutSummary second = pass();
    EXPECT_EQ(changes(), before);
    EXPECT_EQ(second.fetched, 0);
    // Zero here means that the pass clustered nothing, not that labels were lost: the three stored
    // ones are untouched, as the change counter shows.
    EXPECT_EQ(second.clusters, 0);
    EXPECT_EQ(logs.size(), 1);
    EXPECT_EQ(helper.vectorCalls.size(), 1u);

    const LayoutSummary forced = pass(true);
    EXPECT_TRUE(forced.refitted);
    // Forcing repeats the fit and the clustering from the stored vectors, without asking the
    // helper for them again.
    EXPECT_EQ(forced.fetched, 0);
    EXPECT_EQ(logs.size(), 2);
    EXPECT_TRUE(logs[1].contains("refit true"));
}

TEST_F(LayoutTest, VectorsTheHelperLacksAreNotAskedAgainUntilIndexedAgain)
{
    library(6);
    helper.vectors.erase("doc-002");
    pass();
    EXPECT_EQ(helper.vectorCalls.back().size(), 6);
    // The helper could now answer, but embedded_at has not moved, so the earlier miss still
    // stands. Only the newer time set below makes the pass ask again, and then for this one
    // document.
    helper.vectors["doc-002"] = QVector<float>(8, 0.5f);
    pass();
    EXPECT_EQ(helper.vectorCalls.size(), 1u);  // not asked again
    db.exec("UPDATE documents SET embedded_at = 2000 WHERE id = 'doc-002'");
    const LayoutSummary s = pass();
    EXPECT_EQ(helper.vectorCalls.back(), QStringList{"doc-002"});
    EXPECT_EQ(s.fetched, 1);
    // Once stored, a document whose vector is gone after re-indexing loses its row.
    db.exec("UPDATE documents SET embedded_at = 3000 WHERE id = 'doc-002'");
    helper.vectors.erase("doc-002");
    pass();
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM document_embeddings WHERE document_id = 'doc-002'"), 0);
    // No ready documents: labels and edges go, no line.
    db.exec("UPDATE documents SET status = 'pending'");
    const int lines = int(logs.size());
    pass();
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM document_labels"), 0);
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM document_edges"), 0);
    EXPECT_EQ(logs.size(), lines);
}

TEST_F(LayoutTest, KeptLabelsKeepIdsNamesAndColoursAndNewOnesTakeFreeColours)
{
    library(12);
    pass();
    // Each name records the label's colour at this moment, so a later change of either one can be
    // told from the other.
    db.exec("UPDATE document_labels SET name = 'n-' || color_index, status = 'done'");
    const QString l0 = labelOf("doc-000"), l1 = labelOf("doc-001"), l2 = labelOf("doc-002");
    const QString colours = text("SELECT group_concat(color_index) FROM (SELECT color_index FROM document_labels ORDER "
                                 "BY color_index)");
    EXPECT_EQ(colours, "0,1,2");
    // One more document in group 0 keeps every label.
    addDocument("doc-100");
    helper.vectors["doc-100"] = QVector<float>{1, 0, 0, 0, 0, 0, 0, 0.05f};
    pass();
    EXPECT_EQ(labelOf("doc-000"), l0);
    EXPECT_EQ(labelOf("doc-100"), l0);
    EXPECT_EQ(labelOf("doc-001"), l1);
    EXPECT_EQ(labelOf("doc-002"), l2);
    EXPECT_EQ(text("SELECT name FROM document_labels WHERE id = ?", {l1}),
              "n-" + text("SELECT color_index FROM document_labels WHERE id = ?", {l1}));

    // Kept labels on colours 0 and 2: two new labels get 1 and 3.
    db.exec("UPDATE document_labels SET color_index = CASE id WHEN ? THEN 0 WHEN ? THEN 2 ELSE 5 END", {l0, l2});
    db.exec("UPDATE document_labels SET source = 'user', name = '내 묶음' WHERE id = ?", {l2});
    for (int i = 0; i < 8; ++i) {
        const QString id = QStringLiteral("new-%1").arg(i);
        addDocument(id);
        QVector<float> v(8, 0.f);
        // Two new groups of four, on axes 6 and 7, far from the three existing ones.
        v[i < 4 ? 6 : 7] = 1;
        v[i % 3] = 0.02f;
        helper.vectors[id] = v;
    }
    // Group 1 moves away, so its label ends; the log names it.
    for (int i = 1; i < 12; i += 3)
        db.exec("UPDATE documents SET status = 'pending' WHERE id = ?", {QStringLiteral("doc-%1").arg(i, 3, 10, QLatin1Char('0'))});
    pass(true);
    EXPECT_EQ(text("SELECT color_index FROM document_labels WHERE id = ?", {l0}), "0");
    EXPECT_EQ(text("SELECT name || ',' || color_index FROM document_labels WHERE id = ?", {l2}), "내 묶음,2");
    // Both new labels have four members, so the tie falls to the colour. The free colours are
    // filled from the lowest up, skipping the kept 0 and 2.
    EXPECT_EQ(text("SELECT group_concat(color_index) FROM (SELECT color_index FROM document_labels WHERE id NOT IN "
                   "(?, ?) ORDER BY member_count DESC, color_index)",
                   {l0, l2}),
              "1,3");
    // The removed label's colour was changed to 5 above, but its name still dates from when the
    // colour was 1.
    EXPECT_TRUE(logs.contains("[GraphLayout] label removed: n-1")) << logs.join('\n').toStdString();
}

TEST_F(LayoutTest, ANaNVectorGetsAPositionButNoLabelAndCancellingKeepsThePreviousLayout)
{
    library(9);
    // Document 4 is in group 1, so the NaN replaces its main value. Comparisons with NaN are
    // false, so it can't be allowed to decide a neighbour or a cluster.
    helper.vectors["doc-004"][1] = std::numeric_limits<float>::quiet_NaN();
    pass();
    EXPECT_EQ(labelOf("doc-004"), "(null)");
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM document_edges WHERE source_id = 'doc-004' OR target_id = 'doc-004'"), 0);
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM document_embeddings WHERE document_id = 'doc-004'"), 1);

    const QString labels = text("SELECT group_concat(id) FROM document_labels");
    const QString positions = text("SELECT group_concat(x || y || z) FROM document_embeddings");
    addDocument("late");
    helper.vectors["late"] = QVector<float>{0, 0, 1, 0, 0, 0, 0, 0};
    // The callback asks to cancel from the start. Even the vector of "late" must stay unsaved, so
    // the old layout remains whole.
    EXPECT_THROW(wait(layout.run([] { return true; }, true)), JobCancelled);
    EXPECT_EQ(text("SELECT group_concat(id) FROM document_labels"), labels);
    EXPECT_EQ(text("SELECT group_concat(x || y || z) FROM document_embeddings"), positions);
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM document_embeddings WHERE document_id = 'late'"), 0);
    // The helper refusing ends the pass before any write.
    helper.unavailable = true;
    db.exec("UPDATE documents SET embedded_at = 5000 WHERE id = 'doc-000'");
    EXPECT_THROW(wait(layout.run([] { return false; }, false)), KnowledgeUnavailableException);
    helper.unavailable = false;
    // "doc-000" and "late" are both still due, because neither of the two passes that threw had
    // saved anything.
    EXPECT_EQ(pass().fetched, 2);
}

}  // namespace
}  // namespace orv
