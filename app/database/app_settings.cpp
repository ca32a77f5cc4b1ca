/*
 * Turns the settings record into JSON and back, and copies and compares it. Each operation expands
 * the ORV_APP_SETTINGS list with its own small macro, so a setting added there is handled by all
 * of them. Reading goes through build, which picks a reader by the setting's kind; fromJson stops
 * at the first wrong type, while fromJsonLenient collects the problems.
 */
#include "app/database/app_settings.h"

#include <QJsonArray>
#include <QVariant>

namespace orv {

namespace {

QString typeProblem(const char* key, const char* expected)
{
    return QStringLiteral("app_settings.%1: expected %2").arg(QLatin1String(key), QLatin1String(expected));
}

// Each reader returns nullopt for a missing key or null, throws for a value
// of the wrong type.
std::optional<std::optional<QString>> readOptText(const QJsonValue& v, const char* key)
{
    if (v.isUndefined() || v.isNull())
        return std::nullopt;
    if (!v.isString())
        throw SettingsTypeError(typeProblem(key, "text"));
    // The outer optional says whether a value was found; the inner one matches modelId's own type,
    // so build can assign *v as for the other kinds.
    return std::optional<QString>(v.toString());
}

std::optional<QString> readText(const QJsonValue& v, const char* key)
{
    if (v.isUndefined() || v.isNull())
        return std::nullopt;
    if (!v.isString())
        throw SettingsTypeError(typeProblem(key, "text"));
    return v.toString();
}

std::optional<double> readReal(const QJsonValue& v, const char* key)
{
    if (v.isUndefined() || v.isNull())
        return std::nullopt;
    if (!v.isDouble())
        throw SettingsTypeError(typeProblem(key, "number"));
    return v.toDouble();
}

std::optional<qint64> readInt(const QJsonValue& v, const char* key)
{
    if (v.isUndefined() || v.isNull())
        return std::nullopt;
    // JSON integers are kept as integers by the parser; 40.0 is a real.
    if (!v.isDouble() || v.toVariant().typeId() != QMetaType::LongLong)
        throw SettingsTypeError(typeProblem(key, "integer"));
    return v.toInteger();
}

std::optional<bool> readBool(const QJsonValue& v, const char* key)
{
    if (v.isUndefined() || v.isNull())
        return std::nullopt;
    if (!v.isBool())
        throw SettingsTypeError(typeProblem(key, "true or false"));
    return v.toBool();
}

std::optional<QStringList> readTextList(const QJsonValue& v, const char* key)
{
    if (v.isUndefined() || v.isNull())
        return std::nullopt;
    if (!v.isArray())
        throw SettingsTypeError(typeProblem(key, "list"));
    QStringList out;
    // Entries that aren't text are dropped without an error: ["a", 3, "b"] gives a and b.
    for (const QJsonValue& e : v.toArray())
        if (e.isString())
            out << e.toString();
    return out;
}

// toJson picks the overload by the field's type. None becomes an explicit null, so the key is
// still written.
QJsonValue json(const std::optional<QString>& v) { return v ? QJsonValue(*v) : QJsonValue(QJsonValue::Null); }
QJsonValue json(const QString& v) { return v; }
QJsonValue json(double v) { return v; }
QJsonValue json(qint64 v) { return QJsonValue(v); }
QJsonValue json(bool v) { return v; }
QJsonValue json(const QStringList& v) { return QJsonArray::fromStringList(v); }

}  // namespace

AppSettings::AppSettings() = default;

const AppSettings& AppSettings::defaults()
{
    static const AppSettings d;
    return d;
}

AppSettings AppSettings::build(const QJsonObject& obj, QStringList* problems)
{
    AppSettings s;
// For topK this calls readInt(obj.value("topK"), "topK") and stores the result in s.topK_. A
// missing or null key skips the assignment, so the default stays; so does a wrong type when
// problems are collected.
#define ORV_SETTINGS_READ(f, kind, def, mode)                               \
    try {                                                                   \
        if (auto v = read##kind(obj.value(QLatin1String(#f)), #f))          \
            s.f##_ = *v;                                                    \
    } catch (const SettingsTypeError& e) {                                  \
        if (!problems)                                                      \
            throw;                                                          \
        problems->append(e.message());                                      \
    }
    ORV_APP_SETTINGS(ORV_SETTINGS_READ)
#undef ORV_SETTINGS_READ
    return s;
}

AppSettings AppSettings::fromJson(const QJsonObject& json) { return build(json, nullptr); }

AppSettings AppSettings::fromJsonLenient(const QJsonObject& json, QStringList* problems)
{
    QStringList local;
    // A null list would put build into its throwing mode, so a local one takes its place.
    return build(json, problems ? problems : &local);
}

OrderedJson AppSettings::toJson() const
{
    OrderedJson j;
#define ORV_SETTINGS_JSON(f, kind, def, mode) j.add(QStringLiteral(#f), json(f##_));
    ORV_APP_SETTINGS(ORV_SETTINGS_JSON)
#undef ORV_SETTINGS_JSON
    return j;
}

AppSettings AppSettings::copyWith(const Changes& c) const
{
    AppSettings s = *this;
// Tests whether a value was given, not the value itself, so captureMic given as false is copied.
#define ORV_SETTINGS_COPY_COPY(f) \
    if (c.f)                      \
        s.f##_ = *c.f;
// Changes has no asrEngine field, so the KEEP form must expand to nothing.
#define ORV_SETTINGS_COPY_KEEP(f)
#define ORV_SETTINGS_COPY(f, kind, def, mode) ORV_SETTINGS_COPY_##mode(f)
    ORV_APP_SETTINGS(ORV_SETTINGS_COPY)
#undef ORV_SETTINGS_COPY
    return s;
}

bool AppSettings::operator==(const AppSettings& o) const
{
// Each setting adds a comparison ending in &&, which the final true closes.
#define ORV_SETTINGS_EQ(f, kind, def, mode) f##_ == o.f##_&&
    return ORV_APP_SETTINGS(ORV_SETTINGS_EQ) true;
#undef ORV_SETTINGS_EQ
}

}  // namespace orv
