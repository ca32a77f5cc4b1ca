/*
 * Holds back less than one frame between calls, so the blocks handed out are made of whole frames.
 */
#include "app/speech/pcm_chunker.h"

#include "app/speech/vad_params.h"

#include <cstddef>

namespace orv {

std::vector<float> PcmChunker::take(const std::vector<float>& samples)
{
    pending_.insert(pending_.end(), samples.begin(), samples.end());
    // Integer division rounds down: 1,600 samples give 3 frames, or 1,536 samples, and 64 stay
    // pending.
    const size_t whole = pending_.size() / VadParams::kFrame * VadParams::kFrame;
    if (whole == 0)
        return {};
    std::vector<float> out(pending_.begin(), pending_.begin() + std::ptrdiff_t(whole));
    pending_.erase(pending_.begin(), pending_.begin() + std::ptrdiff_t(whole));
    return out;
}

int64_t PcmChunker::closeGap(int64_t skipped)
{
    // With 64 pending and 1,000 skipped, the total of 1,064 is 2 frames, and 40 zeros begin the
    // third.
    const int64_t total = skipped + int64_t(pending_.size());
    pending_.assign(size_t(total % VadParams::kFrame), 0.0f);
    return total / VadParams::kFrame;
}

}  // namespace orv
