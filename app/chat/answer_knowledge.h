#pragma once

// What the answer context reads of the knowledge base, behind narrow
// interfaces: the app hands it the knowledge engine and the documents table,
// tests a scripted double.

#include "app/knowledge/helper/chunk_hit.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

namespace orv {

// A document whose status is "ready".
struct ReadyDocument {
    QString id;
    QString name;
    QString sourceUri;
    QString sourceType;
    bool operator==(const ReadyDocument&) const = default;
};

class AnswerKnowledge {
public:
    virtual ~AnswerKnowledge() = default;
    virtual QCoro::Task<QList<ReadyDocument>> readyDocuments() = 0;
    // KnowledgeUnavailableException while the helper is not ready;
    // KnowledgeException when the call failed.
    virtual QCoro::Task<QList<ChunkHit>> retrieve(QString question, QStringList allowedDocumentIds, int maxResults,
                                                  double minScore) = 0;
};

// Documents the knowledge graph relates to a question (at most 4), without
// the excluded ones; empty when graph retrieval is off or nothing matches.
class GraphExpansion {
public:
    virtual ~GraphExpansion() = default;
    virtual QCoro::Task<QStringList> expand(QString question, QSet<QString> exclude) = 0;
};

}  // namespace orv
