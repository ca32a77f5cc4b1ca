#pragma once

#include "app/knowledge/helper/chunk_hit.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace orv {

class AppDatabase;
class KnowledgeEngine;

// A document as the graph sees it.
struct GraphDocument {
    QString id;
    QString name;
    QString sourceUri;
    QString sourceType;
    std::optional<qint64> embeddedAt;
    bool operator==(const GraphDocument&) const = default;
};

// What the graph and the wiki read of the documents.
class GraphDocuments {
public:
    virtual ~GraphDocuments() = default;
    // Documents whose status is "ready".
    virtual QCoro::Task<QList<GraphDocument>> readyDocuments() = 0;
    virtual QCoro::Task<std::optional<GraphDocument>> byId(QString id) = 0;
    // The first 400 characters of the content, or none.
    virtual QCoro::Task<std::optional<QString>> contentOf(QString id) = 0;
};

// The documents table read directly.
class DatabaseGraphDocuments : public GraphDocuments {
public:
    explicit DatabaseGraphDocuments(AppDatabase& db) : db_(db) {}
    QCoro::Task<QList<GraphDocument>> readyDocuments() override;
    QCoro::Task<std::optional<GraphDocument>> byId(QString id) override;
    QCoro::Task<std::optional<QString>> contentOf(QString id) override;

private:
    AppDatabase& db_;
};

// What the graph and the wiki ask of the knowledge helper. Throws
// KnowledgeUnavailableException while the helper is not ready.
class GraphHelper {
public:
    virtual ~GraphHelper() = default;
    virtual QCoro::Task<QList<DocumentVectorResult>> documentVectors(QStringList ids) = 0;
    virtual QCoro::Task<QList<ChunkHit>> listChunks(QString documentId) = 0;
    virtual QCoro::Task<QList<ChunkHit>> retrieve(QString query, QStringList allowedDocumentIds, int maxResults,
                                                  double minScore) = 0;
};

class EngineGraphHelper : public GraphHelper {
public:
    explicit EngineGraphHelper(KnowledgeEngine& engine) : engine_(engine) {}
    QCoro::Task<QList<DocumentVectorResult>> documentVectors(QStringList ids) override;
    QCoro::Task<QList<ChunkHit>> listChunks(QString documentId) override;
    QCoro::Task<QList<ChunkHit>> retrieve(QString query, QStringList allowedDocumentIds, int maxResults,
                                          double minScore) override;

private:
    KnowledgeEngine& engine_;
};

}  // namespace orv
