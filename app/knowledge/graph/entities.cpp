/*
 * Converts entity types to and from their stored names, and reduces entity names to keys under
 * which different spellings of one name compare equal.
 */
#include "app/knowledge/graph/entities.h"

#include <QRegularExpression>

namespace orv {

namespace {

// Indexed by the enum's value, so the order must follow EntityType; a new type also needs the loop
// bound in entityTypeFromText raised.
const char* const kTypeNames[] = {"person", "organization", "product", "project", "place", "concept", "other"};

}  // namespace

QString entityTypeName(EntityType type)
{
    return QString::fromLatin1(kTypeNames[int(type)]);
}

EntityType entityTypeFromText(const QString& text)
{
    const QString t = text.trimmed().toLower();
    for (int i = 0; i < 7; ++i)
        if (t == QLatin1String(kTypeNames[i]))
            return EntityType(i);
    return EntityType::other;
}

QString removePossessives(const QString& text, bool lowerCaseOnly)
{
    // Unicode properties make Hangul count as word characters, so the ending in "Acme's회의" is not
    // followed by a boundary and stays.
    static const QRegularExpression any(QStringLiteral("['\u2019][sS]\\b"), QRegularExpression::UseUnicodePropertiesOption);
    static const QRegularExpression lower(QStringLiteral("['\u2019]s\\b"), QRegularExpression::UseUnicodePropertiesOption);
    QString out = text;
    out.remove(lowerCaseOnly ? lower : any);
    return out;
}

std::optional<QString> entityKey(const QString& name)
{
    // Lower-casing comes first, which is why the lower-case pattern is enough. "Acme's" gives
    // "acme", "C++" shrinks to "c" and gets no key, and "3M" gives "3m".
    QString t = removePossessives(name.trimmed().toLower(), true);
    QString key;
    for (QChar c : t)
        if (c.isLetterOrNumber())
            key += c;
    if (key.size() < 2)
        return std::nullopt;
    bool digitsOnly = true;
    for (QChar c : key)
        digitsOnly = digitsOnly && c >= QLatin1Char('0') && c <= QLatin1Char('9');
    if (digitsOnly)
        return std::nullopt;
    return key;
}

}  // namespace orv
