#pragma once

#include <QString>
#include <cstdint>
#include <optional>

namespace orv {

// How fast the catalog whisper model recognised live on this machine:
// recognition time over audio time, with the cores the app had then.
struct LiveSpeed {
    QString model;
    int cores = 0;
    double ratio = 0;
    bool operator==(const LiveSpeed&) const = default;
};

// Above this the recogniser is busy most of a meeting in which someone talks
// almost all the time: it falls behind and leaves the language model's live
// brief and the capture no room. The faster live model takes over.
inline constexpr double kLiveRatioLimit = 0.5;
inline constexpr bool liveModelNeeded(double ratio) { return ratio > kLiveRatioLimit; }
// Recognised audio a figure is taken over: several utterances, not one.
inline constexpr int64_t kLiveSpeedSampleMs = 20'000;

inline const QString kLiveSpeedFile = QStringLiteral("live-speed.json");

// The figure kept for this model and core count; none when there is none,
// it cannot be read, or it was taken for another model or core count.
std::optional<LiveSpeed> readLiveSpeed(const QString& path, const QString& model, int cores);
// Replaces the kept figure; false when it cannot be written.
bool writeLiveSpeed(const QString& path, const LiveSpeed& speed);

}  // namespace orv
