/*
 * Persists the state of the knowledge graph in SQL: vectors, positions, labels, similarity edges,
 * extracted entities and label wikis. Work is handed to db_ as a callback on a session, and writes
 * that take several statements run in a transaction so that readers don't meet half a change. The
 * entity_status column doubles as a work queue: storing a new or re-embedded vector makes a
 * document pending, and storing its entities or marking it failed takes it out again. Labels
 * follow a similar path, from a layout that creates them to the naming that settles them.
 * Documents can vanish while a caller is computing, so several writes check for the row again
 * before they store a result.
 */
#include "app/knowledge/graph/knowledge_store.h"

#include "app/core/time_text.h"
#include "app/database/app_database.h"

#include <QByteArray>
#include <algorithm>

namespace orv {

namespace {

// Nodes are shared between documents, and a mention is what keeps one alive. Run this after the
// mentions of a transaction are in their final state, or nodes about to be mentioned are deleted
// too.
const QString kDropOrphanNodes = QStringLiteral("DELETE FROM graph_nodes WHERE id NOT IN (SELECT node_id FROM graph_mentions)");

// Gives "?,?,?" for 3 and an empty text for 0. The callers keep empty lists away from it, either
// by a branch of their own or by a loop that doesn't run.
QString placeholders(qsizetype n)
{
    QStringList marks;
    for (qsizetype i = 0; i < n; ++i)
        marks << QStringLiteral("?");
    return marks.join(QLatin1Char(','));
}

std::optional<QString> optText(const SqlValue& v)
{
    if (v.isNull())
        return std::nullopt;
    return v.toText();
}

EmbeddingRecord embeddingOf(const SqlRow& r)
{
    EmbeddingRecord e;
    e.documentId = r.value(QStringLiteral("document_id")).toText();
    e.embedding = decodeVectorBlob(r.value(QStringLiteral("embedding")).toBlob());
    e.chunkCount = int(r.value(QStringLiteral("chunk_count")).toInteger());
    // This is the document's embedding time when the vector was fetched, not the time of the
    // write. storeEmbeddings compares it to detect a document that was embedded again.
    e.sourceEmbeddedAt = r.value(QStringLiteral("source_embedded_at")).toInteger();
    e.x = r.value(QStringLiteral("x")).toReal();
    e.y = r.value(QStringLiteral("y")).toReal();
    e.z = r.value(QStringLiteral("z")).toReal();
    e.labelId = optText(r.value(QStringLiteral("label_id")));
    e.entityStatus = r.value(QStringLiteral("entity_status")).toText();
    e.updatedAt = r.value(QStringLiteral("updated_at")).toInteger();
    return e;
}

LabelRecord labelOf(const SqlRow& r)
{
    LabelRecord l;
    l.id = r.value(QStringLiteral("id")).toText();
    l.name = r.value(QStringLiteral("name")).toText();
    l.source = r.value(QStringLiteral("source")).toText();
    l.status = r.value(QStringLiteral("status")).toText();
    l.summary = optText(r.value(QStringLiteral("summary")));
    l.colorIndex = int(r.value(QStringLiteral("color_index")).toInteger());
    l.memberCount = int(r.value(QStringLiteral("member_count")).toInteger());
    const SqlValue c = r.value(QStringLiteral("centroid"));
    // A label without a stored centroid keeps the default vector instead of decoding a NULL blob.
    if (!c.isNull())
        l.centroid = decodeVectorBlob(c.toBlob());
    l.createdAt = r.value(QStringLiteral("created_at")).toInteger();
    l.updatedAt = r.value(QStringLiteral("updated_at")).toInteger();
    return l;
}

// Larger labels come first, and among equal sizes the older one. labelsIn applies it, so allLabels
// and the clusters of a snapshot agree on the order.
const QString kLabelOrder = QStringLiteral(" ORDER BY member_count DESC, created_at ASC");

std::vector<LabelRecord> labelsIn(SqlSession& s)
{
    std::vector<LabelRecord> out;
    for (const SqlRow& r : s.query(QStringLiteral("SELECT * FROM document_labels") + kLabelOrder))
        out.push_back(labelOf(r));
    return out;
}

// Returns the subset of ids that still have a documents row. The list is split so that one
// statement never binds more than kIdBatch parameters: 2 * kIdBatch + 1 ids take three queries,
// the last with a single id. Duplicates in the input are harmless because the result is a set, and
// an empty input runs no query.
QSet<QString> existingIn(SqlSession& s, const QStringList& ids, const std::function<void(int)>& observe)
{
    QSet<QString> out;
    for (qsizetype at = 0; at < ids.size(); at += KnowledgeStore::kIdBatch) {
        const QStringList batch = ids.mid(at, KnowledgeStore::kIdBatch);
        // The observer hears the size of a batch before its query runs, and may be unset.
        if (observe)
            observe(int(batch.size()));
        SqlArgs args(batch.begin(), batch.end());
        for (const SqlRow& r :
             s.query(QStringLiteral("SELECT id FROM documents WHERE id IN (") + placeholders(batch.size()) + ")", args))
            out.insert(r.at(0).toText());
    }
    return out;
}

QByteArray base64Of(const QByteArray& bytes)
{
    return bytes.toBase64(QByteArray::Base64Encoding);
}

// Takes a session rather than opening its own, so writeLayout can save the model in the same
// transaction as the positions. The upsert keeps a single graph_pca row, and the binary model goes
// in as Base64 because the value is stored as text.
void savePca(SqlSession& s, const PcaModel& model)
{
    s.execute(QStringLiteral("INSERT INTO settings (key, value) VALUES ('graph_pca', ?) "
                             "ON CONFLICT(key) DO UPDATE SET value = excluded.value"),
              {QString::fromLatin1(base64Of(encodePcaModel(model)))});
}

// Accepts the optional row straight from queryOne, so a label without a wiki maps to none.
// Nullable columns stay optional, which keeps "never written" apart from an empty text.
std::optional<LabelWikiRecord> wikiOf(const std::optional<SqlRow>& r)
{
    if (!r)
        return std::nullopt;
    LabelWikiRecord w;
    w.labelId = r->value(QStringLiteral("label_id")).toText();
    w.status = r->value(QStringLiteral("status")).toText();
    w.content = optText(r->value(QStringLiteral("content")));
    w.sourcesJson = optText(r->value(QStringLiteral("sources_json")));
    w.conflictsJson = optText(r->value(QStringLiteral("conflicts_json")));
    w.memberKey = r->value(QStringLiteral("member_key")).toText();
    w.error = optText(r->value(QStringLiteral("error")));
    w.updatedAt = r->value(QStringLiteral("updated_at")).toInteger();
    return w;
}

}  // namespace

void orderByCloseness(std::vector<LabelMember>& members, const FloatVector& centroid)
{
    // The stable sort leaves equally close members in their incoming order. The accessor hands out
    // a view of the embedding, so comparisons don't copy vectors.
    std::stable_sort(members.begin(), members.end(),
                     compareByCloseness<LabelMember>(centroid, [](const LabelMember& m) {
                         return std::span<const float>(m.embedding);
                     }));
}

QCoro::Task<std::vector<EmbeddingRecord>> KnowledgeStore::embeddings()
{
    auto task = db_.run([](SqlSession& s) {
        std::vector<EmbeddingRecord> out;
        for (const SqlRow& r : s.query(QStringLiteral("SELECT * FROM document_embeddings")))
            out.push_back(embeddingOf(r));
        return out;
    });
    co_return co_await std::move(task);
}

QCoro::Task<std::vector<LabelRecord>> KnowledgeStore::allLabels()
{
    auto task = db_.run([](SqlSession& s) { return labelsIn(s); });
    co_return co_await std::move(task);
}

QCoro::Task<QSet<QString>> KnowledgeStore::existingDocumentIds(QStringList ids)
{
    // The callback is copied into the lambda, which therefore doesn't reach back through this when
    // it runs.
    auto observe = onIdBatch;
    auto task = db_.run([ids, observe](SqlSession& s) { return existingIn(s, ids, observe); });
    co_return co_await std::move(task);
}

// Upserts fetched vectors while keeping what earlier layouts and extractions found. A first vector
// starts at the origin, unlabelled and pending. A vector with the same embedding time keeps
// position, label and entity status. One with a different time keeps position and label but loses
// its entities and becomes pending. For example, a stored row with time 100 and status done stays
// done when 100 arrives again, and turns pending when 200 arrives.
QCoro::Task<void> KnowledgeStore::storeEmbeddings(std::vector<FetchedVector> records)
{
    auto observe = onIdBatch;
    auto task = db_.transaction([records = std::move(records), observe](SqlSession& s) {
        const qint64 now = qint64(nowMs());
        QStringList ids;
        for (const auto& r : records)
            ids << r.documentId;
        const QSet<QString> existing = existingIn(s, ids, observe);
        bool cleared = false;
        for (const auto& r : records) {
            // The document may have been deleted between fetching its vector and this write;
            // storing it anyway would leave an embedding without a document.
            if (!existing.contains(r.documentId))
                continue;
            const auto old = s.queryOne(QStringLiteral("SELECT * FROM document_embeddings WHERE document_id = ?"),
                                        {r.documentId});
            std::optional<EmbeddingRecord> prev;
            if (old)
                prev = embeddingOf(*old);
            // Any difference counts, not just a later time. A document without an earlier row
            // isn't reindexed, as it has no old entities to clear.
            const bool reindexed = prev && prev->sourceEmbeddedAt != r.embeddedAt;
            if (reindexed) {
                s.execute(QStringLiteral("DELETE FROM graph_mentions WHERE document_id = ?"), {r.documentId});
                s.execute(QStringLiteral("DELETE FROM graph_edges WHERE document_id = ?"), {r.documentId});
                cleared = true;
            }
            // REPLACE rewrites the whole row, so position, label and status have to be carried
            // over from prev explicitly or they would be lost.
            s.execute(QStringLiteral("INSERT OR REPLACE INTO document_embeddings (document_id, embedding, chunk_count, "
                                     "source_embedded_at, x, y, z, label_id, entity_status, updated_at) "
                                     "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                      {r.documentId, encodeVectorBlob(r.vector), r.chunkCount, r.embeddedAt, prev ? prev->x : 0.0,
                       prev ? prev->y : 0.0, prev ? prev->z : 0.0,
                       prev ? SqlValue(prev->labelId) : SqlValue(),
                       (!prev || reindexed) ? QStringLiteral("pending") : prev->entityStatus, now});
        }
        // Once after the loop is enough, since a node may lose its last mention only after several
        // documents have been cleared. Without deleted mentions there is nothing to look for.
        if (cleared)
            s.execute(kDropOrphanNodes);
    });
    co_await std::move(task);
}

// Removes what the graph holds about these documents but leaves their documents rows alone. An id
// that isn't stored simply matches no rows.
QCoro::Task<void> KnowledgeStore::deleteEmbeddings(QStringList ids)
{
    auto task = db_.transaction([ids](SqlSession& s) {
        for (const QString& id : ids) {
            s.execute(QStringLiteral("DELETE FROM graph_mentions WHERE document_id = ?"), {id});
            s.execute(QStringLiteral("DELETE FROM graph_edges WHERE document_id = ?"), {id});
            // A similarity edge is stored once, with the document at either end, so both columns
            // have to be checked.
            s.execute(QStringLiteral("DELETE FROM document_edges WHERE source_id = ? OR target_id = ?"), {id, id});
            s.execute(QStringLiteral("DELETE FROM document_embeddings WHERE document_id = ?"), {id});
        }
        s.execute(kDropOrphanNodes);
    });
    co_await std::move(task);
}

// Replaces the stored layout in one transaction, so a snapshot can't pair new positions with old
// labels or edges. The labels argument is the complete set: a stored label missing from it is
// deleted. Positions, by contrast, touch just the documents they name.
QCoro::Task<void> KnowledgeStore::writeLayout(std::vector<EdgeEntry> edges,
                                              QHash<QString, std::optional<QString>> documentLabels,
                                              std::vector<LabelUpdate> labels, QHash<QString, Position> positions,
                                              std::optional<PcaModel> model)
{
    auto observe = onIdBatch;
    auto task = db_.transaction([edges = std::move(edges), documentLabels = std::move(documentLabels),
                                 labels = std::move(labels), positions = std::move(positions),
                                 model = std::move(model), observe](SqlSession& s) {
        const qint64 now = qint64(nowMs());
        QStringList keep;
        for (const auto& l : labels)
            keep << l.id;
        // With no labels left, the whole table is emptied. The other branch needs at least one id
        // for its placeholder list.
        if (keep.isEmpty()) {
            s.execute(QStringLiteral("DELETE FROM document_labels"));
        } else {
            SqlArgs args(keep.begin(), keep.end());
            s.execute(QStringLiteral("DELETE FROM document_labels WHERE id NOT IN (") + placeholders(keep.size()) + ")",
                      args);
        }
        for (const auto& l : labels) {
            // The insert names no name, source or status, so these come from the table's column
            // defaults. The update leaves them, the summary and created_at untouched, which is how
            // a name given by the user or the model survives a new layout.
            if (l.isNew)
                s.execute(QStringLiteral("INSERT INTO document_labels (id, color_index, member_count, centroid, "
                                         "created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?)"),
                          {l.id, l.colorIndex, l.memberCount, encodeVectorBlob(l.centroid), now, now});
            else
                s.execute(QStringLiteral("UPDATE document_labels SET color_index = ?, member_count = ?, centroid = ?, "
                                         "updated_at = ? WHERE id = ?"),
                          {l.colorIndex, l.memberCount, encodeVectorBlob(l.centroid), now, l.id});
        }
        // Both uses below need the same existence check, so the ids are pooled first. Positions
        // for A and B with an edge A to C give A, B and C.
        QStringList ids = positions.keys();
        for (const auto& e : edges)
            ids << e.source << e.target;
        ids.removeDuplicates();
        const QSet<QString> existing = existingIn(s, ids, observe);
        for (auto it = positions.cbegin(); it != positions.cend(); ++it) {
            if (!existing.contains(it.key()))
                continue;
            // A document absent from documentLabels yields an empty optional, just like one mapped
            // to none, and in both cases label_id is cleared to NULL.
            const auto label = documentLabels.value(it.key());
            s.execute(QStringLiteral("UPDATE document_embeddings SET x = ?, y = ?, z = ?, label_id = ? "
                                     "WHERE document_id = ?"),
                      {it.value()[0], it.value()[1], it.value()[2], label ? SqlValue(*label) : SqlValue(), it.key()});
        }
        // Edges carry no state worth keeping between layouts, so they are rebuilt from scratch. An
        // edge is dropped when either end no longer exists.
        s.execute(QStringLiteral("DELETE FROM document_edges"));
        for (const auto& e : edges)
            if (existing.contains(e.source) && existing.contains(e.target))
                s.execute(QStringLiteral("INSERT INTO document_edges (source_id, target_id, similarity, score) "
                                         "VALUES (?, ?, ?, ?)"),
                          {e.source, e.target, e.similarity, e.score});
        // Without a model, the one saved earlier stays in place.
        if (model)
            savePca(s, *model);
    });
    co_await std::move(task);
}

// Reads back what savePca wrote. A missing setting or damaged Base64 gives none, so a caller has
// to be ready to work without a stored model.
QCoro::Task<std::optional<PcaModel>> KnowledgeStore::loadPcaModel()
{
    auto task = db_.run([](SqlSession& s) -> std::optional<PcaModel> {
        const auto row = s.queryOne(QStringLiteral("SELECT value FROM settings WHERE key = 'graph_pca'"));
        if (!row)
            return std::nullopt;
        const QByteArray text = row->at(0).toText().toLatin1();
        // By default Qt skips invalid characters and returns whatever bytes remain. Aborting
        // instead keeps a damaged text from reaching decodePcaModel as shifted data.
        const auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            return std::nullopt;
        return decodePcaModel(*decoded);
    });
    co_return co_await std::move(task);
}

QCoro::Task<void> KnowledgeStore::savePcaModel(PcaModel model)
{
    auto task = db_.run([model = std::move(model)](SqlSession& s) { savePca(s, model); });
    co_await std::move(task);
}

// ---- graph -------------------------------------------------------------------

QCoro::Task<GraphSnapshot> KnowledgeStore::loadSnapshot()
{
    // Points, edges and clusters are read within one callback. The join leaves out embeddings
    // whose document is gone, so the points have a name and source to show.
    auto task = db_.run([](SqlSession& s) {
        GraphSnapshot g;
        for (const SqlRow& r : s.query(QStringLiteral(
                 "SELECT d.id AS id, d.name AS name, d.source_uri AS source_uri, e.x AS x, e.y AS y, e.z AS z, "
                 "e.label_id AS label_id FROM document_embeddings e JOIN documents d ON d.id = e.document_id")))
            g.points.push_back({r.value(QStringLiteral("id")).toText(), r.value(QStringLiteral("name")).toText(),
                                r.value(QStringLiteral("x")).toReal(), r.value(QStringLiteral("y")).toReal(),
                                r.value(QStringLiteral("z")).toReal(), optText(r.value(QStringLiteral("label_id"))),
                                r.value(QStringLiteral("source_uri")).toText()});
        // The query sets no order, so sorting by id makes the sequence of points repeatable from
        // one load to the next.
        std::sort(g.points.begin(), g.points.end(), [](const GraphPoint& a, const GraphPoint& b) {
            return QString::compare(a.id, b.id, Qt::CaseSensitive) < 0;
        });
        for (const SqlRow& r : s.query(QStringLiteral("SELECT source_id, target_id, similarity FROM document_edges")))
            g.edges.push_back({r.at(2).toReal(), r.at(0).toText(), r.at(1).toText()});
        for (const LabelRecord& l : labelsIn(s))
            g.clusters.push_back({l.id, l.name, l.status, l.colorIndex, l.memberCount, l.summary});
        return g;
    });
    co_return co_await std::move(task);
}

QCoro::Task<EntityCounts> KnowledgeStore::entityProgress()
{
    auto task = db_.run([](SqlSession& s) {
        EntityCounts c;
        for (const SqlRow& r : s.query(QStringLiteral(
                 "SELECT entity_status AS s, COUNT(*) AS n FROM document_embeddings GROUP BY entity_status"))) {
            const int n = int(r.at(1).toInteger());
            const QString status = r.at(0).toText();
            if (status == QLatin1String("done"))
                c.done = n;
            else if (status == QLatin1String("failed"))
                c.failed = n;
            // Every status adds to the total, but just done and failed have counters of their own.
            // With 5 done, 1 failed and 4 pending the total is 10, and the open work is 10 - 5 - 1
            // = 4.
            c.total += n;
        }
        return c;
    });
    co_return co_await std::move(task);
}

QCoro::Task<QStringList> KnowledgeStore::pendingEntityDocuments()
{
    auto task = db_.run([](SqlSession& s) {
        QStringList ids;
        // Hands out at most 10 documents, the longest untouched first, with the id settling ties.
        // A caller works through the queue by asking again, and must store entities or mark a
        // failure for each document in between, or the same ones come back.
        for (const SqlRow& r : s.query(QStringLiteral("SELECT document_id FROM document_embeddings WHERE entity_status = "
                                                      "'pending' ORDER BY updated_at ASC, document_id ASC LIMIT 10")))
            ids << r.at(0).toText();
        return ids;
    });
    co_return co_await std::move(task);
}

QCoro::Task<QList<DocumentEntity>> KnowledgeStore::entitiesOfDocument(QString documentId)
{
    auto task = db_.run([documentId](SqlSession& s) {
        QList<DocumentEntity> out;
        // Returns the 12 strongest entities. The count is the number of text windows that mention
        // the entity, as storeEntities writes it, not the number of occurrences.
        for (const SqlRow& r : s.query(QStringLiteral("SELECT n.name AS name, n.type AS type, m.count AS count FROM "
                                                      "graph_mentions m JOIN graph_nodes n ON n.id = m.node_id WHERE "
                                                      "m.document_id = ? ORDER BY m.count DESC, n.name LIMIT ?"),
                                       {documentId, 12}))
            out.push_back({int(r.at(2).toInteger()), r.at(0).toText(), entityTypeFromText(r.at(1).toText())});
        return out;
    });
    co_return co_await std::move(task);
}

QCoro::Task<QList<SimilarDocument>> KnowledgeStore::similarDocuments(QString documentId)
{
    auto task = db_.run([documentId](SqlSession& s) {
        QList<SimilarDocument> out;
        // Looks at an edge from whichever end the document is on: an edge A to B shows B when
        // asked for A, and A when asked for B. The numbered parameter ?1 lets the single bound id
        // serve all its places in the statement.
        for (const SqlRow& r : s.query(
                 QStringLiteral("SELECT CASE WHEN e.source_id = ?1 THEN e.target_id ELSE e.source_id END AS other, "
                                "d.name AS name, e.similarity AS similarity FROM document_edges e JOIN documents d ON "
                                "d.id = (CASE WHEN e.source_id = ?1 THEN e.target_id ELSE e.source_id END) "
                                "WHERE e.source_id = ?1 OR e.target_id = ?1 ORDER BY e.similarity DESC"),
                 {documentId}))
            out.push_back({r.at(0).toText(), r.at(1).toText(), r.at(2).toReal()});
        return out;
    });
    co_return co_await std::move(task);
}

QCoro::Task<QList<NodeRef>> KnowledgeStore::graphNodes()
{
    auto task = db_.run([](SqlSession& s) {
        QList<NodeRef> out;
        for (const SqlRow& r : s.query(QStringLiteral("SELECT id, key, name FROM graph_nodes")))
            out.push_back({r.at(0).toInteger(), r.at(1).toText(), r.at(2).toText()});
        return out;
    });
    co_return co_await std::move(task);
}

QCoro::Task<std::vector<LabelRecord>> KnowledgeStore::labelsToName()
{
    auto task = db_.run([](SqlSession& s) {
        std::vector<LabelRecord> out;
        // A label leaves this list once setLabelName gives it another status or renameLabel sets
        // it to done.
        for (const SqlRow& r : s.query(QStringLiteral("SELECT * FROM document_labels WHERE status = 'pending'")))
            out.push_back(labelOf(r));
        return out;
    });
    co_return co_await std::move(task);
}

QCoro::Task<std::vector<LabelMember>> KnowledgeStore::labelMembers(QString labelId)
{
    auto task = db_.run([labelId](SqlSession& s) {
        std::vector<LabelMember> out;
        // The rows come in no particular order. The embedding is included so that orderByCloseness
        // can rank the members against a centroid.
        for (const SqlRow& r : s.query(QStringLiteral("SELECT d.id, d.name, d.source_uri, e.embedding FROM "
                                                      "document_embeddings e JOIN documents d ON d.id = e.document_id "
                                                      "WHERE e.label_id = ?"),
                                       {labelId}))
            out.push_back({r.at(0).toText(), r.at(1).toText(), r.at(2).toText(), decodeVectorBlob(r.at(3).toBlob())});
        return out;
    });
    co_return co_await std::move(task);
}

// Finds up to four documents that share entities with the given nodes, directly or one step away.
// A mention of a given node counts double, a mention of a neighbour once. If a document mentions a
// given node 3 times and a neighbour 2 times, it scores 3 * 2 + 2 * 1 = 8 and ranks ahead of one
// that mentions the neighbour 7 times.
QCoro::Task<QStringList> KnowledgeStore::relatedDocumentsOfNodes(QSet<qint64> nodes, QSet<QString> exclude)
{
    // Nothing can be related to no nodes, so the database isn't asked.
    if (nodes.isEmpty())
        co_return QStringList{};
    auto task = db_.run([nodes, exclude](SqlSession& s) {
        QList<qint64> ordered(nodes.begin(), nodes.end());
        std::sort(ordered.begin(), ordered.end());
        QSet<qint64> neighbours;
        for (qint64 node : ordered)
            for (const SqlRow& r : s.query(
                     QStringLiteral("SELECT other, SUM(weight) AS w FROM (SELECT target_id AS other, weight FROM "
                                    "graph_edges WHERE source_id = ?1 UNION ALL SELECT source_id AS other, weight FROM "
                                    "graph_edges WHERE target_id = ?1) GROUP BY other ORDER BY w DESC LIMIT ?2"),
                     {node, 3}))
                if (!nodes.contains(r.at(0).toInteger()))
                    neighbours.insert(r.at(0).toInteger());
        QHash<QString, qint64> scores;
        auto pass = [&](const QSet<qint64>& set, int weight) {
            // Having no neighbours is normal, and this keeps an empty placeholder list out of the
            // statement.
            if (set.isEmpty())
                return;
            SqlArgs args(set.begin(), set.end());
            for (const SqlRow& r : s.query(QStringLiteral("SELECT document_id, count FROM graph_mentions WHERE node_id IN (")
                                               + placeholders(set.size()) + ")",
                                           args)) {
                const QString doc = r.at(0).toText();
                if (!exclude.contains(doc))
                    scores[doc] += weight * r.at(1).toInteger();
            }
        };
        pass(nodes, 2);
        pass(neighbours, 1);
        QStringList ids = scores.keys();
        // A hash has no dependable key order, so equal scores are settled by id to keep the choice
        // of four repeatable.
        std::sort(ids.begin(), ids.end(), [&](const QString& a, const QString& b) {
            if (scores[a] != scores[b])
                return scores[a] > scores[b];
            return QString::compare(a, b, Qt::CaseSensitive) < 0;
        });
        return ids.mid(0, 4);
    });
    co_return co_await std::move(task);
}

std::shared_ptr<SqlWatch<std::optional<LabelWikiRecord>>> KnowledgeStore::watchLabelWiki(QString labelId)
{
    // The watch is tied to label_wikis, the one table its query reads. A query extended to another
    // table would need that table listed here too.
    return db_.watch<std::optional<LabelWikiRecord>>(
        {QStringLiteral("label_wikis")}, [labelId](SqlSession& s) {
            return wikiOf(s.queryOne(QStringLiteral("SELECT * FROM label_wikis WHERE label_id = ?"), {labelId}));
        });
}

// Puts failed documents back in the queue. updated_at isn't touched, so they take their place by
// their old time rather than at the end.
QCoro::Task<void> KnowledgeStore::resetFailedEntities()
{
    auto task = db_.execute(
        QStringLiteral("UPDATE document_embeddings SET entity_status = 'pending' WHERE entity_status = 'failed'"));
    co_await std::move(task);
}

// Changes the status alone, which takes the document out of pendingEntityDocuments until
// resetFailedEntities or a new embedding brings it back.
QCoro::Task<void> KnowledgeStore::markEntitiesFailed(QString documentId)
{
    auto task = db_.execute(
        QStringLiteral("UPDATE document_embeddings SET entity_status = 'failed' WHERE document_id = ?"), {documentId});
    co_await std::move(task);
}

// Replaces a document's mentions and edges with those found in its text windows. A mention counts
// the windows containing an entity, and an edge counts the windows containing both of its ends.
// With entities 1, 2, 1 in one window and 1, 3 in the next, node 1 gets count 2, nodes 2 and 3 get
// 1, and the pairs (1,2) and (1,3) each get weight 1.
QCoro::Task<void> KnowledgeStore::storeEntities(QString documentId, std::vector<std::vector<ExtractedEntity>> windows)
{
    auto task = db_.transaction([documentId, windows = std::move(windows)](SqlSession& s) {
        // Extraction takes time, and the embedding may have been deleted meanwhile. Going on would
        // leave mentions that belong to no stored document.
        if (!s.queryOne(QStringLiteral("SELECT document_id FROM document_embeddings WHERE document_id = ?"), {documentId}))
            return;
        // Clearing the old rows first makes a repeated run replace the counts instead of adding to
        // them.
        s.execute(QStringLiteral("DELETE FROM graph_mentions WHERE document_id = ?"), {documentId});
        s.execute(QStringLiteral("DELETE FROM graph_edges WHERE document_id = ?"), {documentId});
        std::map<qint64, int> mentions;
        std::map<std::pair<qint64, qint64>, int> pairs;
        for (const auto& window : windows) {
            QSet<qint64> ids;
            for (const auto& entity : window) {
                // The key decides which spellings count as the same node, across windows and
                // documents. A name that yields no key is skipped and doesn't affect the rest of
                // the window.
                const auto key = entityKey(entity.name);
                if (!key)
                    continue;
                const QString name = entity.name.trimmed();
                const QString type = entityTypeName(entity.type);
                qint64 id = 0;
                if (const auto row = s.queryOne(QStringLiteral("SELECT id, type FROM graph_nodes WHERE key = ?"), {*key})) {
                    id = row->at(0).toInteger();
                    // The first stored name stays, and the type changes just from "other" to
                    // something more specific. Two specific types that disagree therefore don't
                    // overwrite each other.
                    if (row->at(1).toText() == QLatin1String("other") && entity.type != EntityType::other)
                        s.execute(QStringLiteral("UPDATE graph_nodes SET type = ? WHERE id = ?"), {type, id});
                } else {
                    s.execute(QStringLiteral("INSERT INTO graph_nodes (key, name, type) VALUES (?, ?, ?)"),
                              {*key, name, type});
                    // Has to be read right after the insert, before another insert on this session
                    // changes it.
                    id = s.lastInsertRowId();
                }
                if (!ids.contains(id)) {
                    ids.insert(id);
                    mentions[id] += 1;
                }
            }
            // A set has no fixed order, so sorting puts the smaller id first in a pair. Otherwise
            // the same two nodes could be counted separately as (1,2) and (2,1).
            QList<qint64> sorted(ids.begin(), ids.end());
            std::sort(sorted.begin(), sorted.end());
            for (qsizetype i = 0; i < sorted.size(); ++i)
                for (qsizetype j = i + 1; j < sorted.size(); ++j)
                    pairs[{sorted[i], sorted[j]}] += 1;
        }
        for (const auto& [node, count] : mentions)
            s.execute(QStringLiteral("INSERT INTO graph_mentions (node_id, document_id, count) VALUES (?, ?, ?)"),
                      {node, documentId, count});
        for (const auto& [pair, weight] : pairs)
            s.execute(QStringLiteral("INSERT INTO graph_edges (source_id, target_id, document_id, weight) VALUES "
                                     "(?, ?, ?, ?)"),
                      {pair.first, pair.second, documentId, weight});
        // Reached even when the windows held no usable entity, so such a document is finished
        // instead of staying in the queue.
        s.execute(QStringLiteral("UPDATE document_embeddings SET entity_status = 'done' WHERE document_id = ?"),
                  {documentId});
        // Comes after the new mentions are in place, since nodes created above have none until
        // then. It removes nodes that this document alone used to mention.
        s.execute(kDropOrphanNodes);
    });
    co_await std::move(task);
}

// Stores a generated name. The condition on source protects a name chosen by the user: if
// renameLabel ran while this one was being generated, the update matches no row and the late
// result is dropped without an error. An absent summary is written as NULL and so clears an
// earlier one.
QCoro::Task<void> KnowledgeStore::setLabelName(QString labelId, QString name, QString status,
                                               std::optional<QString> summary)
{
    auto task = db_.execute(QStringLiteral("UPDATE document_labels SET name = ?, status = ?, summary = ?, updated_at = ? "
                                           "WHERE id = ? AND source = 'auto'"),
                            {name, status, SqlValue(summary), qint64(nowMs()), labelId});
    co_await std::move(task);
}

QCoro::Task<void> KnowledgeStore::cancelRunningWikis()
{
    // Content already saved for a running wiki stays; just the status changes.
    auto task = db_.execute(QStringLiteral("UPDATE label_wikis SET status = 'cancelled' WHERE status = 'running'"));
    co_await std::move(task);
}

// Writes part of a wiki: status and updated_at change on every save, while other fields left empty
// in w keep their stored values. The update is tried first and a row is inserted if none was
// there.
QCoro::Task<void> KnowledgeStore::saveLabelWiki(QString labelId, LabelWikiWrite w)
{
    auto task = db_.transaction([labelId, w](SqlSession& s) {
        // A layout may have deleted the label while its wiki was being written; the result is then
        // dropped.
        if (!s.queryOne(QStringLiteral("SELECT id FROM document_labels WHERE id = ?"), {labelId}))
            return;
        const qint64 now = qint64(nowMs());
        QStringList sets = {QStringLiteral("status = ?")};
        SqlArgs args = {w.status};
        // Adds the SQL fragment and its value together, so the placeholders and arguments stay in
        // the same order. Content plus clearError, for example, gives "status = ?, content = ?,
        // error = NULL, updated_at = ?" with three values, followed by the label id for the WHERE
        // clause.
        auto add = [&](const char* column, const std::optional<QString>& v) {
            if (v) {
                sets << QString::fromLatin1(column) + QStringLiteral(" = ?");
                args.push_back(*v);
            }
        };
        add("content", w.content);
        add("sources_json", w.sourcesJson);
        add("conflicts_json", w.conflictsJson);
        add("member_key", w.memberKey);
        // A new error wins over clearError. With neither set, the stored error remains.
        if (w.error) {
            add("error", w.error);
        } else if (w.clearError) {
            sets << QStringLiteral("error = NULL");
        }
        sets << QStringLiteral("updated_at = ?");
        args.push_back(now);
        SqlArgs updateArgs = args;
        updateArgs.push_back(labelId);
        const int changed = s.execute(
            QStringLiteral("UPDATE label_wikis SET ") + sets.join(QStringLiteral(", ")) + " WHERE label_id = ?",
            updateArgs);
        // No changed row means this label has no wiki yet, which leads to the insert below.
        if (changed > 0)
            return;
        // In a first row there is nothing to keep, so absent fields become NULL, except
        // member_key, which gets an empty text.
        s.execute(QStringLiteral("INSERT INTO label_wikis (label_id, status, content, sources_json, conflicts_json, "
                                 "member_key, error, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
                  {labelId, w.status, SqlValue(w.content), SqlValue(w.sourcesJson), SqlValue(w.conflictsJson),
                   w.memberKey.value_or(QString()), SqlValue(w.error), now});
    });
    co_await std::move(task);
}

QCoro::Task<std::optional<LabelRecord>> KnowledgeStore::labelById(QString labelId)
{
    auto task = db_.run([labelId](SqlSession& s) -> std::optional<LabelRecord> {
        const auto row = s.queryOne(QStringLiteral("SELECT * FROM document_labels WHERE id = ?"), {labelId});
        if (!row)
            return std::nullopt;
        return labelOf(*row);
    });
    co_return co_await std::move(task);
}

// Makes the name the user's own: source 'user' shuts out later calls of setLabelName, and status
// 'done' takes the label off the list of labelsToName. The summary stays as it was.
QCoro::Task<void> KnowledgeStore::renameLabel(QString labelId, QString name)
{
    auto task = db_.execute(QStringLiteral("UPDATE document_labels SET name = ?, source = 'user', status = 'done', "
                                           "updated_at = ? WHERE id = ?"),
                            {name, qint64(nowMs()), labelId});
    co_await std::move(task);
}

}  // namespace orv
