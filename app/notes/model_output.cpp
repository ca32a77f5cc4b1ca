/*
 * Recovers a JSON list or map from a model answer that may be wrapped in tags, fences or prose, or
 * cut off. decodeModelJson() first unwraps the text with cleanModelOutput(), then
 * extractJsonSpan() picks bracketed spans and hands each to the lenient decoder until one parses.
 * The stages go from least to most altered text, so a well-formed answer is read before any repair
 * is tried on it.
 */
#include "app/notes/model_output.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QRegularExpression>

namespace orv {

namespace {

const QString kFence = QStringLiteral("```");

// "```", optionally a language word, blanks, then a line break.
const QRegularExpression& openingFence()
{
    static const QRegularExpression re(QStringLiteral("^```(?:json|markdown|md|text)?[ \\t]*\\n"));
    return re;
}

std::optional<QJsonValue> decodeLenientJson(QString text)
{
    // Qt's parser rejects a comma before a closing bracket, so [1, 2, ] becomes [1, 2] first.
    static const QRegularExpression trailingComma(QStringLiteral(",\\s*([\\]}])"));
    text.replace(trailingComma, QStringLiteral("\\1"));
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        return std::nullopt;
    if (doc.isArray())
        return QJsonValue(doc.array());
    if (doc.isObject())
        return QJsonValue(doc.object());
    return std::nullopt;
}

// Index of the last "}" that closed an element of the outermost list, or -1.
qsizetype lastCompleteElementEnd(const QString& text, qsizetype from)
{
    // Brackets inside strings must not count, so the scan tracks quotes and skips the character
    // after a backslash. In [{"a":1},{"b": the first "}" brings depth from 2 back to 1 at index 7,
    // which is the result; the unfinished second element never gets there. Only "}" is recorded,
    // so a list of plain strings gives -1.
    int depth = 0;
    bool inString = false;
    qsizetype result = -1;
    for (qsizetype i = from; i < text.size(); ++i) {
        const QChar c = text[i];
        if (inString) {
            if (c == QLatin1Char('\\'))
                ++i;
            else if (c == QLatin1Char('"'))
                inString = false;
            continue;
        }
        if (c == QLatin1Char('"')) {
            inString = true;
        } else if (c == QLatin1Char('[') || c == QLatin1Char('{')) {
            ++depth;
        } else if (c == QLatin1Char(']') || c == QLatin1Char('}')) {
            --depth;
            if (c == QLatin1Char('}') && depth == 1)
                result = i;
            if (depth <= 0)
                break;
        }
    }
    return result;
}

std::optional<QJsonValue> extractJsonSpan(const QString& text)
{
    struct Pair {
        QChar open;
        QChar close;
        qsizetype at;
    };
    auto position = [&](QChar c) {
        // A bracket that is absent gets the text's size as its position, so it sorts after one
        // that is present.
        const qsizetype i = text.indexOf(c);
        return i < 0 ? text.size() : i;
    };
    Pair pairs[2] = {{QLatin1Char('['), QLatin1Char(']'), position(QLatin1Char('['))},
                     {QLatin1Char('{'), QLatin1Char('}'), position(QLatin1Char('{'))}};
    // The bracket that opens first is tried first: {"items":[1]} is read as the whole map, not as
    // its inner list.
    if (pairs[1].at < pairs[0].at)
        std::swap(pairs[0], pairs[1]);
    for (const Pair& p : pairs) {
        const qsizetype a = text.indexOf(p.open);
        if (a < 0)
            continue;
        const qsizetype b = text.lastIndexOf(p.close);
        if (a < b) {
            if (auto value = decodeLenientJson(text.mid(a, b - a + 1)))
                return value;
        }
        // With no usable closing bracket, a list is cut after its last complete element and closed
        // by hand: [{"a":1},{"b": becomes [{"a":1}].
        if (p.open == QLatin1Char('[')) {
            const qsizetype n = lastCompleteElementEnd(text, a);
            if (a < n) {
                if (auto value = decodeLenientJson(text.mid(a, n - a + 1) + QLatin1Char(']')))
                    return value;
            }
        }
    }
    return std::nullopt;
}

}  // namespace

QString cleanModelOutput(const QString& text)
{
    static const QRegularExpression outputTag(QStringLiteral("</?output>"), QRegularExpression::CaseInsensitiveOption);
    QString t = text.trimmed();
    t.remove(outputTag);
    // Removing a tag can leave blanks at the start, and the fence pattern matches only at the very
    // beginning.
    t = t.trimmed();

    const QRegularExpressionMatch open = openingFence().match(t);
    if (!open.hasMatch())
        return t;
    const QString afterOpen = t.mid(open.capturedLength());
    // One fenced block: the content ends with a line break and the closing fence.
    if (t.endsWith(kFence) && afterOpen.size() >= 3) {
        const QString inner = afterOpen.left(afterOpen.size() - 3);
        if (inner.endsWith(QLatin1Char('\n')))
            return inner.trimmed();
    }
    // Skipping the opening backticks, no further fence means the block was never closed, so the
    // rest is all content.
    if (!t.mid(3).contains(kFence))
        return afterOpen.trimmed();
    return t;
}

std::optional<QJsonValue> decodeModelJson(const QString& text)
{
    const QString cleaned = cleanModelOutput(text);
    if (cleaned.trimmed().isEmpty())
        return std::nullopt;
    if (auto value = extractJsonSpan(cleaned))
        return value;
    static const QString curly = QStringLiteral("\u201C\u201D");
    // Curly quotes are straightened only after the text failed as it stands, since inside a valid
    // string they are content and straight ones would end it early.
    if (cleaned.contains(curly[0]) || cleaned.contains(curly[1])) {
        QString straight = cleaned;
        straight.replace(curly[0], QLatin1Char('"')).replace(curly[1], QLatin1Char('"'));
        return extractJsonSpan(straight);
    }
    return std::nullopt;
}

}  // namespace orv
