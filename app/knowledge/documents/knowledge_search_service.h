#pragma once

#include "app/knowledge/documents/document_store.h"
#include "app/knowledge/helper/chunk_hit.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

namespace orv {

class KnowledgeEngine;

struct DocumentSearchHit {
    DocumentListItem document;
    QString snippet;
    int page = 0;
    double score = 0;
};

// Lower-cased runs of letters and digits of at least two code units; a run
// with a Hangul syllable gives its character pairs instead. In first-seen order.
QStringList queryTerms(const QString& query);
// 0.85 × similarity + 0.15 × the share of query terms in the passage, best first.
QList<ChunkHit> rerankByTermOverlap(const QString& query, const QList<ChunkHit>& hits);

// The sources screen's search: the best passage per ready document, plus
// documents whose name holds the query.
class KnowledgeSearchService {
public:
    KnowledgeSearchService(KnowledgeEngine* engine, DocumentStore* store);

    QCoro::Task<QList<DocumentSearchHit>> search(QString query);

    int chunkLimit = 30;
    double minScore = 0.5;
    int resultLimit = 10;

private:
    KnowledgeEngine* engine_;
    DocumentStore* store_;
};

}  // namespace orv
