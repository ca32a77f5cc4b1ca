/*
 * Turns raw values into display text, log names and lists. A stored error is named by rethrowing
 * it, so that the current-exception function can catch it and pass it on by type. The JSON
 * decoders share decodeArray for parsing and entryText for each entry, then differ in trimming,
 * repeats and limits; unreadable input gives an empty list. Speaker labels fall through from
 * source label to known name to numbered key.
 */
#include "app/core/shared_helpers.h"

#include "app/core/app_exception.h"
#include "app/core/audio_source.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QLocale>
#include <QRegularExpression>
#include <QSet>
#include <chrono>
#include <cxxabi.h>
#include <memory>

namespace orv {

QString formatDuration(int64_t ms)
{
    // Part seconds are cut, not rounded. 3,907,000 ms are 3907 s: 1 hour, 65 % 60 = 5 minutes and
    // 7 seconds, so "1:05:07".
    const int64_t totalSeconds = ms > 0 ? ms / 1000 : 0;
    const int64_t hours = totalSeconds / 3600;
    const int64_t minutes = (totalSeconds / 60) % 60;
    const int64_t seconds = totalSeconds % 60;
    const QString mmss = QStringLiteral("%1:%2")
                             .arg(minutes, 2, 10, QLatin1Char('0'))
                             .arg(seconds, 2, 10, QLatin1Char('0'));
    if (hours == 0)
        return mmss;
    return QString::number(hours) + u':' + mmss;
}

int64_t nowMs()
{
    using namespace std::chrono;
    // Integer division truncates toward zero, so a negative count needs its own branch: -1 µs
    // gives -((1 + 999) / 1000) = -1 ms, not 0.
    const int64_t us =
        duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    // Floor, also for times before the epoch.
    return us >= 0 ? us / 1000 : -((-us + 999) / 1000);
}

QString demangledTypeName(const std::type_info& type)
{
    int status = 0;
    // __cxa_demangle returns a malloc'ed buffer, so it must be released with std::free, not
    // delete.
    std::unique_ptr<char, void (*)(void*)> name(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
    if (status == 0 && name)
        return QString::fromUtf8(name.get());
    return QString::fromUtf8(type.name());
}

QString typeNameOf(const std::exception& error)
{
    if (const auto* app = dynamic_cast<const AppException*>(&error))
        return app->typeName();
    // typeid on a reference to a polymorphic class gives the dynamic type, so a std::runtime_error
    // is not named std::exception.
    return demangledTypeName(typeid(error));
}

// Rethrows the exception being handled to learn its type; when there is none, the bare throw calls
// std::terminate.
QString currentExceptionTypeName()
{
    try {
        throw;
    } catch (const std::exception& e) {
        return typeNameOf(e);
    } catch (...) {
        // A thrown value outside std::exception, such as an int, cannot be named through a base
        // class, so the C++ runtime is asked for its type.
        if (const std::type_info* t = abi::__cxa_current_exception_type())
            return demangledTypeName(*t);
        return QStringLiteral("unknown");
    }
}

QString typeNameOf(const std::exception_ptr& error)
{
    if (!error)
        return QStringLiteral("null");
    try {
        std::rethrow_exception(error);
    } catch (...) {
        return currentExceptionTypeName();
    }
}

QString fileNameOf(const QString& path)
{
    const qsizetype cut = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
    return cut < 0 ? path : path.mid(cut + 1);
}

QString normalizeKey(const QString& text)
{
    // Static so the pattern is built once. The Unicode option lets \s also match spaces beyond
    // ASCII, such as the ideographic space.
    static const QRegularExpression space(QStringLiteral("\\s+"),
                                          QRegularExpression::UseUnicodePropertiesOption);
    QString out = text;
    out.remove(space);
    return out.toLower();
}

QStringList splitList(const QString& text)
{
    static const QRegularExpression separator(QStringLiteral("[,\\n]"));
    QStringList out;
    QSet<QString> seen;
    for (const QString& item : text.split(separator)) {
        const QString t = item.trimmed();
        if (t.isEmpty() || seen.contains(t))
            continue;
        seen.insert(t);
        out << t;
    }
    return out;
}

namespace {

// The text form of one decoded JSON entry: a text stays itself.
QString entryText(const QJsonValue& v)
{
    switch (v.type()) {
    case QJsonValue::String:
        return v.toString();
    case QJsonValue::Double:
        // The shortest digits that read back as the same double: 3.0 becomes "3".
        return QString::number(v.toDouble(), 'g', QLocale::FloatingPointShortest);
    case QJsonValue::Bool:
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        break;
    }
    // A JSON null becomes the text "null", which is not empty and so stays in the decoded lists.
    return QStringLiteral("null");
}

std::optional<QJsonArray> decodeArray(const QString& json)
{
    if (json.isEmpty())
        return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray())
        return std::nullopt;
    return doc.array();
}

}  // namespace

QStringList decodeStringList(const QString& json)
{
    QStringList out;
    if (const auto array = decodeArray(json)) {
        for (const QJsonValue& v : *array) {
            const QString t = entryText(v).trimmed();
            if (!t.isEmpty())
                out << t;
        }
    }
    return out;
}

QStringList decodeKeywordList(const QString& json)
{
    return decodeStringList(json);
}

QStringList decodeRawStringList(const QString& json)
{
    QStringList out;
    if (const auto array = decodeArray(json)) {
        for (const QJsonValue& v : *array)
            out << entryText(v);
    }
    return out;
}

QStringList parseModelStringList(const QString& answer, int max)
{
    QStringList out;
    // The widest bracket span drops prose around the array. Brackets within that prose spoil it:
    // [1] ["a"] is taken whole, fails to parse and gives the empty list.
    const qsizetype open = answer.indexOf(u'[');
    const qsizetype close = answer.lastIndexOf(u']');
    if (open < 0 || close < open || max <= 0)
        return out;
    const auto array = decodeArray(answer.mid(open, close - open + 1));
    if (!array)
        return out;
    QSet<QString> seen;
    for (const QJsonValue& v : *array) {
        const QString t = entryText(v).trimmed();
        if (t.isEmpty() || seen.contains(t))
            continue;
        seen.insert(t);
        out << t;
        // The limit counts kept entries, so repeats and empty ones do not use it up.
        if (out.size() >= max)
            break;
    }
    return out;
}

QString speakerKeyLabel(const QString& key)
{
    QString digits;
    for (QChar c : key) {
        if (c >= u'0' && c <= u'9')
            digits += c;
    }
    if (digits.isEmpty())
        return key;
    // Read as a number without parsing, so no key is too long to label.
    qsizetype first = 0;
    // Stops before the last digit, so "S00" gives 0 rather than no number, and "S010" gives 10.
    while (first + 1 < digits.size() && digits[first] == u'0')
        ++first;
    return QStringLiteral("화자 ") + digits.mid(first);
}

QString speakerLabel(const QString& meetingId, const QString& sourceName,
                     const std::optional<QString>& speakerKey,
                     const std::optional<SpeakerNames>& names)
{
    if (!speakerKey || speakerKey->isEmpty())
        return audioSourceLabel(audioSourceFromName(sourceName));
    const QString& key = *speakerKey;
    // A given map replaces the cache altogether: a key missing from it gets the numbered label,
    // without a cache lookup.
    const std::optional<SpeakerNames> map =
        names ? names : SpeakerNameCache::instance().get(meetingId);
    if (map) {
        const QString name = map->value(key);
        if (!name.isEmpty())
            return name;
    }
    return speakerKeyLabel(key);
}

QCoro::Task<void> noopAsync()
{
    co_return;
}

}  // namespace orv
