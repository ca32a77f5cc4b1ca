#pragma once

#include "host/services/audio_conversion_failure.h"

#include <QString>
#include <cstdint>

namespace orv::host {

// Encodes recordings (or any media file's first audio stream) to AAC. Streams
// the source, so any length encodes in constant memory. Output goes to a
// temporary file beside the destination that replaces it only on success.
class AacEncoder {
public:
    // Keeps the source's sample rate and channels; the container follows the
    // destination's extension (".m4a"). Returns the source's duration in ms.
    static int64_t encode(const QString& source, const QString& destination);
};

}  // namespace orv::host
