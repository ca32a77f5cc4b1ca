#pragma once

#include <cstdint>

namespace orv {

// One streamed reply: milliseconds from its job's start to the first piece
// (or to the end when none came) and the number of pieces.
struct GenerationStats {
    int64_t firstChunkMs = 0;
    int64_t chunkCount = 0;
    bool operator==(const GenerationStats&) const = default;
};

}  // namespace orv
