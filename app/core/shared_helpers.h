#pragma once

#include "app/core/speaker_name_cache.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <exception>
#include <optional>
#include <type_traits>
#include <typeinfo>

namespace orv {

// "05:07" below an hour, "1:05:07" from an hour on. Negative durations read as 0.
QString formatDuration(int64_t ms);

// Wall-clock milliseconds since the epoch (microseconds divided by 1000, floored).
int64_t nowMs();

// Readable name of a C++ type ("std::runtime_error").
QString demangledTypeName(const std::type_info& type);

// The name of an error's type, used in log lines in place of its text: an
// AppException's own type name, else the demangled dynamic type.
QString typeNameOf(const std::exception& error);
QString typeNameOf(const std::exception_ptr& error);
// Inside a catch block: the type name of the exception being handled.
QString currentExceptionTypeName();
template <typename T>
    requires(!std::is_base_of_v<std::exception, T>)
QString typeNameOf(const T& value)
{
    return demangledTypeName(typeid(value));
}

// The part after the last "/" or "\"; the whole text when it has neither.
QString fileNameOf(const QString& path);

// Lower case with every run of white space removed: a comparison key.
QString normalizeKey(const QString& text);

// Split at commas and line feeds; items trimmed; empty items and repeats
// dropped, first occurrences kept in order.
QStringList splitList(const QString& text);

// A JSON array in a column, as texts: entries that are not texts become their
// text form; trimmed; empty entries dropped. A null or empty text, invalid
// JSON or anything but an array gives the empty list.
QStringList decodeStringList(const QString& json);
// Same as decodeStringList; used for a summary's keywords.
QStringList decodeKeywordList(const QString& json);
// As decodeStringList without trimming or dropping empty entries.
QStringList decodeRawStringList(const QString& json);

// A model's answer that should hold a JSON array of texts somewhere in it:
// the part from the first "[" to the last "]", entries trimmed, empty ones
// and repeats dropped, at most `max` entries. Anything unreadable gives the
// empty list.
QStringList parseModelStringList(const QString& answer, int max = 10);

// "S01" gives "화자 1"; a key without digits is returned unchanged.
QString speakerKeyLabel(const QString& key);

// Label of a transcript line's speaker. Without a speaker key: the Korean
// label of its source. Otherwise the key's display name from `names`, or,
// when no map is given, from the meeting's entry in SpeakerNameCache; when
// neither has a name, speakerKeyLabel of the key.
QString speakerLabel(const QString& meetingId, const QString& sourceName,
                     const std::optional<QString>& speakerKey,
                     const std::optional<SpeakerNames>& names = std::nullopt);

// An asynchronous operation that does nothing: a default callback.
QCoro::Task<void> noopAsync();
template <typename T> QCoro::Task<void> noopAsync(T)
{
    co_return;
}

}  // namespace orv
