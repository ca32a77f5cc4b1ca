#pragma once

// Reads a GGUF file's header and metadata before llama.cpp sees it. The
// engine asserts (and so aborts the whole process) on some out-of-range
// values instead of refusing the file; those are refused here with a reason.

#include <cstdint>
#include <string>

namespace orv::llama {

// Upper bounds well above every published model.
struct GgufLimits {
    static constexpr uint64_t kMaxLayers = 512;  // the engine's own LLAMA_MAX_LAYERS
    static constexpr uint64_t kMaxContext = uint64_t(1) << 26;
    static constexpr uint64_t kMaxEmbedding = uint64_t(1) << 17;
    static constexpr uint64_t kMaxHeads = 16384;
    static constexpr uint64_t kMaxVocabulary = uint64_t(1) << 22;
    static constexpr uint64_t kMaxMetadata = 65536;
};

// Empty when the file may be handed to the engine; otherwise why not, in a
// short English sentence ("invalid magic ...", "block count 0 is out of range
// (1 to 512)", "the file ends inside its metadata"). The file is opened
// without blocking and must be a regular file.
std::string checkGgufFile(const std::string& path);

}  // namespace orv::llama
