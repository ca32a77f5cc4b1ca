/*
 * Converts captured blocks to the output rate with a soxr stream that lives as long as the object.
 * make() checks the format and opens the stream, convert() mixes each block to mono and feeds it
 * in, and flush() collects what the filter still holds. Blocks must arrive in recording order,
 * because the filter carries state between them.
 */
#include "host/audio/resampler.h"

#include <soxr.h>

#include <cmath>

namespace orv::host {

struct Resampler::Soxr {
    soxr_t handle = nullptr;
    ~Soxr()
    {
        if (handle)
            soxr_delete(handle);
    }
};

std::unique_ptr<Resampler> Resampler::make(CaptureFormat input)
{
    // Written as !(rate > 0) so that NaN is refused as well.
    if (input.channels <= 0 || !(input.sampleRate > 0) || !std::isfinite(input.sampleRate))
        return nullptr;
    auto soxr = std::make_unique<Soxr>();
    soxr_error_t error = nullptr;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    // Medium quality is transparent for speech at a fraction of the high setting's cost.
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_MQ, 0);
    // One channel, whatever the input has, because convert() mixes down before it calls soxr.
    soxr->handle = soxr_create(input.sampleRate, kOutputRate, 1, &error, &io, &quality, nullptr);
    if (error || !soxr->handle)
        return nullptr;
    return std::unique_ptr<Resampler>(new Resampler(input, std::move(soxr)));
}

Resampler::Resampler(CaptureFormat input, std::unique_ptr<Soxr> soxr)
    : input_(input), soxr_(std::move(soxr))
{
}

Resampler::~Resampler() = default;

size_t Resampler::outputCapacity(size_t frames, double inputRate)
{
    if (!(inputRate > 0))
        return 32;
    // 480 frames at 48000 Hz give 160 + 32 = 192. The spare frames leave room for output held back
    // from earlier blocks.
    return size_t(std::floor(double(frames) * kOutputRate / inputRate)) + 32;
}

std::vector<float> Resampler::convert(const float* interleaved, size_t frames)
{
    if (!interleaved || frames == 0)
        return {};
    const int channels = input_.channels;
    const float* in = interleaved;
    if (channels > 1) {
        // A member rather than a local, so its memory is reused from block to block.
        mono_.resize(frames);
        const float scale = 1.0f / float(channels);
        for (size_t f = 0; f < frames; ++f) {
            const float* frame = interleaved + f * size_t(channels);
            float sum = 0;
            for (int c = 0; c < channels; ++c)
                sum += frame[c];
            mono_[f] = sum * scale;
        }
        in = mono_.data();
    }
    std::vector<float> out(outputCapacity(frames, input_.sampleRate));
    size_t used = 0;
    size_t produced = 0;
    // Never flushed: the converter stays open for the next block.
    soxr_error_t error = soxr_process(soxr_->handle, in, frames, &used, out.data(), out.size(), &produced);
    if (error)
        return {};
    // May be empty without an error: the filter can take in early blocks before it gives anything
    // out.
    out.resize(produced);
    return out;
}

}  // namespace orv::host

namespace orv::host {

std::vector<float> Resampler::flush()
{
    std::vector<float> tail;
    std::vector<float> out(256);
    // Collects up to 256 samples a turn until soxr has none left; an error also ends the loop and
    // keeps what was gathered.
    for (;;) {
        size_t produced = 0;
        // No input marks the end: the filter gives out its delay line.
        if (soxr_process(soxr_->handle, nullptr, 0, nullptr, out.data(), out.size(), &produced) || produced == 0)
            break;
        tail.insert(tail.end(), out.begin(), out.begin() + std::ptrdiff_t(produced));
    }
    return tail;
}

}  // namespace orv::host
