#pragma once

// The pure steps of recognising stored tracks after a meeting: which of the
// track's utterances already have a line, and how a whole-track transcript
// takes the place of the live one without losing what the user wrote.

#include "app/core/audio_source.h"
#include "app/database/segment_draft.h"

#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

namespace orv {

// A transcript line as these steps see it.
struct TrackLine {
    AudioSource source = AudioSource::system;
    int64_t startMs = 0;
    int64_t endMs = 0;
    QString text;
    std::optional<QString> speaker;
    // Written or changed by the user rather than by a recogniser.
    bool byUser = false;
    bool operator==(const TrackLine&) const = default;
};

namespace track_lines {

// The lines of the source cover at least half of [startMs, endMs).
bool heard(const std::vector<TrackLine>& lines, AudioSource source, int64_t startMs, int64_t endMs);

// The stored lines with the recognised ones in their place: every line the
// user wrote or changed stays as it is, and recognised lines that overlap it
// on its source go; the others take the speaker of the stored line of their
// source they overlap most. Ordered by start, the microphone first at equal starts.
std::vector<SegmentDraft> replaceKeepingUserLines(const std::vector<TrackLine>& stored,
                                                  const std::vector<TrackLine>& recognised);

}  // namespace track_lines
}  // namespace orv
