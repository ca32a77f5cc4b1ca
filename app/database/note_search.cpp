#include "app/database/note_search.h"

#include "app/core/text_lists.h"

namespace orv {

bool containsIgnoringWhitespace(const QString& text, const QString& query)
{
    const QString key = normalizeKey(query);
    return key.isEmpty() || normalizeKey(text).contains(key);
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
    return QStringLiteral("replace(replace(replace(replace(coalesce(%1, ''), ' ', ''), char(10), ''), char(13), ''), "
                          "char(9), '') LIKE ?1 ESCAPE '\\'")
        .arg(column);
}

}  // namespace orv
