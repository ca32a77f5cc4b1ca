/*
 * Finds documents related to a question by the entity names it mentions. expand() shields the
 * caller: an error in expandSteps() becomes a log line and an empty list. expandSteps() asks
 * whether the feature is on, refreshes the cached node list when the version has changed, lets
 * matchGraphNodes() pick node ids, and asks the store for documents linked to them, leaving out
 * the excluded ones.
 */
#include "app/knowledge/graph/graph_rag.h"

#include "app/core/error_text.h"
#include "app/knowledge/graph/entities.h"

#include <algorithm>

namespace orv {

namespace {

// Pieces between runs of characters that are neither letters nor digits.
QStringList tokensOf(const QString& text)
{
    QStringList out;
    QString current;
    for (QChar c : text) {
        if (c.isLetterOrNumber()) {
            current += c;
        } else if (!current.isEmpty()) {
            out << current;
            current.clear();
        }
    }
    if (!current.isEmpty())
        out << current;
    return out;
}

// True as soon as one character lies past U+024F, as Hangul does; such keys are matched word by
// word.
bool beyondLatin(const QString& key)
{
    return std::any_of(key.begin(), key.end(), [](QChar c) { return c.unicode() > 0x024F; });
}

// Digits and other non-letters are let through, but one capital is required: "R2" passes, "42"
// does not.
bool allCapitals(const QString& token)
{
    return std::all_of(token.begin(), token.end(), [](QChar c) { return !c.isLetter() || c.isUpper(); })
           && std::any_of(token.begin(), token.end(), [](QChar c) { return c.isUpper(); });
}

}  // namespace

QList<qint64> matchGraphNodes(const QString& question, const QList<NodeRef>& nodes)
{
    // tokens keeps the original case for allCapitals(); lower holds the same words at the same
    // indexes.
    const QStringList tokens = tokensOf(removePossessives(question, true));
    if (tokens.isEmpty())
        return {};
    QStringList lower;
    for (const QString& t : tokens)
        lower << t.toLower();

    QList<NodeRef> matching;
    for (const NodeRef& node : nodes) {
        const QString& key = node.key;
        if (key.size() < 2)
            continue;
        bool match = false;
        if (beyondLatin(key)) {
            const QStringList nameTokens = tokensOf(node.name.toLower());
            const qsizetype k = nameTokens.size();
            // The words of the name must follow one another in the question. The last needs to
            // match only as a prefix, so that a Korean particle may be attached: "서울 대학" is found
            // in "서울 대학에서".
            for (qsizetype j = 0; k > 0 && j + k <= lower.size() && !match; ++j) {
                bool all = true;
                for (qsizetype t = 0; t < k && all; ++t)
                    all = t == k - 1 ? lower[j + t].startsWith(nameTokens[t]) : lower[j + t] == nameTokens[t];
                match = all;
            }
        } else {
            // Joins up to six neighbouring words, so "data base" finds the key "database". Joining
            // stops once the text is longer than the key.
            for (qsizetype j = 0; j < lower.size() && !match; ++j) {
                QString joined;
                for (qsizetype t = j; t < lower.size() && t < j + 6; ++t) {
                    joined += lower[t];
                    if (joined.size() > key.size())
                        break;
                    if (joined == key) {
                        // A two-character key needs a single word in capitals: "AI" finds "ai",
                        // but "ai" and "A I" do not.
                        match = key.size() > 2 || (t == j && allCapitals(tokens[j]));
                        break;
                    }
                }
            }
        }
        if (match)
            matching << node;
    }
    // Longer keys come first, so the loop below can drop keys contained in one already taken:
    // after "database", "data" adds nothing, nor does a second "database". Equal lengths go by id,
    // which makes the choice repeatable.
    std::stable_sort(matching.begin(), matching.end(), [](const NodeRef& a, const NodeRef& b) {
        if (a.key.size() != b.key.size())
            return a.key.size() > b.key.size();
        return a.id < b.id;
    });
    QList<qint64> ids;
    QStringList takenKeys;
    for (const NodeRef& n : matching) {
        if (std::any_of(takenKeys.begin(), takenKeys.end(), [&](const QString& k) { return k.contains(n.key); }))
            continue;
        takenKeys << n.key;
        ids << n.id;
        if (ids.size() == GraphRAG::kNodeLimit)
            break;
    }
    return ids;
}

GraphRAG::GraphRAG(KnowledgeStore& store, std::function<int()> version, std::function<QCoro::Task<bool>()> enabled,
                   std::function<void(const QString&)> log)
    : store_(store), version_(std::move(version)), enabled_(std::move(enabled)), log_(std::move(log))
{
}

QCoro::Task<QStringList> GraphRAG::expand(QString question, QSet<QString> exclude)
{
    std::exception_ptr failure;
    QStringList result;
    try {
        auto steps = expandSteps(std::move(question), std::move(exclude));
        result = co_await steps;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (log_)
            log_(QStringLiteral("[GraphRAG] expansion failed: ") + typeNameOf(failure));
        co_return QStringList{};
    }
    co_return result;
}

QCoro::Task<QStringList> GraphRAG::expandSteps(QString question, QSet<QString> exclude)
{
    if (enabled_) {
        auto checking = enabled_();
        const bool on = co_await checking;
        if (!on)
            co_return QStringList{};
    }
    // The version is read before the nodes. If it rises while they load, the cache carries the
    // older number and the next question loads them again.
    const int version = version_ ? version_() : 0;
    if (!nodes_ || version != cachedVersion_) {
        auto reading = store_.graphNodes();
        QList<NodeRef> nodes = co_await reading;
        nodes_ = std::move(nodes);
        cachedVersion_ = version;
    }
    const QList<qint64> ids = matchGraphNodes(question, *nodes_);
    if (ids.isEmpty())
        co_return QStringList{};
    auto relating = store_.relatedDocumentsOfNodes(QSet<qint64>(ids.begin(), ids.end()), exclude);
    co_return co_await relating;
}

}  // namespace orv
