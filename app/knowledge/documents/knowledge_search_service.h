#pragma once

#include "app/knowledge/documents/document_store.h"
#include "app/knowledge/helper/chunk_hit.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <exception>
#include <functional>

namespace orv {

class DocumentManager;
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
// What a failed import or pick shows: a ParseException's message, else the
// error's text form.
QString importErrorText(std::exception_ptr error);

// The sources screen's search: the best passage per ready document, plus
// documents whose name holds the query; and its "파일 추가".
class KnowledgeSearchService {
public:
    // The open panel; the host's by default.
    using Picker = std::function<QCoro::Task<QStringList>()>;
    using Snack = std::function<void(const QString&)>;

    KnowledgeSearchService(KnowledgeEngine* engine, DocumentStore* store, DocumentManager* documents = nullptr,
                           Picker picker = {});

    QCoro::Task<QList<DocumentSearchHit>> search(QString query);
    // The open panel, then the import of what was chosen; the calling
    // screen's snack bar gets the import report's summary or the failure.
    // A cancelled panel shows nothing. Never throws.
    QCoro::Task<void> addFilesFromPicker(Snack snack);

    int chunkLimit = 30;
    double minScore = 0.5;
    int resultLimit = 10;

private:
    KnowledgeEngine* engine_;
    DocumentStore* store_;
    DocumentManager* documents_;
    Picker picker_;
};

}  // namespace orv
