#pragma once

// Finding a known clip in captured audio.

#include <cmath>
#include <cstddef>
#include <vector>

namespace orv::test {

// Root mean square of `blocks` blocks of `hop` samples from `from`.
inline std::vector<double> envelope(const std::vector<float>& v, size_t from, size_t hop, size_t blocks)
{
    std::vector<double> out(blocks, 0.0);
    for (size_t b = 0; b < blocks; ++b) {
        double sum = 0;
        for (size_t i = 0; i < hop && from + b * hop + i < v.size(); ++i) {
            const double x = v[from + b * hop + i];
            sum += x * x;
        }
        out[b] = std::sqrt(sum / double(hop));
    }
    return out;
}

inline double pearson(const std::vector<double>& a, const std::vector<double>& b)
{
    const size_t n = std::min(a.size(), b.size());
    double ma = 0, mb = 0;
    for (size_t i = 0; i < n; ++i) {
        ma += a[i];
        mb += b[i];
    }
    ma /= double(n);
    mb /= double(n);
    double sab = 0, saa = 0, sbb = 0;
    for (size_t i = 0; i < n; ++i) {
        sab += (a[i] - ma) * (b[i] - mb);
        saa += (a[i] - ma) * (a[i] - ma);
        sbb += (b[i] - mb) * (b[i] - mb);
    }
    return saa > 0 && sbb > 0 ? sab / std::sqrt(saa * sbb) : 0;
}

// The block offset (in hops) where the clip's loudness best follows the capture.
inline size_t bestEnvelopeLag(const std::vector<float>& clip, const std::vector<float>& captured, size_t hop)
{
    const size_t blocks = clip.size() / hop;
    const std::vector<double> ref = envelope(clip, 0, hop, blocks);
    double best = -1;
    size_t bestLag = 0;
    for (size_t lag = 0; lag + blocks <= captured.size() / hop; ++lag) {
        const double r = pearson(ref, envelope(captured, lag * hop, hop, blocks));
        if (r > best) {
            best = r;
            bestLag = lag;
        }
    }
    return bestLag;
}

}  // namespace orv::test
