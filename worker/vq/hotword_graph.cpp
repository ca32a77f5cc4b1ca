/*
 * Turns a list of hot-word texts into a graph that yields, for each decoding state, a score
 * adjustment per token id. Texts are normalised, cut into vocabulary ids by greedy merging, laid
 * out as a trie and given fail links, then flattened into arrays whose state 0 is the root. A
 * decoder starts at 0, reads bias for its current state and calls advance with the token it chose.
 * Apart from its cache of bias vectors, a built graph does not change.
 */
#include "worker/vq/hotword_graph.h"

#include "app/core/message_value.h"
#include "worker/vq/vq_decoding.h"
#include "app/speech/hot_words.h"

#include <cmath>
#include <deque>

namespace orv {

// A piece's id is its position among the non-empty lines, so line order matters and blank lines
// take no id. A repeated piece maps to its last id, while its earlier score stays in place to keep
// ids and scores aligned. A line without a tab or with an unreadable score throws, and nothing is
// returned.
VqHotwordVocabulary VqHotwordVocabulary::load(const EnginePath& path)
{
    VqHotwordVocabulary v;
    for (const QString& line : readEngineLines(path)) {
        if (line.isEmpty())
            continue;
        const int tab = line.indexOf(QLatin1Char('\t'));
        if (tab < 0)
            throw ArgumentError(QStringLiteral("vocabulary line without a tab: ") + line);
        bool ok = false;
        const double score = line.mid(tab + 1).trimmed().toDouble(&ok);
        if (!ok)
            throw ArgumentError(QStringLiteral("Invalid double"));
        v.pieces.insert(line.left(tab), v.size());
        v.scores.push_back(score);
    }
    return v;
}

QString normalizeHotword(const QString& text)
{
    static const char16_t kConsonants[] = {0x1100, 0x1101, 0x11AA, 0x1102, 0x11AC, 0x11AD, 0x1103, 0x1104, 0x1105, 0x11B0,
                                           0x11B1, 0x11B2, 0x11B3, 0x11B4, 0x11B5, 0x111A, 0x1106, 0x1107, 0x1108, 0x1121,
                                           0x1109, 0x110A, 0x110B, 0x110C, 0x110D, 0x110E, 0x110F, 0x1110, 0x1111, 0x1112};
    QString out;
    out.reserve(text.size());
    for (QChar ch : text) {
        const char16_t c = ch.unicode();
        // Full-width forms sit 0xFEE0 above ASCII: 0xFF21 becomes 0x41, "A".
        if (c >= 0xFF01 && c <= 0xFF5E)
            out += QChar(char16_t(c - 0xFEE0));
        else if (c == 0x09 || c == 0x0A || c == 0x0D || c == 0xA0 || (c >= 0x2000 && c <= 0x200A) || c == 0x3000)
            out += QLatin1Char(' ');
        else if (c >= 0x3131 && c <= 0x314E)
            out += QChar(kConsonants[c - 0x3131]);
        else if (c >= 0x314F && c <= 0x3163)
            out += QChar(char16_t(c - 8174));
        else
            out += ch;
    }
    // Trimming comes after the blanks are unified, and the loop below then reduces each inner run
    // to one blank.
    out = composeHangulJamo(out).trimmed();
    QString collapsed;
    bool lastBlank = false;
    for (QChar ch : out) {
        if (ch == QLatin1Char(' ')) {
            if (!lastBlank)
                collapsed += ch;
            lastBlank = true;
        } else {
            collapsed += ch;
            lastBlank = false;
        }
    }
    return collapsed;
}

std::vector<int> tokenizeHotword(const QString& text, const VqHotwordVocabulary& vocabulary)
{
    const QString normalized = normalizeHotword(text);
    if (normalized.isEmpty())
        return {};
    // The marker U+2581 stands for a word start, so "new york" becomes "▁new▁york" before it is
    // cut.
    QString joined = QString(QChar(0x2581)) + normalized;
    joined.replace(QLatin1Char(' '), QChar(0x2581));
    QStringList pieces;
    // Splitting by code point keeps surrogate pairs whole.
    for (char32_t cp : joined.toUcs4())
        pieces << QString::fromUcs4(&cp, 1);
    // Each round joins the best-scoring adjacent pair that is itself a piece. It ends when no pair
    // qualifies, and since a join removes one element it cannot run forever.
    while (pieces.size() >= 2) {
        int bestAt = -1;
        double bestScore = 0;
        for (int i = 0; i + 1 < pieces.size(); ++i) {
            const QString pair = pieces[i] + pieces[i + 1];
            // Keeps typed text such as "<0x41>" from merging into the byte piece of that name.
            if (pair.startsWith(QLatin1Char('<')))
                continue;
            auto it = vocabulary.pieces.constFind(pair);
            if (it == vocabulary.pieces.constEnd())
                continue;
            const double score = vocabulary.scores[size_t(*it)];
            // The strict comparison lets the leftmost pair win a tie.
            if (bestAt < 0 || score > bestScore) {
                bestAt = i;
                bestScore = score;
            }
        }
        if (bestAt < 0)
            break;
        pieces[bestAt] += pieces[bestAt + 1];
        pieces.removeAt(bestAt + 1);
    }
    std::vector<int> ids;
    for (const QString& p : pieces) {
        auto it = vocabulary.pieces.constFind(p);
        if (it != vocabulary.pieces.constEnd()) {
            ids.push_back(*it);
            continue;
        }
        // A piece the vocabulary lacks is spelled as its UTF-8 bytes: "é" gives <0xC3> and <0xA9>.
        // A byte that is missing too becomes id 1.
        for (char byte : p.toUtf8()) {
            const QString name = QStringLiteral("<0x%1>").arg(QString::number(uint(uchar(byte)), 16).toUpper().rightJustified(2, QLatin1Char('0')));
            auto b = vocabulary.pieces.constFind(name);
            ids.push_back(b != vocabulary.pieces.constEnd() ? *b : 1);
        }
    }
    return ids;
}

HotwordGraph HotwordGraph::build(const std::vector<std::vector<int>>& idLists, int hotwordCount, int vocabSize)
{
    struct Node {
        int token = -1;
        double tokenScore = 0;
        // Sum of the token scores from the root down to this node.
        double nodeScore = 0;
        bool isEnd = false;
        std::vector<std::pair<int, int>> children;  // token, node; in order made
        int failNode = 0;
        int index = 0;
        int child(int k) const
        {
            for (auto& [t, n] : children)
                if (t == k)
                    return n;
            return -1;
        }
    };
    std::vector<Node> nodes(1);
    for (const auto& ids : idLists) {
        int cur = 0;
        for (size_t p = 0; p < ids.size(); ++p) {
            const int k = ids[p];
            int c = nodes[size_t(cur)].child(k);
            if (c < 0) {
                Node n;
                n.token = k;
                // Deeper tokens earn more: 1, then 2 + ln 2 = 2.69, then 2 + ln 3 = 3.10, so three
                // matched tokens total about 6.79.
                n.tokenScore = p == 0 ? 1.0 : 2.0 + std::log(double(p + 1));
                n.nodeScore = nodes[size_t(cur)].nodeScore + n.tokenScore;
                // This may move the nodes, so the parent is reached by index again afterwards and
                // no reference to it is held.
                nodes.push_back(n);
                c = int(nodes.size()) - 1;
                nodes[size_t(cur)].children.emplace_back(k, c);
            }
            if (p + 1 == ids.size())
                nodes[size_t(c)].isEnd = true;
            cur = c;
        }
    }
    // Fail links and the breadth-first order together.
    std::vector<int> order{0};
    std::deque<int> queue;
    for (auto& [k, c] : nodes[0].children) {
        nodes[size_t(c)].failNode = 0;
        queue.push_back(c);
        order.push_back(c);
    }
    while (!queue.empty()) {
        const int node = queue.front();
        queue.pop_front();
        for (auto& [k, c] : nodes[size_t(node)].children) {
            // The parent's fail link is already final because shallower nodes are handled first.
            // With lists {1,2} and {2,3}, the node for 1,2 fails to the node for 2.
            int f = nodes[size_t(node)].failNode;
            while (f != 0 && nodes[size_t(f)].child(k) < 0)
                f = nodes[size_t(f)].failNode;
            const int target = nodes[size_t(f)].child(k);
            nodes[size_t(c)].failNode = target >= 0 && target != c ? target : 0;
            queue.push_back(c);
            order.push_back(c);
        }
    }
    // Renumbers nodes breadth first. The root stays 0, which advance and bias use as their
    // stopping point.
    for (size_t i = 0; i < order.size(); ++i)
        nodes[size_t(order[i])].index = int(i);

    HotwordGraph g;
    g.vocabSize_ = vocabSize;
    g.hotwordCount_ = hotwordCount;
    g.transitions_.resize(order.size());
    g.fail_.resize(order.size());
    g.failScore_.resize(order.size());
    for (size_t i = 0; i < order.size(); ++i) {
        const Node& n = nodes[size_t(order[i])];
        for (auto& [k, c] : n.children)
            g.transitions_[i][k] = {nodes[size_t(c)].index, nodes[size_t(c)].tokenScore};
        const Node& f = nodes[size_t(n.failNode)];
        g.fail_[i] = i == 0 ? 0 : f.index;
        // Falling back takes away the score of the part no longer matched, hence a negative value.
        // The end of a hot word has 0, so that step keeps what was earned.
        g.failScore_[i] = (i == 0 || n.isEnd) ? 0.0 : f.nodeScore - n.nodeScore;
    }
    return g;
}

// Follows fail links until some state accepts the token; at the root an unknown token leaves the
// state at 0.
int HotwordGraph::advance(int state, int token) const
{
    int s = state;
    while (true) {
        const auto& t = transitions_[size_t(s)];
        if (auto it = t.find(token); it != t.end())
            return it->second.first;
        if (s == 0)
            return 0;
        s = fail_[size_t(s)];
    }
}

// The reference holds until a later call empties the cache. That cache is filled without a lock,
// so calls on one graph must not overlap.
const std::vector<float>& HotwordGraph::bias(int state) const
{
    if (auto it = biasCache_.find(state); it != biasCache_.end())
        return it->second;
    std::vector<float> v(size_t(std::max(vocabSize_, 0)), 0.0f);
    std::vector<bool> marked(v.size(), false);
    double sum = 0;
    int a = state;
    while (true) {
        for (const auto& [k, target] : transitions_[size_t(a)]) {
            // The state nearest the start of the fail chain decides a token's value. The separate
            // marks are needed because 0 can be a real result.
            if (k >= 0 && k < vocabSize_ && !marked[size_t(k)]) {
                marked[size_t(k)] = true;
                v[size_t(k)] = float((sum + target.second) * kScale);
            }
        }
        if (a == 0)
            break;
        // With the single list {5,6} and state 5, token 6 gets 2.69 * 1.5 = 4.04, token 5 gets (-1
        // + 1) * 1.5 = 0, and the rest get -1.5.
        sum += failScore_[size_t(a)];
        a = fail_[size_t(a)];
    }
    sum *= kScale;
    if (sum != 0)
        for (size_t i = 0; i < v.size(); ++i)
            if (!marked[i])
                v[i] = float(sum);
    if (biasCache_.size() > kCacheLimit - 1)
        biasCache_.clear();
    return biasCache_.emplace(state, std::move(v)).first->second;
}

// Follows trie edges only, without fail links; an empty path gives the root.
int HotwordGraph::nodeOf(const std::vector<int>& path) const
{
    int s = 0;
    for (int k : path) {
        auto it = transitions_[size_t(s)].find(k);
        if (it == transitions_[size_t(s)].end())
            return -1;
        s = it->second.first;
    }
    return s;
}

// The argument is checked in full first, so a wrong type throws even when no vocabulary is
// configured.
HotwordContext buildHotwordContext(const Value& argument, VqHotwordSlot& slot)
{
    if (!argument.is<ValueList>())
        throw ArgumentError(QStringLiteral("hotwords expects a list of texts"));
    QStringList texts;
    for (const Value& v : argument.toList()) {
        if (!v.is<QString>())
            throw ArgumentError(QStringLiteral("hotwords expects a list of texts"));
        texts << v.toString();
    }
    if (texts.isEmpty() || slot.vocabularyPath.file.isEmpty() || !engineEntryExists(slot.vocabularyPath))
        return {};
    // Read once and kept in the slot; if loading throws, the slot stays empty and the next call
    // tries again.
    if (!slot.vocabulary)
        slot.vocabulary = VqHotwordVocabulary::load(slot.vocabularyPath);
    const QStringList cleaned = cleanHotwords(texts);
    std::vector<std::vector<int>> lists;
    for (const QString& t : cleaned) {
        auto ids = tokenizeHotword(t, *slot.vocabulary);
        if (!ids.empty())
            lists.push_back(std::move(ids));
    }
    if (lists.empty())
        return {};
    // Counts the cleaned texts, including those that gave no ids.
    const int count = int(cleaned.size());
    return {std::make_shared<const HotwordGraph>(HotwordGraph::build(lists, count, slot.vocabulary->size())), count};
}

}  // namespace orv
