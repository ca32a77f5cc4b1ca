#pragma once

#include "app/speech/speech_segment.h"
#include "app/speech/vad_params.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace orv {

// Turns one source's frames and their speech probabilities into utterances
// with padding, cut at pauses and split at the maximum length.
class VadSegmenter {
public:
    // samples.size() must be 512 x probs.size(); otherwise std::invalid_argument
    // and nothing changes.
    std::vector<SpeechSegment> addFrames(const std::vector<float>& samples, const std::vector<float>& probs);
    std::optional<SpeechSegment> flush();
    std::optional<SpeechSegment> skipFrames(int64_t n);
    // Where the segment of the speech in progress will start.
    std::optional<int64_t> openSpeechStart() const;
    std::vector<float> copyRange(int64_t from, int64_t to) const;

    bool inSpeech() const { return inSpeech_; }
    int64_t frameIndex() const { return frameIndex_; }
    int64_t bufferStart() const { return bufferStart_; }
    int64_t bufferLength() const { return int64_t(buffer_.size()); }

private:
    std::optional<SpeechSegment> cut(int64_t endFrame);
    void trim();

    std::vector<float> buffer_;  // grows by doubling (std::vector), trimmed after every call
    int64_t bufferStart_ = 0;
    int64_t frameIndex_ = 0;
    bool inSpeech_ = false;
    bool splitContinuation_ = false;
    int64_t speechStart_ = 0;
    int64_t lastSpeech_ = 0;
};

}  // namespace orv
