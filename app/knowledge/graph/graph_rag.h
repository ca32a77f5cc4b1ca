#pragma once

#include "app/knowledge/graph/knowledge_store.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QSet>
#include <QStringList>
#include <functional>
#include <optional>

namespace orv {

// Adds to a chat answer's sources the documents the question reaches
// through the knowledge graph's entities. Never fails: problems give none.
class GraphRAG {
public:
    static constexpr int kNodeLimit = 5;
    static constexpr int kDocumentLimit = 4;

    GraphRAG(KnowledgeStore& store, std::function<int()> version, std::function<QCoro::Task<bool>()> enabled,
             std::function<void(const QString&)> log);

    QCoro::Task<QStringList> expand(QString question, QSet<QString> exclude = {});

private:
    QCoro::Task<QStringList> expandSteps(QString question, QSet<QString> exclude);

    KnowledgeStore& store_;
    std::function<int()> version_;
    std::function<QCoro::Task<bool>()> enabled_;
    std::function<void(const QString&)> log_;
    std::optional<QList<NodeRef>> nodes_;
    int cachedVersion_ = -1;
};

QList<qint64> matchGraphNodes(const QString& question, const QList<NodeRef>& nodes);

}  // namespace orv
