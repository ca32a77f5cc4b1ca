/*
 * Scores how alike two texts are by the character pairs they share, and checks the shape of mail
 * addresses. Both scores fold the texts, build their pair sets and count the common pairs; they
 * differ only in what they divide that count by.
 */
#include "app/core/text_match.h"

#include <QRegularExpression>
#include <algorithm>

namespace orv {

QString foldForMatch(const QString& text)
{
    static const QRegularExpression notLetterOrNumber(QStringLiteral("[^\\p{L}\\p{N}]+"));
    QString folded = text.toLower();
    folded.remove(notLetterOrNumber);
    return folded;
}

QSet<QString> charBigrams(const QString& text)
{
    const QString folded = foldForMatch(text);
    QSet<QString> out;
    if (folded.isEmpty())
        return out;
    // One unit forms no pair; without this case a one-letter text would score 0 even against
    // itself.
    if (folded.size() == 1) {
        out.insert(folded);
        return out;
    }
    out.reserve(folded.size() - 1);
    for (qsizetype i = 0; i + 1 < folded.size(); ++i)
        out.insert(folded.mid(i, 2));
    return out;
}

namespace {

qsizetype sharedCount(const QSet<QString>& a, const QSet<QString>& b)
{
    // Walking the smaller set keeps the number of lookups low; the count is the same either way.
    const QSet<QString>& small = a.size() <= b.size() ? a : b;
    const QSet<QString>& large = a.size() <= b.size() ? b : a;
    qsizetype n = 0;
    for (const QString& x : small)
        n += large.contains(x) ? 1 : 0;
    return n;
}

}  // namespace

double bigramSimilarity(const QString& a, const QString& b)
{
    const QSet<QString> x = charBigrams(a);
    const QSet<QString> y = charBigrams(b);
    if (x.isEmpty() || y.isEmpty())
        return 0.0;
    const qsizetype shared = sharedCount(x, y);
    // The divisor is the size of the union. "abcd" has 3 pairs, "bcd" has 2 and both are shared: 2
    // / (3 + 2 - 2) = 0.67, where wordOverlapRatio gives 2 / 2 = 1.
    return double(shared) / double(x.size() + y.size() - shared);
}

double wordOverlapRatio(const QString& a, const QString& b)
{
    const QSet<QString> x = charBigrams(a);
    const QSet<QString> y = charBigrams(b);
    if (x.isEmpty() || y.isEmpty())
        return 0.0;
    return double(sharedCount(x, y)) / double(std::min(x.size(), y.size()));
}

bool isMailAddress(const QString& text)
{
    // The domain needs at least two labels, each of 1 to 63 characters with no hyphen at either
    // end, so "user@localhost" fails.
    static const QRegularExpression address(QStringLiteral(
        R"(^[A-Za-z0-9.!#$%&'*+/=?^_`{|}~][A-Za-z0-9.!#$%&'*+/=?^_`{|}~-]*@[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?(?:\.[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?)+$)"));
    return text.size() <= 254 && !text.startsWith(QLatin1Char('-')) && address.match(text).hasMatch();
}

}  // namespace orv
