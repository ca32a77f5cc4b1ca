/*
 * Reads a voice-activity network from a binary file and runs it on one window of samples at a
 * time. Loading checks the header, gathers the tensors by name, moves the needed ones into the
 * model and builds transposed copies; evaluation multiplies with those copies only. Audio then
 * passes through padding, a spectral magnitude, four convolutions, an LSTM cell and a final
 * weighted sum. The LSTM state belongs to the caller, so windows of one stream must be given in
 * order. Rounding to half precision is applied to the input of each convolution but not to the
 * LSTM's.
 */
#include "speech_library/silero_model.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>

namespace skw {

namespace {

constexpr uint32_t kMagic = 0x67676d6c;
constexpr int kPad = 64;
constexpr int kPadded = SileroModel::kWindow + 2 * kPad;  // 640
constexpr int kFft = 256;
constexpr int kHop = 128;
constexpr int kFrames = (kPadded - kFft) / kHop + 1;  // 4
constexpr int kBins = 129;
constexpr int kGates = 4 * SileroModel::kHidden;

// Rebuilds the bits instead of computing: the sign moves up to bit 31, the mantissa shifts by 23 -
// 10 = 13, and the exponent's bias changes from 15 to 127. Every half has an exact float, so
// nothing is rounded. For 0x3c00 the exponent 15 becomes 127, giving 1.0.
float halfToFloat(uint16_t h)
{
    const uint32_t sign = uint32_t(h & 0x8000) << 16;
    uint32_t exp = (h >> 10) & 0x1f;
    uint32_t mant = h & 0x3ff;
    uint32_t bits;
    if (exp == 0) {
        if (mant == 0) {
            bits = sign;
        } else {
            // Subnormal half: normalise.
            exp = 127 - 15 + 1;
            // Shifts until the implicit leading one reaches bit 10, lowering the exponent each
            // time. For 0x0001 that takes ten shifts, so 113 drops to 103 and the value is 2^(103
            // - 127) = 2^-24.
            while ((mant & 0x400) == 0) {
                mant <<= 1;
                --exp;
            }
            mant &= 0x3ff;
            bits = sign | (exp << 23) | (mant << 13);
        }
    } else if (exp == 0x1f) {
        // A zero mantissa gives infinity; a nonzero one keeps its bits and stays a NaN.
        bits = sign | 0x7f800000 | (mant << 13);
    } else {
        bits = sign | ((exp - 15 + 127) << 23) | (mant << 13);
    }
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

struct Tensor {
    std::vector<int> dims;
    std::vector<float> data;
};

// Reads records until the file ends: three integers, the dimensions, the name, then the values.
// Half-precision values are widened, so callers see floats whichever type was stored. A name that
// occurs twice keeps its last tensor.
bool readTensors(std::ifstream& in, std::map<std::string, Tensor>& out)
{
    while (true) {
        int32_t head[3];
        in.read(reinterpret_cast<char*>(head), sizeof head);
        // The end of the file is a success only on a record boundary; one to eleven bytes of a
        // header mean a truncated file.
        if (in.gcount() == 0 && in.eof())
            return true;
        if (in.gcount() != sizeof head)
            return false;
        const int nDims = head[0], nameLen = head[1], type = head[2];
        if (nDims < 0 || nDims > 4 || nameLen <= 0 || nameLen > 256 || (type != 0 && type != 1))
            return false;
        Tensor t;
        t.dims.resize(nDims);
        // Starts at 1 so that a tensor with no dimensions holds a single value.
        size_t count = 1;
        for (int i = 0; i < nDims; ++i) {
            int32_t d = 0;
            in.read(reinterpret_cast<char*>(&d), 4);
            if (!in || d <= 0 || d > (1 << 20))
                return false;
            t.dims[i] = d;
            count *= size_t(d);
        }
        std::string name(size_t(nameLen), '\0');
        in.read(name.data(), nameLen);
        if (!in || count > (size_t(1) << 24))
            return false;
        t.data.resize(count);
        if (type == 0) {
            in.read(reinterpret_cast<char*>(t.data.data()), std::streamsize(count * 4));
        } else {
            std::vector<uint16_t> raw(count);
            in.read(reinterpret_cast<char*>(raw.data()), std::streamsize(count * 2));
            for (size_t i = 0; i < count; ++i)
                t.data[i] = halfToFloat(raw[i]);
        }
        // Covers both branches above: a short read sets the stream's fail state, and the partly
        // filled tensor is dropped.
        if (!in)
            return false;
        out[name] = std::move(t);
    }
}

inline float sigmoid(float x) { return 1.0f / (1.0f + std::exp(-x)); }

}  // namespace

float roundToHalf(float x)
{
    uint32_t bits;
    std::memcpy(&bits, &x, 4);
    const uint32_t absBits = bits & 0x7fffffff;
    if (absBits >= 0x7f800000)
        return x;  // inf or nan
    const float ax = std::fabs(x);
    // 65520 lies midway between 65504, the largest finite half, and 65536. The tie goes to
    // infinity, while anything smaller in magnitude still rounds to at most 65504.
    if (ax >= 65520.0f)
        return std::copysign(INFINITY, x);
    if (ax < 6.103515625e-05f) {
        // Half subnormals are multiples of 2^-24; nearbyint rounds ties to even.
        return std::nearbyint(x * 16777216.0f) / 16777216.0f;
    }
    // Drop 13 mantissa bits, ties to even.
    bits += 0x0fff + ((bits >> 13) & 1);
    // The sum above carries into bit 13 when the dropped bits exceed 0x1000, or equal it and the
    // kept last bit is odd. A carry out of the mantissa raises the exponent, which is the correct
    // next value.
    bits &= ~uint32_t(0x1fff);
    float r;
    std::memcpy(&r, &bits, 4);
    return r;
}

std::unique_ptr<SileroModel> SileroModel::load(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return nullptr;
    uint32_t magic = 0;
    in.read(reinterpret_cast<char*>(&magic), 4);
    if (!in || magic != kMagic)
        return nullptr;
    int32_t typeLen = 0;
    in.read(reinterpret_cast<char*>(&typeLen), 4);
    if (!in || typeLen <= 0 || typeLen > 64)
        return nullptr;
    std::string type(size_t(typeLen), '\0');
    in.read(type.data(), typeLen);
    if (!in || type != "silero-16k")
        return nullptr;
    int32_t h[22];
    in.read(reinterpret_cast<char*>(h), sizeof h);
    if (!in)
        return nullptr;
    // version (3), n_window, n_context, n_encoder_layers, 4 x (in, out, kernel), lstm in, hidden, final in, out
    const int expected[] = {kWindow, -1, 4, 129, 128, 3, 128, 64, 3, 64, 64, 3, 64, 128, 3, 128, kHidden, 128, 1};
    // h[0] to h[2] are the version and are not compared; -1 accepts any value, here for n_context.
    // The rest must match because the buffers in window() have fixed sizes.
    for (int i = 0; i < 19; ++i)
        if (expected[i] >= 0 && h[3 + i] != expected[i])
            return nullptr;

    std::map<std::string, Tensor> t;
    if (!readTensors(in, t))
        return nullptr;

    // Compares the number of values, not the dimensions. The data is moved out, so each name can
    // be taken once.
    auto take = [&](const std::string& name, size_t count, std::vector<float>& dst) {
        auto it = t.find(name);
        if (it == t.end() || it->second.data.size() != count)
            return false;
        dst = std::move(it->second.data);
        return true;
    };

    // The constructor is private, so make_unique could not call it. Ownership from here on frees
    // the half-built model on each early return.
    std::unique_ptr<SileroModel> m(new SileroModel());
    if (!take("_model.stft.forward_basis_buffer", size_t(2 * kBins) * kFft, m->stftBasis_))
        return nullptr;
    // Strides are not in the header. With kernel 3 and padding 1 they take the 4 frames to 4, 2, 1
    // and 1, and the LSTM step relies on that final length of 1.
    const int strides[4] = {1, 2, 2, 1};
    for (int i = 0; i < 4; ++i) {
        Conv& c = m->encoder_[size_t(i)];
        c.in = h[6 + 3 * i];
        c.out = h[7 + 3 * i];
        c.kernel = h[8 + 3 * i];
        c.stride = strides[i];
        const std::string prefix = "_model.encoder." + std::to_string(i) + ".reparam_conv.";
        if (!take(prefix + "weight", size_t(c.in) * c.out * c.kernel, c.weight)
            || !take(prefix + "bias", size_t(c.out), c.bias))
            return nullptr;
    }
    if (!take("_model.decoder.rnn.weight_ih", size_t(kGates) * 128, m->wIh_)
        || !take("_model.decoder.rnn.weight_hh", size_t(kGates) * kHidden, m->wHh_)
        || !take("_model.decoder.rnn.bias_ih", kGates, m->bIh_)
        || !take("_model.decoder.rnn.bias_hh", kGates, m->bHh_)
        || !take("_model.decoder.decoder.2.weight", kHidden, m->finalWeight_))
        return nullptr;
    std::vector<float> fb;
    if (!take("_model.decoder.decoder.2.bias", 1, fb))
        return nullptr;
    m->finalBias_ = fb[0];

    // Input-major copies for the product loops.
    m->stftBasisT_.resize(m->stftBasis_.size());
    for (int c = 0; c < 2 * kBins; ++c)
        for (int k = 0; k < kFft; ++k)
            m->stftBasisT_[size_t(k) * 2 * kBins + c] = m->stftBasis_[size_t(c) * kFft + k];
    for (Conv& c : m->encoder_) {
        c.weightT.resize(c.weight.size());
        for (int oc = 0; oc < c.out; ++oc)
            for (int ic = 0; ic < c.in; ++ic)
                for (int k = 0; k < c.kernel; ++k)
                    c.weightT[(size_t(ic) * c.kernel + k) * c.out + oc] = c.weight[(size_t(oc) * c.in + ic) * c.kernel + k];
    }
    auto transpose = [](const std::vector<float>& w, int rows, int cols) {
        std::vector<float> t(w.size());
        for (int r = 0; r < rows; ++r)
            for (int j = 0; j < cols; ++j)
                t[size_t(j) * rows + r] = w[size_t(r) * cols + j];
        return t;
    };
    // Turns 512 rows of 128 into 128 rows of 512, so one input value's weights for all gate
    // outputs lie side by side.
    m->wIhT_ = transpose(m->wIh_, kGates, 128);
    m->wHhT_ = transpose(m->wHh_, kGates, kHidden);
    return m;
}

// Needs kWindow readable samples. The model is only read, so several states can share it; a caller
// that wants a probability without advancing its stream passes a copy of the state.
float SileroModel::window(const float* samples, State& state) const
{
    // Every product loop runs over outputs with weights stored input-major, so
    // each output still sums its terms in input order while the loop vectorises.

    // 1. Reflect padding, rounded for the STFT convolution.
    float padded[kPadded];
    // The edge sample is not repeated: the left side runs from samples[64] down to samples[1], the
    // right side from samples[510] down to samples[447].
    for (int i = 0; i < kPad; ++i)
        padded[i] = samples[kPad - i];
    for (int i = 0; i < kWindow; ++i)
        padded[kPad + i] = samples[i];
    for (int i = 0; i < kPad; ++i)
        padded[kPad + kWindow + i] = samples[kWindow - 2 - i];
    for (float& v : padded)
        v = roundToHalf(v);

    // 2. STFT magnitude: 129 bins x 4 frames, channel-major.
    constexpr int kChannels = 2 * kBins;
    // Holds the magnitudes first, 129 x 4 = 516 values, then each encoder layer's output in turn.
    float x[128 * kFrames + kBins * kFrames];
    for (int t = 0; t < kFrames; ++t) {
        // Frames start at 0, 128, 256 and 384, so the last one ends exactly at 640.
        const float* src = padded + t * kHop;
        float acc[kChannels] = {};
        for (int k = 0; k < kFft; ++k) {
            const float s = src[k];
            const float* w = &stftBasisT_[size_t(k) * kChannels];
            for (int c = 0; c < kChannels; ++c)
                acc[c] += w[c] * s;
        }
        // Channels c and c + 129 are the two components of one bin.
        for (int c = 0; c < kBins; ++c)
            x[c * kFrames + t] = std::sqrt(acc[c] * acc[c] + acc[c + kBins] * acc[c + kBins]);
    }

    // 3. Encoder: conv (kernel 3, zero padding 1) + bias + ReLU.
    int len = kFrames;
    float y[128 * kFrames];
    for (const Conv& conv : encoder_) {
        for (int i = 0; i < conv.in * len; ++i)
            x[i] = roundToHalf(x[i]);
        const int outLen = (len + 2 - conv.kernel) / conv.stride + 1;
        for (int t = 0; t < outLen; ++t) {
            float acc[128] = {};
            // The -1 is the left padding: at t = 0 and k = 0, p is -1. Positions outside the input
            // count as zero and are skipped.
            const int base = t * conv.stride - 1;
            for (int ic = 0; ic < conv.in; ++ic) {
                for (int k = 0; k < conv.kernel; ++k) {
                    const int p = base + k;
                    if (p < 0 || p >= len)
                        continue;
                    const float v = x[ic * len + p];
                    const float* w = &conv.weightT[(size_t(ic) * conv.kernel + k) * conv.out];
                    for (int oc = 0; oc < conv.out; ++oc)
                        acc[oc] += w[oc] * v;
                }
            }
            for (int oc = 0; oc < conv.out; ++oc) {
                const float v = acc[oc] + conv.bias[size_t(oc)];
                y[oc * outLen + t] = v > 0 ? v : 0;
            }
        }
        // The layer reads x throughout, so its output is collected in y and copied back only when
        // complete.
        std::copy(y, y + conv.out * outLen, x);
        len = outLen;
    }

    // 4. LSTM cell, single precision; the state carries h before the ReLU.
    float a[kGates] = {}, b[kGates] = {};
    for (int j = 0; j < kHidden; ++j) {
        // With one frame left, x[j] is simply channel j.
        const float xj = x[j], hj = state.h[size_t(j)];
        const float* wi = &wIhT_[size_t(j) * kGates];
        const float* wh = &wHhT_[size_t(j) * kGates];
        for (int r = 0; r < kGates; ++r) {
            a[r] += wi[r] * xj;
            b[r] += wh[r] * hj;
        }
    }
    float gates[kGates];
    // Float sums depend on their order, so regrouping these terms can change the last bits of the
    // result.
    for (int r = 0; r < kGates; ++r)
        gates[r] = a[r] + bIh_[size_t(r)] + b[r] + bHh_[size_t(r)];
    for (int j = 0; j < kHidden; ++j) {
        const float i = sigmoid(gates[j]);
        const float f = sigmoid(gates[kHidden + j]);
        const float g = std::tanh(gates[2 * kHidden + j]);
        const float o = sigmoid(gates[3 * kHidden + j]);
        const float c = f * state.c[size_t(j)] + i * g;
        // Overwriting c and h is possible here because the loops above have already used every old
        // h, and each old c is read just before it is replaced.
        state.c[size_t(j)] = c;
        state.h[size_t(j)] = o * std::tanh(c);
    }

    // 5. ReLU, 1x1 convolution to one value, sigmoid.
    float acc = 0;
    for (int j = 0; j < kHidden; ++j) {
        const float v = state.h[size_t(j)] > 0 ? state.h[size_t(j)] : 0;
        acc += finalWeight_[size_t(j)] * roundToHalf(v);
    }
    return sigmoid(acc + finalBias_);
}

}  // namespace skw
