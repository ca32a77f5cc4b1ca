#include "app/database/note_search.h"

#include "app/core/text_lists.h"

#include <QStringList>

namespace orv {

bool containsIgnoringWhitespace(const QString& text, const QString& query)
{
    const QString key = normalizeKey(query);
    return key.isEmpty() || normalizeKey(text).contains(key);
}

NoteSearchKey::NoteSearchKey(const QString& query) : key_(normalizeKey(query))
{
    // No letter lowers to a Hangul syllable, so each must appear as is.
    for (QChar c : key_)
        if (c.unicode() >= 0xAC00 && c.unicode() <= 0xD7A3 && !syllables_.contains(c))
            syllables_ += c;
}

bool NoteSearchKey::foundIn(const QString& text) const
{
    if (key_.isEmpty())
        return true;
    for (QChar c : syllables_)
        if (!text.contains(c))
            return false;
    return noteSearchKeyOf(text).contains(key_);
}

QString noteSearchKeyOf(const QString& text)
{
    // Printable ASCII, blanks and Hangul syllables need no Unicode tables:
    // only the blank is white space and only A-Z change case.
    QString folded;
    folded.reserve(text.size());
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u' ')
            continue;
        if (u >= 0x21 && u <= 0x7E)
            folded += (u >= u'A' && u <= u'Z') ? QChar(char16_t(u + 32)) : c;
        else if (u >= 0xAC00 && u <= 0xD7A3)
            folded += c;
        else
            return normalizeKey(text);
    }
    return folded;
}

QString NoteSearchKey::syllableConditions(const QString& column, int firstArg) const
{
    QStringList out;
    for (int i = 0; i < syllables_.size(); ++i)
        out << QStringLiteral("instr(%1, ?%2) > 0").arg(column).arg(firstArg + i);
    return out.join(QStringLiteral(" AND "));
}

QString noteSearchLikePattern(const QString& key)
{
    QString p = key;
    p.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    p.replace(QLatin1Char('%'), QStringLiteral("\\%"));
    p.replace(QLatin1Char('_'), QStringLiteral("\\_"));
    return QLatin1Char('%') + p + QLatin1Char('%');
}

QString noteSearchCondition(const QString& column)
{
    // "?1 || ''" rather than "?1": a bare parameter on the right of LIKE makes
    // SQLite prepare the statement again whenever it is bound, for a LIKE
    // optimisation that never applies to this expression.
    return QStringLiteral("replace(replace(replace(replace(coalesce(%1, ''), ' ', ''), char(10), ''), char(13), ''), "
                          "char(9), '') LIKE (?1 || '') ESCAPE '\\'")
        .arg(column);
}

}  // namespace orv
