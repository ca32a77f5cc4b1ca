#pragma once

#include "app/knowledge/helper/chunk_hit.h"

#include <QCoro/QCoroTask>
#include <QStringList>

namespace orv {

class HelperClient;
class HelperSupervisor;

// The one door to the knowledge helper: hands out the client only while the
// supervisor is ready and otherwise refuses with its status line, so no
// service touches the socket while the helper is being brought up.
class KnowledgeEngine {
public:
    explicit KnowledgeEngine(HelperSupervisor& supervisor)
        : supervisor_(supervisor)
    {
    }

    // Throws KnowledgeUnavailableException with the status line when not ready.
    HelperClient& client();

    QCoro::Task<int> indexDocument(QString documentId, QString title, QString content, QString mimeType);
    QCoro::Task<void> deleteDocument(QString documentId);
    QCoro::Task<QList<ChunkHit>> retrieve(
        QString query, QStringList allowedDocumentIds, int maxResults, double minScore);
    QCoro::Task<QList<ChunkHit>> listChunks(QString documentId);
    QCoro::Task<QList<DocumentVectorResult>> documentVectors(QStringList documentIds);

private:
    HelperSupervisor& supervisor_;
};

} // namespace orv
