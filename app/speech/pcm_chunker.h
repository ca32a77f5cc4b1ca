#pragma once

#include <cstdint>
#include <vector>

namespace orv {

// Cuts arriving audio into whole 512-sample frames, keeping the remainder.
class PcmChunker {
public:
    // Appends and returns the longest prefix of whole frames (possibly empty).
    std::vector<float> take(const std::vector<float>& samples);
    // Replaces the pending samples by silence after a gap of skipped samples so
    // frame boundaries stay on the absolute timeline; returns the frames to skip.
    int64_t closeGap(int64_t skipped);
    const std::vector<float>& pending() const { return pending_; }

private:
    std::vector<float> pending_;
};

}  // namespace orv
