/*
 * Decides whether recognised text should be dropped, by reducing it to bare letters and digits and
 * comparing that with stock phrases. The phrases go through the same reduction, so case, spacing
 * and punctuation make no difference.
 */
#include "app/speech/transcript_filter.h"

#include <QStringList>

namespace orv {

namespace {

bool isLetterOrDigit(char32_t c)
{
    const auto cat = QChar::category(c);
    switch (cat) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
    case QChar::Number_DecimalDigit:
    case QChar::Number_Letter:
    case QChar::Number_Other:
        return true;
    default:
        return false;
    }
}

const QStringList& exactPhrases()
{
    static const QStringList list = [] {
        QStringList l;
        for (const char* p : {"시청해주셔서 감사합니다", "구독과 좋아요", "구독 좋아요", "thank you for watching",
                              "thanks for watching"})
            l << normalizeForPhraseMatch(QString::fromUtf8(p));
        return l;
    }();
    return list;
}

const QStringList& containedPhrases()
{
    static const QStringList list = [] {
        QStringList l;
        for (const char* p : {"mbc 뉴스", "자막 제공", "자막 by"})
            l << normalizeForPhraseMatch(QString::fromUtf8(p));
        return l;
    }();
    return list;
}

}  // namespace

QString normalizeForPhraseMatch(const QString& text)
{
    const QString lower = text.toLower();
    QString out;
    out.reserve(lower.size());
    // Works on whole code points, since half of a surrogate pair is neither letter nor digit and
    // characters beyond the basic plane would be lost.
    for (const char32_t c : lower.toUcs4()) {
        if (isLetterOrDigit(c)) {
            if (QChar::requiresSurrogates(c)) {
                out.append(QChar(QChar::highSurrogate(c)));
                out.append(QChar(QChar::lowSurrogate(c)));
            } else {
                out.append(QChar(char16_t(c)));
            }
        }
    }
    return out;
}

bool isHallucination(const QString& text, double noSpeechProbability)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return true;
    const QString n = normalizeForPhraseMatch(t);
    if (n.isEmpty())
        return true;  // no letter and no digit
    if (noSpeechProbability > kNoSpeechThreshold)
        return true;
    // The whole text has to equal the phrase; a longer sentence that merely contains it passes
    // this test.
    if (exactPhrases().contains(n))
        return true;
    // A contained phrase counts only in a short text. "mbc 뉴스" reduces to 5 characters, so up to
    // 13 in total are dropped, while a longer sentence mentioning it is kept.
    for (const QString& q : containedPhrases())
        if (n.contains(q) && n.size() <= q.size() + 8)
            return true;
    return false;
}

}  // namespace orv
