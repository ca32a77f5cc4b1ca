/*
 * Builds the prompt for one question from passages of the user's documents. buildContext retrieves
 * and re-ranks hits, appends those expandByGraph finds in related documents, and numbers the ones
 * that fit the token budget. Knowledge failures and empty results fall back to the bare question
 * with a notice, while graph and token-count failures are logged and worked around. The knowledge,
 * graph and model objects are borrowed and must outlive the orchestrator.
 */
#include "app/chat/rag_orchestrator.h"

#include "app/core/error_text.h"
#include "app/knowledge/documents/knowledge_search_service.h"
#include "app/knowledge/knowledge_exceptions.h"
#include "app/llm/language_model.h"

#include <algorithm>
#include <cmath>

namespace orv {

// The marker form asked for here has to match the one sourceBlock prints and the one the citation
// marker pattern reads.
const QString ragRules = QStringLiteral(
    "아래 [자료]는 사용자의 로컬 문서에서 찾은 발췌다. 다음 규칙을 지켜 [질문]에 답해.\n"
    "- 자료에 있는 내용만 근거로 쓰고, 자료에 답이 없으면 자료에서 찾지 못했다고 말해.\n"
    "- 자료를 근거로 쓴 문장 끝에 [Source:번호]를 붙여. 실제로 쓴 자료만, 한 문장에 최대 두 개까지 표시해.\n"
    "- 숫자, 이름, 날짜는 자료에 적힌 그대로 옮겨.");

// This exact text is also what buildContext measures, so the count includes the marker and label.
QString sourceBlock(const CitationSource& source)
{
    return QStringLiteral("[Source:") + QString::number(source.index) + QStringLiteral("] ") + source.label()
         + QLatin1Char('\n') + source.text.trimmed();
}

QString ragPrompt(const QString& question, const QList<CitationSource>& sources)
{
    QStringList blocks;
    for (const auto& s : sources)
        blocks << sourceBlock(s);
    return ragRules + QStringLiteral("\n\n[자료]\n") + blocks.join(QStringLiteral("\n\n")) + QStringLiteral("\n\n[질문]\n")
         + question;
}

namespace {

// Rounds two thirds of the length up: 200 characters give 402 / 3 = 134 tokens.
int64_t estimateOf(const QString& text)
{
    return (2 * int64_t(text.size()) + 2) / 3;
}

}  // namespace

RagOrchestrator::RagOrchestrator(AnswerKnowledge& knowledge, GraphExpansion* graph, LanguageModel& model, LogFn log)
    : knowledge_(knowledge), graph_(graph), model_(model), log_(std::move(log))
{
}

void RagOrchestrator::log(const QString& line) const
{
    if (log_)
        log_(line);
}

QCoro::Task<RagContext> RagOrchestrator::buildContext(QString question)
{
    auto reading = knowledge_.readyDocuments();
    const QList<ReadyDocument> documents = co_await reading;
    // Having no documents is normal, so the question goes out without a notice.
    if (documents.isEmpty())
        co_return RagContext{question, {}, std::nullopt};
    QHash<QString, ReadyDocument> ready;
    QStringList ids;
    for (const auto& d : documents) {
        ready.insert(d.id, d);
        ids << d.id;
    }

    std::optional<QString> notice;
    QList<ChunkHit> hits;
    // Exceptions outside these two types pass on to the caller.
    try {
        auto retrieving = knowledge_.retrieve(question, ids, maxResults, minScore);
        hits = co_await retrieving;
    } catch (const KnowledgeUnavailableException& e) {
        notice = QStringLiteral("지식 검색을 쓸 수 없어 일반 답변으로 진행했습니다 (") + e.message() + QLatin1Char(')');
    } catch (const KnowledgeException& e) {
        notice = QStringLiteral("지식 검색 실패로 일반 답변으로 진행했습니다 (") + e.message() + QLatin1Char(')');
    }
    if (notice) {
        RagContext bare;
        bare.prompt = question;
        bare.notice = notice;
        co_return bare;
    }

    // Drops hits of documents that aren't ready; the lookup ready[...] below would otherwise
    // insert an empty document for them.
    QList<ChunkHit> kept;
    for (const auto& h : hits)
        if (ready.contains(h.documentId))
            kept << h;
    const QList<ChunkHit> direct = rerankByTermOverlap(question, kept);
    auto expanding = expandByGraph(question, ready, direct);
    const QList<ChunkHit> graphHits = co_await expanding;

    struct Candidate {
        ChunkHit hit;
        bool direct;
    };
    // Direct hits come first, so graph hits get the budget they leave over.
    std::vector<Candidate> candidates;
    for (const auto& h : direct)
        candidates.push_back({h, true});
    for (const auto& h : graphHits)
        candidates.push_back({h, false});

    int64_t used = 0;
    int directTaken = 0;
    int graphTaken = 0;
    QList<CitationSource> chosen;
    for (const auto& c : candidates) {
        // The budget covers the source blocks; the rules and the question come on top of it.
        if (contextTokens - used < minRemainingTokens)
            break;
        // Skips instead of stopping, because graph hits may still follow; past the graph limit no
        // other kind is left, so that case breaks.
        if (c.direct && directTaken >= maxDirectSources)
            continue;
        if (!c.direct && graphTaken >= maxGraphSources)
            break;
        const ReadyDocument& doc = ready[c.hit.documentId];
        CitationSource s;
        // Counts the accepted sources, so a skipped candidate leaves no gap and number n is entry
        // n - 1 of the citations.
        s.index = int(chosen.size()) + 1;
        s.documentId = doc.id;
        s.title = doc.name;
        s.sourceUri = doc.sourceUri;
        s.sourceType = doc.sourceType;
        s.page = c.hit.page;
        s.text = c.hit.text;
        s.score = c.hit.score;
        if (doc.sourceType == QLatin1String("meeting"))
            s.at = locateMeetingTime(c.hit.text, question);
        auto counting = countTokens(sourceBlock(s));
        const int64_t count = co_await counting;
        // A smaller passage later on may still fit. At 1000 used, a block of 250 is skipped and
        // one of 150 is taken; the 50 then left are below 64 and end the loop.
        if (used + count > contextTokens)
            continue;
        chosen << s;
        used += count;
        if (c.direct)
            ++directTaken;
        else
            ++graphTaken;
    }
    if (chosen.isEmpty())
        co_return RagContext{question, {}, QStringLiteral("관련 자료를 찾지 못했습니다")};
    co_return RagContext{ragPrompt(question, chosen), chosen, std::nullopt};
}

// Adds passages from documents that the graph relates to the question and that direct search
// missed. It is optional help: with no graph, or after any failure, the result is empty and the
// direct hits stand alone.
QCoro::Task<QList<ChunkHit>> RagOrchestrator::expandByGraph(QString question, QHash<QString, ReadyDocument> ready,
                                                            QList<ChunkHit> direct)
{
    QList<ChunkHit> out;
    if (!graph_)
        co_return out;
    std::optional<QString> failure;
    try {
        QSet<QString> exclude;
        for (const auto& h : direct)
            exclude.insert(h.documentId);
        auto expanding = graph_->expand(question, exclude);
        const QStringList related = co_await expanding;
        QStringList kept;
        // Keeps the graph's order, without documents already hit directly, repeated ids or ids
        // that aren't ready.
        for (const QString& id : related)
            if (ready.contains(id) && !exclude.contains(id) && !kept.contains(id))
                kept << id;
        if (!kept.isEmpty()) {
            // Asks for three hits per document on average, 12 for 4 documents, at a lower score
            // than direct search. The limit is shared, so one document can still crowd out
            // another.
            auto retrieving = knowledge_.retrieve(question, kept, 3 * int(kept.size()), graphMinScore);
            const QList<ChunkHit> hits = co_await retrieving;
            for (const QString& id : kept) {
                // Takes the first hit of each document, so one document can't fill both graph
                // places.
                auto it = std::find_if(hits.begin(), hits.end(), [&id](const ChunkHit& h) { return h.documentId == id; });
                if (it != hits.end())
                    out << *it;
                if (out.size() >= maxGraphSources)
                    break;
            }
        }
    } catch (...) {
        failure = typeNameOf(std::current_exception());
    }
    if (failure) {
        log(QStringLiteral("[RagOrchestrator] graph expansion failed: ") + *failure);
        co_return QList<ChunkHit>{};
    }
    co_return out;
}

// A tokenizer failure must not cost the user the sources, so the estimate stands in for the count.
QCoro::Task<int64_t> RagOrchestrator::countTokens(QString text)
{
    std::optional<QString> failure;
    int64_t count = 0;
    try {
        auto counting = model_.countTokens(text, LlmPriority::normal);
        count = co_await counting;
    } catch (...) {
        failure = errorTextOf(std::current_exception());
    }
    if (failure) {
        log(QStringLiteral("[RagOrchestrator] countTokens failed, using estimate: ") + *failure);
        co_return estimateOf(text);
    }
    co_return count;
}

}  // namespace orv
