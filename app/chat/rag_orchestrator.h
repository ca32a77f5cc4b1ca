#pragma once

#include "app/chat/answer_knowledge.h"
#include "app/knowledge/citation_source.h"
#include "app/core/timeout.h"

#include <QCoro/QCoroTask>
#include <optional>

namespace orv {

class LanguageModel;

// What one question sends to the model: the bare question, or numbered
// passages before it with the rule to cite them.
struct RagContext {
    QString prompt;
    QList<CitationSource> citations;
    std::optional<QString> notice;
};

extern const QString ragRules;
QString sourceBlock(const CitationSource& source);
QString ragPrompt(const QString& question, const QList<CitationSource>& sources);

// Retrieves passages, re-ranks them, adds graph-related documents' passages
// and fills a token budget measured with the model's tokenizer. No state
// between calls.
class RagOrchestrator {
public:
    static constexpr int maxResults = 16;
    static constexpr double minScore = 0.65;
    static constexpr int contextTokens = 1200;
    static constexpr int minRemainingTokens = 64;
    static constexpr int maxDirectSources = 6;
    static constexpr int maxGraphSources = 2;
    static constexpr double graphMinScore = 0.5;

    // graph may be null: no graph expansion.
    RagOrchestrator(AnswerKnowledge& knowledge, GraphExpansion* graph, LanguageModel& model, LogFn log = {});

    QCoro::Task<RagContext> buildContext(QString question);
    QCoro::Task<QList<ChunkHit>> expandByGraph(QString question, QHash<QString, ReadyDocument> ready,
                                               QList<ChunkHit> direct);
    QCoro::Task<int64_t> countTokens(QString text);

private:
    void log(const QString& line) const;

    AnswerKnowledge& knowledge_;
    GraphExpansion* graph_;
    LanguageModel& model_;
    LogFn log_;
};

}  // namespace orv
