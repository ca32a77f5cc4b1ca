#pragma once

#include "app/core/audio_source.h"

#include <QString>
#include <cstdint>

namespace orv {

// A final live transcript line; times in ms on the meeting's time line.
struct LiveSegment {
    AudioSource source = AudioSource::system;
    int64_t startMs = 0;
    int64_t endMs = 0;
    QString text;  // trimmed, never empty
    // The meeting the line belongs to; empty: the one being recorded.
    QString meetingId = {};
    bool operator==(const LiveSegment&) const = default;
};

}  // namespace orv
