/*
 * Declares the coroutine data access for the knowledge graph's tables and the plain structs passed
 * in and out of it. Calls take strings, lists and records by value, so a suspended coroutine owns
 * its inputs even after the caller's copies are gone. The store keeps a reference to the database,
 * which must outlive it and any task still running. Most state therefore lives in the tables, and
 * callers combine separate reads and writes into longer jobs such as layout or wiki building.
 */
#pragma once

#include "app/core/graph_snapshot.h"
#include "app/database/sql_database.h"
#include "app/knowledge/graph/entities.h"
#include "app/knowledge/graph/projection.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QSet>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace orv {

class AppDatabase;

// One "document_embeddings" row.
struct EmbeddingRecord {
    QString documentId;
    FloatVector embedding;
    int chunkCount = 0;
    qint64 sourceEmbeddedAt = 0;
    double x = 0, y = 0, z = 0;
    std::optional<QString> labelId;
    QString entityStatus;
    qint64 updatedAt = 0;
};

// One "document_labels" row.
struct LabelRecord {
    QString id;
    QString name;
    QString source;
    QString status;
    std::optional<QString> summary;
    int colorIndex = 0;
    int memberCount = 0;
    // When this is unset, a wiki build skips the closeness ordering and uses the members in the
    // order the store returned them.
    std::optional<FloatVector> centroid;
    qint64 createdAt = 0;
    qint64 updatedAt = 0;
};

struct FetchedVector {
    int chunkCount = 0;
    QString documentId;
    qint64 embeddedAt = 0;
    FloatVector vector;
};

struct LabelUpdate {
    QString id;
    bool isNew = false;
    int colorIndex = 0;
    int memberCount = 0;
    FloatVector centroid;
};

struct EdgeEntry {
    QString source;
    QString target;
    double similarity = 0;
    double score = 0;
};

struct EntityCounts {
    int done = 0;
    int failed = 0;
    int total = 0;
    bool operator==(const EntityCounts&) const = default;
};

struct DocumentEntity {
    int count = 0;
    QString name;
    EntityType type = EntityType::other;
    bool operator==(const DocumentEntity&) const = default;
};

struct SimilarDocument {
    QString id;
    QString name;
    double similarity = 0;
};

struct NodeRef {
    qint64 id = 0;
    QString key;
    QString name;
    bool operator==(const NodeRef&) const = default;
};

struct LabelMember {
    QString id;
    QString name;
    QString sourceUri;
    FloatVector embedding;
};

// Members closest to the label's centroid first (stable among equals).
void orderByCloseness(std::vector<LabelMember>& members, const FloatVector& centroid);

// One "label_wikis" row.
struct LabelWikiRecord {
    QString labelId;
    QString status;
    std::optional<QString> content;
    std::optional<QString> sourcesJson;
    std::optional<QString> conflictsJson;
    // The wiki build fills this with all member ids, sorted and joined by commas. Members b, a, c
    // give "a,b,c", so the same membership yields the same key whatever order it was read in.
    QString memberKey;
    std::optional<QString> error;
    qint64 updatedAt = 0;
    bool operator==(const LabelWikiRecord&) const = default;
};

// What saveLabelWiki writes; unset fields are left as they are.
struct LabelWikiWrite {
    QString status;
    std::optional<QString> content;
    std::optional<QString> sourcesJson;
    std::optional<QString> conflictsJson;
    std::optional<QString> memberKey;
    std::optional<QString> error;
    // An unset error means "keep the stored one", so erasing an old message needs this separate
    // flag. A wiki build sets it when it starts and when it finishes without notices.
    bool clearError = false;
};

// Data access of the graph tables: vectors, positions, labels, document
// edges, the projection, entities and wiki rows. Holds only the database.
class KnowledgeStore {
public:
    static constexpr int kIdBatch = 500;
    explicit KnowledgeStore(AppDatabase& db) : db_(db) {}

    // ---- layout ----
    QCoro::Task<std::vector<EmbeddingRecord>> embeddings();
    QCoro::Task<std::vector<LabelRecord>> allLabels();
    QCoro::Task<QSet<QString>> existingDocumentIds(QStringList ids);
    QCoro::Task<void> storeEmbeddings(std::vector<FetchedVector> records);
    QCoro::Task<void> deleteEmbeddings(QStringList ids);
    // documentLabels can express three cases for a document: a label id, an explicit absence of a
    // label (nullopt), and no entry at all.
    QCoro::Task<void> writeLayout(std::vector<EdgeEntry> edges, QHash<QString, std::optional<QString>> documentLabels,
                                  std::vector<LabelUpdate> labels, QHash<QString, Position> positions,
                                  std::optional<PcaModel> model);
    QCoro::Task<std::optional<PcaModel>> loadPcaModel();
    QCoro::Task<void> savePcaModel(PcaModel model);

    // ---- graph ----
    QCoro::Task<GraphSnapshot> loadSnapshot();
    QCoro::Task<EntityCounts> entityProgress();
    QCoro::Task<QStringList> pendingEntityDocuments();
    QCoro::Task<QList<DocumentEntity>> entitiesOfDocument(QString documentId);
    QCoro::Task<QList<SimilarDocument>> similarDocuments(QString documentId);
    QCoro::Task<QList<NodeRef>> graphNodes();
    QCoro::Task<std::vector<LabelRecord>> labelsToName();
    // Members carry their embeddings so that orderByCloseness can rank them without another read.
    QCoro::Task<std::vector<LabelMember>> labelMembers(QString labelId);
    QCoro::Task<QStringList> relatedDocumentsOfNodes(QSet<qint64> nodes, QSet<QString> exclude);
    std::shared_ptr<SqlWatch<std::optional<LabelWikiRecord>>> watchLabelWiki(QString labelId);

    QCoro::Task<void> resetFailedEntities();
    QCoro::Task<void> markEntitiesFailed(QString documentId);
    QCoro::Task<void> storeEntities(QString documentId, std::vector<std::vector<ExtractedEntity>> windows);
    QCoro::Task<void> setLabelName(QString labelId, QString name, QString status, std::optional<QString> summary);
    // A build stores the status "running" before its long steps, so a process that ends midway
    // leaves such a row behind. The wiki service awaits this call when it attaches.
    QCoro::Task<void> cancelRunningWikis();
    // One build writes the same row several times and relies on the merge: its final write sets
    // status and conflicts but carries no content.
    QCoro::Task<void> saveLabelWiki(QString labelId, LabelWikiWrite write);
    QCoro::Task<std::optional<LabelRecord>> labelById(QString labelId);
    QCoro::Task<void> renameLabel(QString labelId, QString name);

    // Sees the size of every id batch the existence check queries.
    std::function<void(int)> onIdBatch;

private:
    AppDatabase& db_;
};

}  // namespace orv
