#pragma once

#include <QString>

namespace orv {

// The first maxUnits UTF-16 code units of text, one fewer when the cut would
// split a surrogate pair (a lone half is not a character and breaks JSON and
// rendering). Shorter texts come back whole.
QString truncateUtf16(const QString& text, int maxUnits);

}  // namespace orv
