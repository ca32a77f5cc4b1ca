/*
 * Prepares hot word lists by cleaning each text, removing repeats and capping the count. Cleaning
 * composes Hangul letters first, so differently encoded spellings of a word become equal, and
 * merging cleans both lists before joining them.
 */
#include "app/speech/hot_words.h"

#include <QSet>
#include <algorithm>

namespace orv {

QString composeHangulJamo(const QString& text)
{
    QList<char32_t> out;
    for (const char32_t c : text.toUcs4()) {
        if (!out.isEmpty()) {
            const char32_t p = out.back();
            if (p >= 0x1100 && p <= 0x1112 && c >= 0x1161 && c <= 0x1175) {
                // 588 is 21 vowels times 28 final positions. U+1112 and U+1161 give 0xAC00 + 17 *
                // 588 + 0 = 0xD30C + 588 = 0xD558.
                out.back() = 0xAC00 + (p - 0x1100) * 588 + (c - 0x1161) * 28;
                continue;
            }
            // A remainder of 0 means the syllable has no final yet; U+11AB then turns 0xD558 into
            // 0xD55C.
            if (p >= 0xAC00 && p <= 0xD7A3 && (p - 0xAC00) % 28 == 0 && c >= 0x11A8 && c <= 0x11C2) {
                out.back() = p + (c - 0x11A7);
                continue;
            }
        }
        out.push_back(c);
    }
    return QString::fromUcs4(out.constData(), out.size());
}

QStringList cleanHotwords(const QStringList& texts)
{
    QStringList kept;
    QSet<QString> seen;
    for (const QString& raw : texts) {
        QString t;
        t.reserve(raw.size());
        for (const QChar c : raw)
            if (c.unicode() > 0x1F && c.unicode() != 0x7F)
                t += c;
        // Composed before the length check, so the limit counts syllables rather than loose
        // letters.
        t = composeHangulJamo(t).trimmed();
        if (t.isEmpty() || t.size() > kMaxHotwordLength || seen.contains(t))
            continue;
        seen.insert(t);
        kept << t;
    }
    // QString's operator< compares UTF-16 code units.
    std::sort(kept.begin(), kept.end());
    // Cut after sorting, so the words that sort first survive, whatever the input order.
    if (kept.size() > kMaxHotwords)
        kept.resize(kMaxHotwords);
    return kept;
}

QStringList mergeHotwords(const QStringList& first, const QStringList& second)
{
    QStringList out;
    QSet<QString> seen;
    for (const QStringList& part : {cleanHotwords(first), cleanHotwords(second)}) {
        for (const QString& t : part) {
            // If the first list fills the limit, nothing from the second is taken.
            if (out.size() >= kMaxHotwords)
                return out;
            if (!seen.contains(t)) {
                seen.insert(t);
                out << t;
            }
        }
    }
    return out;
}

}  // namespace orv
