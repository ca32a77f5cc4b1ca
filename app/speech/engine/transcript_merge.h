#pragma once

// The pure steps of a refinement: the diariser's speech regions joined into
// spans, words cut into lines, each word given its speaker, and the tracks
// merged into one speaker-labelled transcript without microphone echoes.

#include "app/core/audio_source.h"
#include "app/database/speaker_name_cache.h"
#include "app/speech/engine/speaker_turn.h"
#include "app/speech/engine_transcript.h"
#include "app/speech/korean_normalizer.h"

#include <QString>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace orv {

// One transcript line as the refiner writes (and reads back) it.
struct RefineSegmentDraft {
    AudioSource source = AudioSource::mic;
    int64_t startMs = 0;
    int64_t endMs = 0;
    QString text;
    std::optional<QString> speakerKey;
    bool operator==(const RefineSegmentDraft&) const = default;
};

namespace refine {

// Seconds to milliseconds and samples: halves round away from zero.
int64_t roundHalfAway(double v);
// Regions sorted and joined across gaps of up to half a second.
std::vector<SpeechRegion> speechSpans(std::vector<SpeechRegion> regions);
// A new line after a gap of over 1.5 s or once a line would pass 30 s.
std::vector<RefineSegmentDraft> wordsToLines(AudioSource source, const std::vector<TimedWord>& words);
struct RefinedTrack {
    AudioSource source;
    std::vector<SpeakerTurn> turns;
    std::vector<TimedWord> words;
};
// The turn overlapping the word most, else the nearest; -1 without turns.
int speakerOf(const TimedWord& word, const std::vector<SpeakerTurn>& turns);
std::pair<std::vector<RefineSegmentDraft>, SpeakerNames> mergeTracks(const std::vector<RefinedTrack>& tracks);
// With Korean post-processing on, each line normalised; lines left empty go.
// The refined lines' speakers given to the lines the transcript holds now
// (edited or added while the job ran): each line takes the key of the refined
// line of its source that overlaps it most, else of the nearest one, else none.
std::vector<std::optional<QString>> speakersForLines(const std::vector<RefineSegmentDraft>& current,
                                                     const std::vector<RefineSegmentDraft>& refined);
std::vector<RefineSegmentDraft> normalizeLines(const TranscriptNormalizerOptions& options, std::vector<RefineSegmentDraft> lines);

}  // namespace refine
}  // namespace orv
