#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

namespace orv {

// How fast a whisper model recognised live on this machine: recognition time
// over audio time, with the cores the app had then.
struct LiveSpeed {
    QString model;
    int cores = 0;
    double ratio = 0;
    int64_t takenAtMs = 0;  // when it was last refreshed, epoch ms; 0 when unknown
    int samples = 0;        // measurements folded into it
    bool operator==(const LiveSpeed&) const = default;
};

// Above this the recogniser is busy most of a meeting in which someone talks
// almost all the time: it falls behind and leaves the language model's live
// brief and the capture no room. The faster live model takes over.
inline constexpr double kLiveRatioLimit = 0.5;
inline constexpr bool liveModelNeeded(double ratio) { return ratio > kLiveRatioLimit; }
// Recognised audio one measurement is taken over: several utterances, not one.
inline constexpr int64_t kLiveSpeedSampleMs = 20'000;
// A figure this old no longer decides: the catalog model is measured again,
// so an update, a quieter machine or a faster CPU gets its chance.
inline constexpr int64_t kLiveSpeedMaxAgeMs = int64_t(14) * 24 * 3600 * 1000;
// Other programs keeping more than this share of the cores busy make a
// measurement say more about them than about the model: it is not taken.
inline constexpr double kLiveSpeedBusyShare = 0.25;

inline const QString kLiveSpeedFile = QStringLiteral("live-speed.json");

// The figure kept for this model and core count; none when there is none,
// it cannot be read, or only other models or core counts have one.
std::optional<LiveSpeed> readLiveSpeed(const QString& path, const QString& model, int cores);
// Replaces the figure of its model and core count, keeping the others; false
// when it cannot be written.
bool writeLiveSpeed(const QString& path, const LiveSpeed& speed);
// One new measurement folded into the kept figure: the mean of the two, so a
// measurement taken on a bad day is outweighed by the next ones; a missing or
// outdated figure is replaced.
LiveSpeed foldLiveSpeed(const std::optional<LiveSpeed>& kept, const QString& model, int cores, double ratio,
                        int64_t nowMs);
// Folds and writes; the figure now kept, none when it could not be written.
std::optional<LiveSpeed> recordLiveSpeed(const QString& path, const QString& model, int cores, double ratio,
                                         int64_t nowMs);
// Whether the catalog model's figure sends live recognition to the faster
// live model: a recent figure above the limit.
bool liveModelChosen(const std::optional<LiveSpeed>& catalogFigure, int64_t nowMs);

// The cores this process may run on (its affinity, else the machine's): the
// core count a figure is kept under.
int processCores();

// CPU time of the whole machine and of this app (the process and its worker
// children), in clock ticks, at one moment.
struct CpuSample {
    int64_t busy = 0;   // all cores, all programs
    int64_t total = 0;  // all cores, busy and idle
    int64_t own = 0;    // this process and its children
    int cores = 1;      // the machine's
};
// Reads /proc; none where it cannot be read.
std::optional<CpuSample> readCpuSample();
// Cores other programs kept busy between two samples.
double othersBusyCores(const CpuSample& from, const CpuSample& to);

// Takes live speed measurements as recognitions come: one per
// kLiveSpeedSampleMs of recognised audio, dropped when other programs kept
// more than kLiveSpeedBusyShare of the cores busy meanwhile.
class LiveSpeedMeter {
public:
    using CpuFn = std::function<std::optional<CpuSample>()>;
    explicit LiveSpeedMeter(int64_t sampleMs = kLiveSpeedSampleMs, CpuFn cpu = readCpuSample, int cores = 0);

    // Starts a new window (at each engine load).
    void restart();
    struct Outcome {
        std::optional<double> ratio;  // a measurement taken
        bool dropped = false;         // a window complete but the machine was busy
        double othersBusy = 0;        // cores other programs kept busy over the window
    };
    Outcome add(int64_t audioMs, int64_t elapsedMs);

private:
    int64_t sampleMs_;
    CpuFn cpu_;
    int cores_;
    std::optional<CpuSample> from_;
    int64_t audioMs_ = 0;
    int64_t elapsedMs_ = 0;
};

}  // namespace orv
