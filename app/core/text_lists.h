#pragma once

#include <QString>
#include <QStringList>

namespace orv {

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

}  // namespace orv
