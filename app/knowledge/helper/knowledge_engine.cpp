#include "app/knowledge/helper/knowledge_engine.h"

#include "app/knowledge/helper/helper_client.h"
#include "app/knowledge/helper/helper_supervisor.h"
#include "app/knowledge/knowledge_exceptions.h"

namespace orv {

HelperClient& KnowledgeEngine::client()
{
    if (supervisor_.phase() != KnowledgePhase::ready)
        throw KnowledgeUnavailableException(supervisor_.statusText());
    return supervisor_.client();
}

// Each operation asks for the client inside the coroutine, so a refusal is the
// task's failure, never a synchronous throw. Results are named before
// co_return: GCC 12 miscompiles "co_return co_await" on a temporary task.
QCoro::Task<int> KnowledgeEngine::indexDocument(
    QString documentId, QString title, QString content, QString mimeType)
{
    HelperClient& c = client();
    const int count = co_await c.indexDocument(
        std::move(documentId), std::move(title), std::move(content), std::move(mimeType));
    co_return count;
}

QCoro::Task<void> KnowledgeEngine::deleteDocument(QString documentId)
{
    HelperClient& c = client();
    co_await c.deleteDocument(std::move(documentId));
}

QCoro::Task<QList<ChunkHit>> KnowledgeEngine::retrieve(
    QString query, QStringList allowedDocumentIds, int maxResults, double minScore)
{
    HelperClient& c = client();
    QList<ChunkHit> hits
        = co_await c.retrieve(std::move(query), std::move(allowedDocumentIds), maxResults, minScore);
    co_return hits;
}

QCoro::Task<QList<ChunkHit>> KnowledgeEngine::listChunks(QString documentId)
{
    HelperClient& c = client();
    QList<ChunkHit> hits = co_await c.listChunks(std::move(documentId));
    co_return hits;
}

QCoro::Task<QList<DocumentVectorResult>> KnowledgeEngine::documentVectors(QStringList documentIds)
{
    HelperClient& c = client();
    QList<DocumentVectorResult> vectors = co_await c.documentVectors(std::move(documentIds));
    co_return vectors;
}

} // namespace orv
