#pragma once

#include "app/core/audio_source.h"

#include <QString>
#include <cstdint>
#include <optional>

namespace orv {

// The partial text of an utterance in progress; no text clears it.
struct AsrPartial {
    AudioSource source = AudioSource::system;
    int64_t startMs = 0;
    std::optional<QString> text;
    bool operator==(const AsrPartial&) const = default;
};

}  // namespace orv
