/*
 * Feeds the graph from two sources: document rows read with SQL through db_, and vector or passage
 * lookups passed on to engine_. The database methods share one column list and one row mapper, so
 * a listed document and one looked up by id are filled the same way. A missing row becomes an
 * empty optional rather than an error. The engine methods add no logic of their own: they move
 * their arguments on and return what the engine's task yields.
 */
#include "app/knowledge/graph/graph_sources.h"

#include "app/database/app_database.h"
#include "app/knowledge/helper/knowledge_engine.h"

namespace orv {

namespace {

GraphDocument documentOf(const SqlRow& r)
{
    GraphDocument d;
    d.id = r.value(QStringLiteral("id")).toText();
    d.name = r.value(QStringLiteral("name")).toText();
    d.sourceUri = r.value(QStringLiteral("source_uri")).toText();
    d.sourceType = r.value(QStringLiteral("source_type")).toText();
    const SqlValue e = r.value(QStringLiteral("embedded_at"));
    // A NULL stays an empty optional, so a document without a stored time differs from one stamped
    // 0.
    if (!e.isNull())
        d.embeddedAt = e.toInteger();
    return d;
}

// Ends without a trailing space, so an appended WHERE clause has to begin with one.
const QString kColumns = QStringLiteral("SELECT id, name, source_uri, source_type, embedded_at FROM documents");

}  // namespace

QCoro::Task<QList<GraphDocument>> DatabaseGraphDocuments::readyDocuments()
{
    auto task = db_.run([](SqlSession& s) {
        QList<GraphDocument> out;
        for (const SqlRow& r : s.query(kColumns + QStringLiteral(" WHERE status IN ('ready')")))
            out.push_back(documentOf(r));
        return out;
    });
    co_return co_await std::move(task);
}

QCoro::Task<std::optional<GraphDocument>> DatabaseGraphDocuments::byId(QString id)
{
    auto task = db_.run([id](SqlSession& s) -> std::optional<GraphDocument> {
        const auto row = s.queryOne(kColumns + QStringLiteral(" WHERE id = ?"), {id});
        if (!row)
            return std::nullopt;
        return documentOf(*row);
    });
    co_return co_await std::move(task);
}

QCoro::Task<std::optional<QString>> DatabaseGraphDocuments::contentOf(QString id)
{
    auto task = db_.run([id](SqlSession& s) -> std::optional<QString> {
        // SQLite cuts the text, so long contents never leave the database whole. NULL content
        // gives none, whereas an empty text comes back as an empty string.
        const auto row = s.queryOne(QStringLiteral("SELECT id, substr(content, 1, 400) FROM documents WHERE id = ?"), {id});
        if (!row || row->at(1).isNull())
            return std::nullopt;
        return row->at(1).toText();
    });
    co_return co_await std::move(task);
}

QCoro::Task<QList<DocumentVectorResult>> EngineGraphHelper::documentVectors(QStringList ids)
{
    auto task = engine_.documentVectors(std::move(ids));
    co_return co_await std::move(task);
}

QCoro::Task<QList<ChunkHit>> EngineGraphHelper::listChunks(QString documentId)
{
    auto task = engine_.listChunks(std::move(documentId));
    co_return co_await std::move(task);
}

QCoro::Task<QList<ChunkHit>> EngineGraphHelper::retrieve(QString query, QStringList allowedDocumentIds, int maxResults,
                                                        double minScore)
{
    auto task = engine_.retrieve(std::move(query), std::move(allowedDocumentIds), maxResults, minScore);
    co_return co_await std::move(task);
}

}  // namespace orv
