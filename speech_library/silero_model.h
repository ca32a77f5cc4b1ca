#pragma once

// Silero voice-activity network read from whisper.cpp's ggml model file and
// evaluated in plain C++, one 512-sample window at a time, with the LSTM state
// kept by the caller. Numerics follow whisper.cpp's graph: every convolution
// input is rounded to half precision, products accumulate in single precision.

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace skw {

class SileroModel {
public:
    static constexpr int kWindow = 512;
    static constexpr int kHidden = 128;

    struct State {
        std::array<float, kHidden> h{};
        std::array<float, kHidden> c{};
        bool operator==(const State&) const = default;
    };

    // Null when the file cannot be read or is not a Silero model of the expected shape.
    static std::unique_ptr<SileroModel> load(const std::string& path);

    // Probability of speech in one whole window; advances the state.
    float window(const float* samples, State& state) const;

private:
    SileroModel() = default;

    struct Conv {
        int in = 0, out = 0, kernel = 0, stride = 1;
        std::vector<float> weight;  // (out, in, kernel), f16 values widened
        std::vector<float> weightT; // (in, kernel, out)
        std::vector<float> bias;
    };

    std::vector<float> stftBasis_;  // 258 rows of 256 taps
    std::vector<float> stftBasisT_; // 256 taps of 258 channels
    std::array<Conv, 4> encoder_;
    std::vector<float> wIh_, wHh_;  // 512 x 128 each, gate rows i, f, g, o
    std::vector<float> wIhT_, wHhT_;  // 128 x 512
    std::vector<float> bIh_, bHh_;
    std::vector<float> finalWeight_;  // 128
    float finalBias_ = 0;
};

// Rounds a float to the nearest half-precision value (ties to even).
float roundToHalf(float x);

}  // namespace skw
