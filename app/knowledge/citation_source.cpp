/*
 * Turns citations to and from the JSON stored with a text, labels them for readers, and finds the
 * meeting time a passage refers to. Encoding goes through toJson and decoding through fromJson,
 * whose exceptions decodeCitations turns into an empty list. A citation counts as a meeting when
 * both its type and its URI prefix say so; its time is the stored one, or else the first mark in
 * its text. locateMeetingTime picks a time from a passage by comparing character pairs with a
 * question.
 */
#include "app/knowledge/citation_source.h"

#include "app/core/time_text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <stdexcept>

namespace orv {

namespace {

const QString kMeetingPrefix = QStringLiteral("skmeeting:");

// A missing key and a value of another type both read as an empty string, so these fields cannot
// reject a citation.
QString textOr(const QJsonObject& json, const char* key)
{
    const QJsonValue v = json.value(QLatin1String(key));
    return v.isString() ? v.toString() : QString();
}

bool isInteger(const QJsonValue& v)
{
    if (!v.isDouble())
        return false;
    const double d = v.toDouble();
    return d == double(int64_t(d));
}

}  // namespace

QJsonObject CitationSource::toJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("index"), index);
    o.insert(QStringLiteral("documentId"), documentId);
    o.insert(QStringLiteral("title"), title);
    o.insert(QStringLiteral("sourceUri"), sourceUri);
    o.insert(QStringLiteral("sourceType"), sourceType);
    o.insert(QStringLiteral("page"), page);
    o.insert(QStringLiteral("text"), text);
    o.insert(QStringLiteral("score"), score);
    // An unset time is left out and not written as 0, which would read back as the start of the
    // meeting.
    if (at)
        o.insert(QStringLiteral("at"), qint64(*at));
    return o;
}

CitationSource CitationSource::fromJson(const QJsonObject& json)
{
    const QJsonValue index = json.value(QLatin1String("index"));
    const QJsonValue documentId = json.value(QLatin1String("documentId"));
    if (!isInteger(index) || !documentId.isString())
        throw std::invalid_argument("citation without index or documentId");
    CitationSource s;
    s.index = index.toInt();
    s.documentId = documentId.toString();
    s.title = textOr(json, "title");
    s.sourceUri = textOr(json, "sourceUri");
    s.sourceType = textOr(json, "sourceType");
    s.text = textOr(json, "text");
    // Absent or null keeps the default 0, which the label treats as no page; a string here rejects
    // the citation.
    const QJsonValue page = json.value(QLatin1String("page"));
    if (page.isDouble())
        s.page = page.toInt();
    else if (!page.isNull() && !page.isUndefined())
        throw std::invalid_argument("citation page is not a number");
    const QJsonValue score = json.value(QLatin1String("score"));
    if (score.isDouble())
        s.score = score.toDouble();
    else if (!score.isNull() && !score.isUndefined())
        throw std::invalid_argument("citation score is not a number");
    const QJsonValue at = json.value(QLatin1String("at"));
    if (isInteger(at))
        s.at = int64_t(at.toDouble());
    else if (!at.isNull() && !at.isUndefined())
        throw std::invalid_argument("citation at is not an integer");
    return s;
}

std::optional<QString> CitationSource::meetingId() const
{
    if (sourceType != QLatin1String("meeting"))
        return std::nullopt;
    return meetingIdFromSourceUri(sourceUri);
}

std::optional<int64_t> CitationSource::meetingTimeMs() const
{
    // A document gets no time, even when at is set or its text holds a mark.
    if (!meetingId())
        return std::nullopt;
    if (at)
        return at;
    return parseBracketTime(text);
}

QString CitationSource::label() const
{
    if (meetingId()) {
        QString out = QStringLiteral("회의 · ") + title;
        if (const auto t = meetingTimeMs())
            out += QStringLiteral(" (") + formatDuration(*t) + QLatin1Char(')');
        return out;
    }
    return documentPlaceLabel(title, sourceType, page);
}

QString documentPlaceLabel(const QString& title, const QString& sourceType, int page)
{
    // Pages count from 1, so 0 means no known place and leaves the bare title.
    if (page < 1)
        return title;
    QString place;
    if (sourceType == QLatin1String("pptx"))
        place = QStringLiteral("슬라이드 ") + QString::number(page);
    else if (sourceType == QLatin1String("xlsx"))
        place = QStringLiteral("시트 ") + QString::number(page);
    else
        place = QString::number(page) + QStringLiteral("쪽");
    return title + QStringLiteral(" (") + place + QLatin1Char(')');
}

QString encodeCitations(const QList<CitationSource>& sources)
{
    QJsonArray array;
    for (const auto& s : sources)
        array.append(s.toJson());
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

QList<CitationSource> decodeCitations(const std::optional<QString>& text)
{
    if (!text || text->isEmpty())
        return {};
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text->toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray())
        return {};
    QList<CitationSource> out;
    try {
        // One bad entry drops the whole list, including the entries already read, so a text is not
        // shown with part of its sources.
        for (const QJsonValue& v : doc.array()) {
            if (!v.isObject())
                return {};
            out << CitationSource::fromJson(v.toObject());
        }
    } catch (const std::invalid_argument&) {
        return {};
    }
    return out;
}

std::optional<QString> meetingIdFromSourceUri(const QString& uri)
{
    if (!uri.startsWith(kMeetingPrefix))
        return std::nullopt;
    return uri.mid(kMeetingPrefix.size());
}

std::optional<int64_t> parseBracketTime(const QString& text)
{
    static const QRegularExpression mark(QStringLiteral("\\[(\\d{1,2}):(\\d{2})(?::(\\d{2}))?\\]"));
    const auto m = mark.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const int64_t a = m.captured(1).toLongLong();
    const int64_t b = m.captured(2).toLongLong();
    // Two parts are minutes and seconds: [12:34] gives (12 * 60 + 34) * 1000 = 754000. With a
    // third part the first is hours: [1:02:03] gives 3723000.
    if (m.captured(3).isEmpty())
        return (a * 60 + b) * 1000;
    return ((a * 60 + b) * 60 + m.captured(3).toLongLong()) * 1000;
}

QSet<QString> bigramsWithoutSpaces(const QString& text)
{
    static const QRegularExpression space(QStringLiteral("\\s+"));
    QString t = text;
    t.remove(space);
    t = t.toLower();
    QSet<QString> out;
    // A text of one character or none gives no pairs; "a b c" gives ab and bc. The set holds a
    // repeated pair once.
    for (qsizetype i = 0; i + 1 < t.size(); ++i)
        out.insert(t.mid(i, 2));
    return out;
}

std::optional<int64_t> locateMeetingTime(const QString& passage, const QString& question)
{
    const QSet<QString> q = bigramsWithoutSpaces(question);
    if (q.isEmpty())
        return std::nullopt;
    std::optional<int64_t> best;
    // With a strict comparison against 0, a line that shares no pair with the question is not
    // chosen.
    int bestCount = 0;
    for (const QString& line : passage.split(QLatin1Char('\n'))) {
        const auto t = parseBracketTime(line);
        if (!t)
            continue;
        // The line must open with a bracket after leading blanks, so a time mentioned in the
        // middle of a sentence does not count.
        qsizetype start = 0;
        while (start < line.size() && line.at(start).isSpace())
            ++start;
        if (start >= line.size() || line.at(start) != QLatin1Char('['))
            continue;
        // For the question "budget", the line "[1:30] Budget" has the time 90000 and scores 5: bu,
        // ud, dg, ge and et.
        const QString rest = line.mid(line.indexOf(QLatin1Char(']')) + 1);
        int count = 0;
        for (const QString& pair : bigramsWithoutSpaces(rest))
            count += q.contains(pair) ? 1 : 0;
        if (count > bestCount) {  // strictly more: the earlier line wins a tie
            bestCount = count;
            best = t;
        }
    }
    return best;
}

}  // namespace orv
