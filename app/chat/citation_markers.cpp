/*
 * Finds source markers such as "[source 1]" in an answer, reads their numbers and either picks the
 * cited sources or shortens the markers for display. Both paths share one pattern and one digit
 * reader, but they treat numbers out of range differently: picking skips them, while linking
 * leaves the whole marker as written.
 */
#include "app/chat/citation_markers.h"

#include <limits>

namespace orv {

const QRegularExpression& citationMarkerPattern()
{
    // The word may be repeated before later numbers: "[source 1, source: 2; 3]" captures "1,
    // source: 2; 3". A bare "[1]" does not match.
    static const QRegularExpression pattern(
        QStringLiteral("\\[\\s*(?:source|출처)\\s*:?\\s*(\\d+(?:\\s*[,;]\\s*(?:(?:source|출처)\\s*:?\\s*)?\\d+)*)\\s*\\]"),
        QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

namespace {

// Every digit run, 0 included, so callers can tell a marker naming 0.
QList<qint64> digitRuns(const QString& numberList)
{
    static const QRegularExpression digits(QStringLiteral("\\d+"));
    QList<qint64> out;
    auto it = digits.globalMatch(numberList);
    while (it.hasNext()) {
        bool ok = false;
        const qint64 n = it.next().captured(0).toLongLong(&ok);
        // A number too large for 64 bits becomes -1, which fails the range checks of the callers.
        out << (ok ? n : -1);
    }
    return out;
}

}  // namespace

QList<int> citedSourceNumbers(const QString& numberList)
{
    QList<int> out;
    for (qint64 n : digitRuns(numberList))
        if (n >= 1 && n <= std::numeric_limits<int>::max())
            out << int(n);
    return out;
}

QSet<int> citationNumbers(const QString& text)
{
    QSet<int> out;
    auto it = citationMarkerPattern().globalMatch(text);
    while (it.hasNext())
        for (int n : citedSourceNumbers(it.next().captured(1)))
            out.insert(n);
    return out;
}

QList<CitationSource> citedSources(const QString& text, const QList<CitationSource>& sources)
{
    const QSet<int> numbers = citationNumbers(text);
    QList<CitationSource> out;
    // Walks the sources, not the markers, so the result keeps their order and repeated citations
    // add nothing.
    for (const auto& s : sources)
        if (numbers.contains(s.index))
            out << s;
    return out;
}

QString linkCitationMarkers(const QString& text, int sourceCount)
{
    QString out;
    qsizetype last = 0;
    auto it = citationMarkerPattern().globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        out += text.mid(last, m.capturedStart() - last);
        const QList<qint64> runs = digitRuns(m.captured(1));
        bool linkable = !runs.isEmpty();
        QStringList numbers;
        for (qint64 n : runs) {
            // One bad number spoils the marker: with 3 sources "[source 1, 2]" becomes "[1, 2]",
            // but "[source 1, 5]" stays.
            linkable = linkable && n >= 1 && n <= sourceCount;
            numbers << QString::number(n);
        }
        out += linkable ? QLatin1Char('[') + numbers.join(QStringLiteral(", ")) + QLatin1Char(']') : m.captured(0);
        last = m.capturedEnd();
    }
    out += text.mid(last);
    return out;
}

}  // namespace orv
