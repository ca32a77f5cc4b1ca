#pragma once

#include <cstdint>

namespace orv {

// One streamed reply (or prefill): milliseconds from its job's start to the
// first piece (or to the end when none came), the number of pieces, and the
// engine's token figures: prompt tokens decoded for it, prompt tokens taken
// from the engine's cache instead, tokens generated.
struct GenerationStats {
    int64_t firstChunkMs = 0;
    int64_t chunkCount = 0;
    int64_t promptTokens = 0;
    int64_t cachedTokens = 0;
    int64_t generatedTokens = 0;
    bool operator==(const GenerationStats&) const = default;
};

}  // namespace orv
