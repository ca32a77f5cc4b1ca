#pragma once

#include <QJsonValue>
#include <QString>
#include <optional>

namespace orv {

// A model answer without its wrapper: trimmed, output tags removed, and one
// enclosing (or unclosed leading) code fence taken off.
QString cleanModelOutput(const QString& text);

// The list or map a model answer holds, read leniently: the first bracketed
// span that decodes (trailing commas dropped, a list cut off mid-element
// closed after its last complete element, curly quotes straightened as a
// last try). Never throws; nullopt when nothing decodes.
std::optional<QJsonValue> decodeModelJson(const QString& text);

}  // namespace orv
