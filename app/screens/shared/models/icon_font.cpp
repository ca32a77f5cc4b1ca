/*
 * Registers two font files with the application and fills one table from icon name to code point,
 * which glyph() then searches. Both weights share that table, so the caller must pair a name with
 * the family that draws it. load() has to run before QML reads the family names, since CONSTANT
 * properties announce no later change.
 */
#include "app/screens/shared/models/icon_font.h"

#include <QFile>
#include <QFontDatabase>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace orv {

namespace {

bool readSelection(const QString& path, QHash<QString, char32_t>& codes)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QJsonArray icons = QJsonDocument::fromJson(file.readAll()).object().value(u"icons").toArray();
    for (const auto& entry : icons) {
        const QJsonObject props = entry.toObject().value(u"properties").toObject();
        const QString name = props.value(u"name").toString();
        const int code = props.value(u"code").toInt(0);
        if (!name.isEmpty() && code > 0)
            codes.insert(name, static_cast<char32_t>(code));
    }
    return !icons.isEmpty();
}

QString firstFamily(int id, const QString& fallback)
{
    // A failed registration has id -1 and yields no families, so the default name stays.
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    return families.isEmpty() ? fallback : families.first();
}

}  // namespace

IconFont::IconFont(QObject* parent) : QObject(parent) {}

bool IconFont::load(const QString& dir)
{
    const int regular = QFontDatabase::addApplicationFont(dir + QStringLiteral("/regular/Phosphor.ttf"));
    const int fill = QFontDatabase::addApplicationFont(dir + QStringLiteral("/fill/Phosphor-Fill.ttf"));
    bool ok = regular >= 0 && fill >= 0;
    m_regularFamily = firstFamily(regular, m_regularFamily);
    m_fillFamily = firstFamily(fill, m_fillFamily);
    // The read stands left of `&& ok` so that it runs even after an earlier failure. A name in
    // both lists keeps the fill code, read last.
    ok = readSelection(dir + QStringLiteral("/regular/selection.json"), m_codes) && ok;
    ok = readSelection(dir + QStringLiteral("/fill/selection.json"), m_codes) && ok;
    return ok;
}

QString IconFont::glyph(const QString& name) const
{
    const auto it = m_codes.constFind(name);
    if (it == m_codes.constEnd())
        return {};
    const char32_t code = *it;
    return QString::fromUcs4(&code, 1);
}

}  // namespace orv
