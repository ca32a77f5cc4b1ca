/*
 * Each block of samples is reduced to one RMS value, stored with its time under the source's name
 * and replacing the previous one. Conversion to a display level waits until a snapshot is taken.
 * One mutex guards the map, as feeding and reading happen on different threads.
 */
#include "host/audio/level_meter.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace orv::host {

LevelMeter::LevelMeter(Clock clock) : clock_(clock ? std::move(clock) : Clock(&LevelMeter::monotonicSeconds)) {}

double LevelMeter::monotonicSeconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

float LevelMeter::rmsOf(const float* samples, size_t count)
{
    if (count == 0)
        return 0;
    float sum = 0;
    for (size_t i = 0; i < count; ++i)
        sum += samples[i] * samples[i];
    return std::sqrt(sum / float(count));
}

float LevelMeter::levelOf(float rms)
{
    // An rms of 0.1 is -20 dB, giving 35 / 40 = 0.875. The floor keeps log10 away from zero on
    // silence.
    const float level = (20.0f * std::log10(std::max(rms, 0.000001f)) + 55.0f) / 40.0f;
    // Written negated so that NaN also yields 0.
    if (!(level > 0))
        return 0;
    return std::min(level, 1.0f);
}

void LevelMeter::feed(const QString& source, const float* samples, size_t count)
{
    if (count == 0)
        return;
    const float rms = rmsOf(samples, count);
    const double now = clock_();
    std::lock_guard lock(lock_);
    entries_[source] = Entry{rms, now};
}

LevelMeter::Levels LevelMeter::snapshot() const
{
    const double now = clock_();
    Levels levels;
    std::lock_guard lock(lock_);
    for (const auto& [source, entry] : entries_) {
        // Stale entries are skipped, not erased; they stay until fed again or cleared.
        if (!(now - entry.at < kFreshSeconds))
            continue;
        levels[source] = levelOf(entry.rms);
    }
    return levels;
}

void LevelMeter::clear()
{
    std::lock_guard lock(lock_);
    entries_.clear();
}

size_t LevelMeter::size() const
{
    std::lock_guard lock(lock_);
    return entries_.size();
}

}  // namespace orv::host
