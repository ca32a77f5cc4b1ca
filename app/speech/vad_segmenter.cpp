/*
 * Turns frames and their speech probabilities into utterances with a two-state machine. addFrames
 * buffers the audio and advances frame by frame, cut copies an utterance out, and trim releases
 * audio no longer needed. Positions are absolute: frameIndex_ counts frames, and bufferStart_ is
 * the sample position of the first buffered sample.
 */
#include "app/speech/vad_segmenter.h"

#include <QString>
#include <algorithm>
#include <stdexcept>

namespace orv {

namespace {
constexpr int64_t F = VadParams::kFrame;
}

std::vector<SpeechSegment> VadSegmenter::addFrames(const std::vector<float>& samples,
                                                   const std::vector<float>& probs)
{
    // Checked before anything is stored, so a refused call leaves the state unchanged.
    if (samples.size() != probs.size() * size_t(F)) {
        throw std::invalid_argument(QStringLiteral("frames(%1) != probs(%2) \u00d7 %3")
                                        .arg(samples.size())
                                        .arg(probs.size())
                                        .arg(F)
                                        .toStdString());
    }
    buffer_.insert(buffer_.end(), samples.begin(), samples.end());

    std::vector<SpeechSegment> out;
    auto emit = [&out](std::optional<SpeechSegment> s) {
        if (s)
            out.push_back(std::move(*s));
    };
    for (const float p : probs) {
        const int64_t e = frameIndex_;
        if (!inSpeech_) {
            if (p >= VadParams::kStartThreshold) {
                inSpeech_ = true;
                splitContinuation_ = false;
                speechStart_ = e;
                lastSpeech_ = e;
            }
        } else {
            // The lower threshold applies once speech is open: 0.4 extends an utterance but could
            // not have started one.
            if (p >= VadParams::kContinueThreshold)
                lastSpeech_ = e;
            // With the last speech at frame 100, the utterance closes at frame 113 and is cut
            // before frame 107, which keeps six frames of padding.
            if (e - lastSpeech_ >= VadParams::kHangoverFrames) {
                inSpeech_ = false;
                emit(cut(lastSpeech_ + VadParams::kPaddingFrames + 1));
            } else if (e + 1 - speechStart_ >= VadParams::kMaxFrames) {
                emit(cut(e + 1));
                speechStart_ = e + 1;
                // Makes the new piece zero frames long, so silence after a split yields no
                // segment.
                lastSpeech_ = e;
                // Must follow cut, which clears the flag.
                splitContinuation_ = true;
            }
        }
        ++frameIndex_;
    }
    trim();
    return out;
}

std::optional<SpeechSegment> VadSegmenter::cut(int64_t endFrame)
{
    const bool wasSplit = splitContinuation_;
    splitContinuation_ = false;
    const int64_t length = lastSpeech_ - speechStart_ + 1;
    // The minimum length does not apply to the rest of a split utterance, so its last short words
    // are kept.
    if (length <= 0 || (!wasSplit && length < VadParams::kMinSpeechFrames))
        return std::nullopt;
    // A continuation gets no lead, because the piece before it already contains those samples.
    const int64_t lead = wasSplit ? 0 : VadParams::kPaddingFrames;
    const int64_t start = std::max((speechStart_ - lead) * F, bufferStart_);
    // On a flush the padding frames may not have arrived yet, so the end stops at the buffered
    // audio.
    const int64_t end = std::min(endFrame * F, bufferStart_ + int64_t(buffer_.size()));
    if (end <= start)
        return std::nullopt;
    SpeechSegment s;
    s.start = start;
    s.end = end;
    s.samples.assign(buffer_.begin() + std::ptrdiff_t(start - bufferStart_),
                     buffer_.begin() + std::ptrdiff_t(end - bufferStart_));
    return s;
}

void VadSegmenter::trim()
{
    // Keeps the padding before open speech, or before the next frame, which may start some. Early
    // on this is negative and nothing is dropped.
    const int64_t keepFrom = ((inSpeech_ ? speechStart_ : frameIndex_) - VadParams::kPaddingFrames) * F;
    const int64_t drop = std::min(keepFrom - bufferStart_, int64_t(buffer_.size()));
    if (drop >= 1) {
        buffer_.erase(buffer_.begin(), buffer_.begin() + std::ptrdiff_t(drop));
        bufferStart_ += drop;
    }
}

std::optional<SpeechSegment> VadSegmenter::flush()
{
    if (!inSpeech_)
        return std::nullopt;
    inSpeech_ = false;
    auto s = cut(lastSpeech_ + VadParams::kPaddingFrames + 1);
    trim();
    return s;
}

std::optional<SpeechSegment> VadSegmenter::skipFrames(int64_t n)
{
    if (n < 1)
        return std::nullopt;
    // Open speech ends at the gap. Emptying the buffer afterwards stops later padding from
    // reaching back across it.
    auto s = flush();
    frameIndex_ += n;
    buffer_.clear();
    bufferStart_ = frameIndex_ * F;
    return s;
}

std::optional<int64_t> VadSegmenter::openSpeechStart() const
{
    if (!inSpeech_)
        return std::nullopt;
    // Mirrors the start that cut would choose.
    const int64_t lead = splitContinuation_ ? 0 : VadParams::kPaddingFrames;
    return std::max((speechStart_ - lead) * F, bufferStart_);
}

std::vector<float> VadSegmenter::copyRange(int64_t from, int64_t to) const
{
    const int64_t end = bufferStart_ + int64_t(buffer_.size());
    // Clamping limits the request to audio still held; a range entirely outside it, or a reversed
    // one, gives an empty result.
    const int64_t a = std::clamp(from, bufferStart_, end);
    const int64_t b = std::clamp(to, a, end);
    if (b <= a)
        return {};
    return std::vector<float>(buffer_.begin() + std::ptrdiff_t(a - bufferStart_),
                              buffer_.begin() + std::ptrdiff_t(b - bufferStart_));
}

}  // namespace orv
