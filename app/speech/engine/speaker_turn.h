#pragma once

namespace orv {

// A stretch of one speaker in a track, in seconds from the track's start.
struct SpeakerTurn {
    double start = 0;
    double end = 0;
    int speaker = 0;
    bool operator==(const SpeakerTurn&) const = default;
};

struct SpeechRegion {
    double start = 0;
    double end = 0;
    bool operator==(const SpeechRegion&) const = default;
};

}  // namespace orv
