#pragma once

#include <QString>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

namespace orv::host {

// Cuts each source's resampled samples into events of exactly 1,600 samples
// (100 ms at 16 kHz). Remainders wait per source for that source's next push;
// a clear discards them. Pushes come from the conversion queue, the clear from
// the audio queue.
class PcmStream {
public:
    static constexpr size_t kEventSamples = 1600;
    // Receives one finished event; called on the pushing thread, outside the lock.
    using Sink = std::function<void(const QString& source, std::vector<float> samples)>;

    explicit PcmStream(Sink sink = {});

    void push(const QString& source, const float* samples, size_t count);
    void push(const QString& source, const std::vector<float>& samples) { push(source, samples.data(), samples.size()); }
    void clear();
    size_t pending(const QString& source) const;

private:
    Sink sink_;
    mutable std::mutex lock_;
    std::map<QString, std::vector<float>> pending_;
};

}  // namespace orv::host
