/*
 * Cuts text to a UTF-16 limit: "a" plus an emoji, limit 2, gives "a", since the pair stays whole.
 */
#include "app/database/text_limits.h"

namespace orv {

QString truncateUtf16(const QString& text, int maxUnits)
{
    if (maxUnits <= 0)
        return {};
    if (text.size() <= maxUnits)
        return text;
    int n = maxUnits;
    if (text.at(n - 1).isHighSurrogate() && text.at(n).isLowSurrogate())
        --n;
    return text.left(n);
}

}  // namespace orv
