/*
 * Turns loosely formed text into lists of strings, and reduces paths and labels to short or
 * comparable forms. JSON input passes through one decoder that yields either an array or nothing,
 * so absent and unreadable text both end as an empty list. Each array entry is then turned into
 * text before any trimming or filtering happens.
 */
#include "app/core/text_lists.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QRegularExpression>
#include <QSet>
#include <optional>

namespace orv {

QString fileNameOf(const QString& path)
{
    // lastIndexOf gives -1 for a missing separator, so the later of the two wins: "C:\a/b.txt" has
    // them at 2 and 4 and gives "b.txt". A path that ends in a separator gives an empty name.
    const qsizetype cut = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
    return cut < 0 ? path : path.mid(cut + 1);
}

QString normalizeKey(const QString& text)
{
    // The Unicode option lets \s also match no-break and ideographic spaces, not just the ASCII
    // ones.
    static const QRegularExpression space(QStringLiteral("\\s+"),
                                          QRegularExpression::UseUnicodePropertiesOption);
    QString out = text;
    out.remove(space);
    return out.toLower();
}

QStringList splitList(const QString& text)
{
    static const QRegularExpression separator(QStringLiteral("[,\\n]"));
    QStringList out;
    QSet<QString> seen;
    for (const QString& item : text.split(separator)) {
        const QString t = item.trimmed();
        // Tested after trimming and with case kept: "a, a,,A" gives "a" and "A".
        if (t.isEmpty() || seen.contains(t))
            continue;
        seen.insert(t);
        out << t;
    }
    return out;
}

namespace {

// The text form of one decoded JSON entry: a text stays itself.
QString entryText(const QJsonValue& v)
{
    switch (v.type()) {
    case QJsonValue::String:
        return v.toString();
    case QJsonValue::Double:
        return QString::number(v.toDouble(), 'g', QLocale::FloatingPointShortest);
    case QJsonValue::Bool:
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        break;
    }
    // A JSON null becomes the word "null", so the filters for empty entries do not drop it.
    return QStringLiteral("null");
}

// Nullopt stands for empty text, a parse error or a document that is not an array.
std::optional<QJsonArray> decodeArray(const QString& json)
{
    if (json.isEmpty())
        return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray())
        return std::nullopt;
    return doc.array();
}

}  // namespace

QStringList decodeStringList(const QString& json)
{
    QStringList out;
    if (const auto array = decodeArray(json)) {
        for (const QJsonValue& v : *array) {
            const QString t = entryText(v).trimmed();
            if (!t.isEmpty())
                out << t;
        }
    }
    return out;
}

QStringList decodeKeywordList(const QString& json)
{
    return decodeStringList(json);
}

QStringList decodeRawStringList(const QString& json)
{
    QStringList out;
    if (const auto array = decodeArray(json)) {
        for (const QJsonValue& v : *array)
            out << entryText(v);
    }
    return out;
}

QStringList parseModelStringList(const QString& answer, int max)
{
    QStringList out;
    const qsizetype open = answer.indexOf(u'[');
    const qsizetype close = answer.lastIndexOf(u']');
    // A missing "]" gives -1 and so also fails close < open, as does a "]" that stands before the
    // first "[".
    if (open < 0 || close < open || max <= 0)
        return out;
    const auto array = decodeArray(answer.mid(open, close - open + 1));
    if (!array)
        return out;
    QSet<QString> seen;
    for (const QJsonValue& v : *array) {
        const QString t = entryText(v).trimmed();
        if (t.isEmpty() || seen.contains(t))
            continue;
        seen.insert(t);
        out << t;
        // The limit counts kept entries only: with max 2, ["a","a","b","c"] gives "a" and "b".
        if (out.size() >= max)
            break;
    }
    return out;
}

}  // namespace orv
