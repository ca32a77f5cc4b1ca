#pragma once

#include <QString>
#include <functional>
#include <map>
#include <mutex>

namespace orv::host {

// Loudness of the latest block per capture source, turned into display levels
// between 0 and 1 for the HUD. Fed on the conversion queue, read on the main
// thread, cleared on the audio queue.
class LevelMeter {
public:
    using Levels = std::map<QString, double>;
    // Monotonic seconds.
    using Clock = std::function<double()>;

    // Sources fed this long ago or longer drop out of snapshots.
    static constexpr double kFreshSeconds = 0.6;

    explicit LevelMeter(Clock clock = {});

    void feed(const QString& source, const float* samples, size_t count);
    void feed(const QString& source, const std::vector<float>& samples) { feed(source, samples.data(), samples.size()); }
    Levels snapshot() const;
    void clear();
    // Sources currently held (fresh or not).
    size_t size() const;

    static float rmsOf(const float* samples, size_t count);
    // -55 dBFS and below give 0, -15 dBFS and above give 1, linear in between.
    static float levelOf(float rms);
    static double monotonicSeconds();

private:
    struct Entry {
        float rms = 0;
        double at = 0;
    };
    Clock clock_;
    mutable std::mutex lock_;
    std::map<QString, Entry> entries_;
};

}  // namespace orv::host
