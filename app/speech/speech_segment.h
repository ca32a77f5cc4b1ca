#pragma once

#include <cstdint>
#include <vector>

namespace orv {

// One utterance cut from a source: samples [start, end) on the source's own timeline.
struct SpeechSegment {
    int64_t start = 0;
    int64_t end = 0;
    std::vector<float> samples;
    bool operator==(const SpeechSegment&) const = default;
};

}  // namespace orv
