/*
 * Turns wiki sources and the contradictions between them into labelled text and stored JSON, and
 * reads the contradictions back. wikiConflictPairs picks the pairs of sources worth comparing,
 * parseConflictAnswer turns the answer about one pair into a WikiConflict, and encodeWikiConflicts
 * and parseWikiConflicts carry a list of those to and from a string. Input that cannot be read
 * gives an empty result, and no results are kept between calls.
 */
#include "app/knowledge/graph/wiki_text.h"

#include "app/core/text_match.h"
#include "app/knowledge/graph/cluster_namer.h"
#include "app/knowledge/citation_source.h"
#include "app/knowledge/graph/graph_json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <algorithm>

namespace orv {

QString WikiSource::label() const
{
    // A meeting is recognised by its URI prefix alone and its label leaves out the page; other
    // sources get their place from documentPlaceLabel.
    if (sourceUri.startsWith(QLatin1String("skmeeting:")))
        return QStringLiteral("회의 · ") + title;
    return documentPlaceLabel(title, sourceType, page);
}

QString sourceBlock(const WikiSource& s)
{
    return QStringLiteral("[Source:") + QString::number(s.index) + QStringLiteral("] ") + s.label() + QLatin1Char('\n')
           + s.text.trimmed();
}

// Stored as the answers' numbered sources are, which the wiki page reads back.
QString encodeWikiSources(const QList<WikiSource>& sources)
{
    // chunkIndex has no counterpart in the stored record, so the order of the list is what
    // preserves the ordering.
    QList<CitationSource> stored;
    for (const WikiSource& s : sources)
        stored << CitationSource{.index = s.index,
                                 .documentId = s.documentId,
                                 .title = s.title,
                                 .sourceUri = s.sourceUri,
                                 .sourceType = s.sourceType,
                                 .page = s.page,
                                 .text = s.text,
                                 .score = s.score};
    return encodeCitations(stored);
}

QJsonObject WikiConflict::toJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("a"), a);
    o.insert(QStringLiteral("b"), b);
    o.insert(QStringLiteral("about"), about);
    o.insert(QStringLiteral("claimA"), claimA);
    o.insert(QStringLiteral("claimB"), claimB);
    return o;
}

std::optional<WikiConflict> WikiConflict::fromJson(const QJsonObject& o)
{
    // JSON numbers arrive as doubles, so wholeness is checked by a round trip through qint64: 3.0
    // gives 3, while 3.5 and the string "3" are refused.
    auto integer = [&](const char* key) -> std::optional<int> {
        const QJsonValue v = o.value(QLatin1String(key));
        if (!v.isDouble() || v.toDouble() != double(qint64(v.toDouble())))
            return std::nullopt;
        return int(v.toDouble());
    };
    // A missing or null text leaves the field empty and still counts as success; only a value of
    // another type fails.
    auto text = [&](const char* key, QString& out) {
        const QJsonValue v = o.value(QLatin1String(key));
        if (v.isUndefined() || v.isNull())
            return true;
        if (!v.isString())
            return false;
        out = v.toString();
        return true;
    };
    WikiConflict c;
    const auto a = integer("a");
    const auto b = integer("b");
    // Without both source numbers a conflict points at nothing, so these two are required, unlike
    // the texts.
    if (!a || !b)
        return std::nullopt;
    c.a = *a;
    c.b = *b;
    if (!text("about", c.about) || !text("claimA", c.claimA) || !text("claimB", c.claimB))
        return std::nullopt;
    return c;
}

QString encodeWikiConflicts(const QList<WikiConflict>& conflicts)
{
    QJsonArray array;
    for (const WikiConflict& c : conflicts)
        array.append(c.toJson());
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

QList<WikiConflict> parseWikiConflicts(const std::optional<QString>& text)
{
    if (!text || text->isEmpty())
        return {};
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text->toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray())
        return {};
    QList<WikiConflict> out;
    // All or nothing: a single malformed entry discards the whole list, and the caller cannot tell
    // that from a stored empty list.
    for (const QJsonValue& v : doc.array()) {
        if (!v.isObject())
            return {};
        const auto c = WikiConflict::fromJson(v.toObject());
        if (!c)
            return {};
        out << *c;
    }
    return out;
}

// Compares every source with every later one, so the work grows with the square of the list. The
// result holds positions in the list, not the sources' index fields.
std::vector<std::pair<int, int>> wikiConflictPairs(const QList<WikiSource>& sources)
{
    static const QRegularExpression digit(QStringLiteral("\\d"));
    struct Pair {
        int i;
        int j;
        double similarity;
    };
    std::vector<Pair> pairs;
    for (int i = 0; i < sources.size(); ++i)
        for (int j = i + 1; j < sources.size(); ++j) {
            if (sources[i].documentId == sources[j].documentId)
                continue;
            double s = bigramSimilarity(sources[i].text, sources[j].text);
            // Two passages with digits may disagree on a figure, so they get a bonus as large as
            // the threshold below. A similarity of 0.03 is dropped without digits but kept at 0.08
            // with them.
            if (sources[i].text.contains(digit) && sources[j].text.contains(digit))
                s += 0.05;
            if (s >= 0.05)
                pairs.push_back({i, j, s});
        }
    // The stable sort leaves equal pairs in list order, so the cut to four gives the same choice
    // for the same input.
    std::stable_sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) { return a.similarity > b.similarity; });
    std::vector<std::pair<int, int>> out;
    for (size_t k = 0; k < pairs.size() && k < 4; ++k)
        out.push_back({pairs[k].i, pairs[k].j});
    return out;
}

std::optional<WikiConflict> parseConflictAnswer(const std::optional<QJsonValue>& answer, const WikiSource& a,
                                                const WikiSource& b)
{
    if (!answer || !answer->isObject())
        return std::nullopt;
    const QJsonObject o = answer->toObject();
    const QJsonValue conflict = o.value(QLatin1String("conflict"));
    // Accepts the boolean true or the string "true" in whatever case and padding; a number such as
    // 1, or a missing key, means no conflict.
    const bool yes = conflict.isBool() ? conflict.toBool()
                                       : (conflict.isString() && conflict.toString().trimmed().toLower() == QLatin1String("true"));
    if (!yes)
        return std::nullopt;
    auto text = [&](const char* key) {
        const QJsonValue v = o.value(QLatin1String(key));
        if (v.isUndefined() || v.isNull())
            return QString();
        const QString t = jsonValueText(v);
        return collapseSpaces(t);
    };
    // In the answer "a" and "b" hold the claims as text, whereas in the stored form they are
    // source numbers, so fromJson cannot read an answer directly. The numbers come from the two
    // sources passed in, which must be in the order they were asked about.
    return WikiConflict{a.index, b.index, text("about"), text("a"), text("b")};
}

}  // namespace orv
