/*
 * Formats durations as clock text and reads the wall clock in milliseconds.
 */
#include "app/core/time_text.h"

#include <QLocale>
#include <chrono>

namespace orv {

QString formatDuration(int64_t ms)
{
    // Parts of a second are cut, not rounded: 59,999 ms reads "00:59".
    const int64_t totalSeconds = ms > 0 ? ms / 1000 : 0;
    const int64_t hours = totalSeconds / 3600;
    // For 3,907,000 ms the total is 3907 s: 1 hour, 65 % 60 = 5 minutes and 7 seconds, "1:05:07".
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
    const int64_t us =
        duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    // Floor, also for times before the epoch.
    return us >= 0 ? us / 1000 : -((-us + 999) / 1000);
}

}  // namespace orv
