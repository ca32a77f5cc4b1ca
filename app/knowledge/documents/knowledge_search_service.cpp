/*
 * Answers a typed query with a ranked list of ready documents and runs the add-files action. The
 * search takes passages from the engine, reranks them by shared words and keeps the best one per
 * document. A second pass over document names raises documents already found or adds new ones, and
 * the list is then sorted and cut to the limit. The add action passes picked paths to the document
 * manager and reports one message through the caller's callback.
 */
#include "app/knowledge/documents/knowledge_search_service.h"

#include "app/core/error_text.h"
#include "app/core/host_queries.h"
#include "app/core/user_text.h"
#include "app/core/text_lists.h"
#include "app/knowledge/documents/document_manager.h"
#include "app/knowledge/helper/knowledge_engine.h"

#include <QHash>
#include <QRegularExpression>
#include <algorithm>

namespace orv {

namespace {

// The range is that of precomposed syllables, so a run of separate jamo answers false and
// queryTerms keeps it whole.
bool hasHangulSyllable(const QString& run)
{
    return std::any_of(run.begin(), run.end(), [](QChar c) { return c.unicode() >= 0xAC00 && c.unicode() <= 0xD7A3; });
}

constexpr int kSnippetLength = 160;

}  // namespace

QStringList queryTerms(const QString& query)
{
    static const QRegularExpression runs(QStringLiteral("[\\p{L}\\p{N}]+"),
                                         QRegularExpression::UseUnicodePropertiesOption);
    QStringList terms;
    // The linear duplicate check keeps first-seen order, and unique terms matter because
    // rerankByTermOverlap divides by their number.
    auto add = [&terms](const QString& t) {
        if (!terms.contains(t))
            terms << t;
    };
    auto it = runs.globalMatch(query.toLower());
    while (it.hasNext()) {
        const QString run = it.next().captured(0);
        if (run.size() < 2)
            continue;
        // Pairs let a Korean word match when particles or other words are attached to it: "회의록"
        // gives "회의" and "의록", so a text with only "회의" still counts for one of two. The whole run
        // is paired even when mixed, so "v2회의" gives "v2", "2회" and "회의".
        if (hasHangulSyllable(run)) {
            for (qsizetype i = 0; i + 1 < run.size(); ++i)
                add(run.mid(i, 2));
        } else {
            add(run);
        }
    }
    return terms;
}

QList<ChunkHit> rerankByTermOverlap(const QString& query, const QList<ChunkHit>& hits)
{
    const QStringList terms = queryTerms(query);
    constexpr double kSimilarityWeight = 0.85;
    QList<ChunkHit> out;
    out.reserve(hits.size());
    for (const ChunkHit& hit : hits) {
        double overlap = 0;
        // A query of only one-character runs has no terms; the guard avoids dividing by zero, and
        // all scores then shrink by the same factor, which leaves their order unchanged.
        if (!terms.isEmpty()) {
            const QString text = hit.text.toLower();
            int found = 0;
            for (const QString& t : terms)
                if (text.contains(t))
                    ++found;
            overlap = double(found) / double(terms.size());
        }
        ChunkHit copy = hit;
        // A hit at 0.78 with no term falls to 0.663, while one at 0.70 holding every term gets
        // 0.595 + 0.15 = 0.745 and passes it.
        copy.score = kSimilarityWeight * hit.score + (1 - kSimilarityWeight) * overlap;
        out << copy;
    }
    std::stable_sort(out.begin(), out.end(), [](const ChunkHit& a, const ChunkHit& b) { return a.score > b.score; });
    return out;
}

QString importErrorText(std::exception_ptr error)
{
    qWarning().noquote() << "[knowledge] action failed:" << errorTextOf(error);
    return userFailureText(error);
}

KnowledgeSearchService::KnowledgeSearchService(KnowledgeEngine* engine, DocumentStore* store,
                                               DocumentManager* documents, Picker picker)
    : engine_(engine), store_(store), documents_(documents), picker_(std::move(picker))
{
}

QCoro::Task<void> KnowledgeSearchService::addFilesFromPicker(Snack snack)
{
    // Stays empty when the panel returns no paths, which is what keeps a cancelled panel silent.
    std::optional<QString> message;
    try {
        if (!documents_)
            throw std::runtime_error("파일 가져오기를 쓸 수 없습니다");
        auto picking = picker_ ? picker_() : pickFilesAndFolders();
        const QStringList paths = co_await picking;
        if (!paths.isEmpty()) {
            auto importing = documents_->importPaths(paths);
            const ImportReport report = co_await importing;
            message = report.summary();
        }
    } catch (...) {
        message = QStringLiteral("파일을 추가하지 못했습니다: ") + importErrorText(std::current_exception());
    }
    if (message && snack)
        snack(*message);
}

QCoro::Task<QList<DocumentSearchHit>> KnowledgeSearchService::search(QString query)
{
    const QString trimmed = query.trimmed();
    QList<DocumentSearchHit> results;
    if (trimmed.isEmpty())
        co_return results;
    const std::vector<DocumentListItem> ready = co_await store_->readyDocuments();
    if (ready.empty())
        co_return results;
    QHash<QString, DocumentListItem> byId;
    QStringList ids;
    for (const DocumentListItem& d : ready) {
        byId.insert(d.id, d);
        ids << d.id;
    }
    const QList<ChunkHit> hits = co_await engine_->retrieve(trimmed, ids, chunkLimit, minScore);
    // Maps a document id to its index in results. The indexes hold only while results is appended
    // to, so the final sort must come after the last use of slot.
    QHash<QString, qsizetype> slot;
    // Hits arrive best first, so the first one seen for a document is its best passage and later
    // ones are skipped, as are hits for documents outside the ready list.
    for (const ChunkHit& hit : rerankByTermOverlap(trimmed, hits)) {
        if (!byId.contains(hit.documentId) || slot.contains(hit.documentId))
            continue;
        slot.insert(hit.documentId, results.size());
        results << DocumentSearchHit{byId.value(hit.documentId), hit.text, hit.page, hit.score};
    }
    const QString key = normalizeKey(trimmed);
    for (const DocumentListItem& d : ready) {
        if (!normalizeKey(d.name).contains(key))
            continue;
        if (slot.contains(d.id)) {
            // A name match adds to the passage score instead of making a second entry: 0.55
            // becomes 0.65, and a very high score can pass 1.
            results[slot.value(d.id)].score += 0.1;
            continue;
        }
        const std::optional<QString> head = co_await store_->contentOf(d.id);
        QString snippet = head.value_or(QString());
        // Form feeds separate pages in extracted text and would show up inside a one-line snippet.
        snippet.replace(u'\f', u' ');
        snippet = snippet.trimmed();
        if (snippet.size() > kSnippetLength)
            snippet = snippet.left(kSnippetLength) + QStringLiteral("…");
        slot.insert(d.id, results.size());
        // No passage matched here, so the page stays 0 and the fixed 0.6 ranks the document among
        // the blended passage scores.
        results << DocumentSearchHit{d, snippet, 0, 0.6};
    }
    std::stable_sort(results.begin(), results.end(),
                     [](const DocumentSearchHit& a, const DocumentSearchHit& b) { return a.score > b.score; });
    // Cutting after the sort lets a name match displace a weaker passage hit.
    if (results.size() > resultLimit)
        results.resize(resultLimit);
    co_return results;
}

}  // namespace orv
