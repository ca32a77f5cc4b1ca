#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace orv::host {

// The format a capture stream delivers: interleaved 32-bit floats.
struct CaptureFormat {
    double sampleRate = 0;
    int channels = 0;
    bool operator==(const CaptureFormat&) const = default;
};

// Turns one capture stream into 16 kHz mono 32-bit floats. Channels are mixed
// down to one by their mean; the filter state carries over from one block to
// the next, so a stream converted block by block equals one converted whole.
class Resampler {
public:
    static constexpr double kOutputRate = 16000.0;

    // Null when the format cannot be converted (no channels, rate not above 0).
    static std::unique_ptr<Resampler> make(CaptureFormat input);
    ~Resampler();
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;

    const CaptureFormat& input() const { return input_; }
    // Output frames room for one block: frames x 16000 / rate, truncated, plus 32.
    static size_t outputCapacity(size_t frames, double inputRate);
    // Interleaved input of whole frames; empty when the conversion fails.
    std::vector<float> convert(const float* interleaved, size_t frames);
    std::vector<float> convert(const std::vector<float>& interleaved)
    {
        return convert(interleaved.data(), input_.channels ? interleaved.size() / size_t(input_.channels) : 0);
    }

    // Ends the stream: the samples the filter still holds. The resampler
    // takes no input after it.
    std::vector<float> flush();

private:
    struct Soxr;
    Resampler(CaptureFormat input, std::unique_ptr<Soxr> soxr);
    CaptureFormat input_;
    std::unique_ptr<Soxr> soxr_;
    std::vector<float> mono_;
};

}  // namespace orv::host
