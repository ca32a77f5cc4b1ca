#pragma once

#include <QString>
#include <cstdint>

namespace orv {

// "05:07" below an hour, "1:05:07" from an hour on. Negative durations read as 0.
QString formatDuration(int64_t ms);

// Wall-clock milliseconds since the epoch (microseconds divided by 1000, floored).
int64_t nowMs();

}  // namespace orv
