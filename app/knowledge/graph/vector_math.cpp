/*
 * Supplies the vector arithmetic, the blob format, a seeded generator and the clustering of
 * documents. prepareVectors centres and normalizes the input, similarityMatrix compares the
 * results pairwise, and clusterDocuments takes both, which must list the documents in the same
 * order. It runs sphericalKMeans for several cluster counts, keeps the best restart by cohesion
 * and the best count by silhouette, then prunes and renumbers. matchLabels finally carries earlier
 * label ids over to the new clusters. Fixed seeds keep the random choices repeatable.
 */
#include "app/knowledge/graph/vector_math.h"

#include <QtEndian>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numeric>

namespace orv {

FloatVector toFloatVector(const QVector<float>& v)
{
    return FloatVector(v.begin(), v.end());
}

// Only the shared leading length counts. Aligned data with a length divisible by four is summed in
// four float lanes, other input in double. The two paths round differently, so the last digits can
// depend on length and alignment, and results should not be compared for exact equality.
double dotProduct(std::span<const float> a, std::span<const float> b)
{
    const size_t m = std::min(a.size(), b.size());
    const bool aligned = (reinterpret_cast<std::uintptr_t>(a.data()) % 16 == 0)
                         && (reinterpret_cast<std::uintptr_t>(b.data()) % 16 == 0);
    if (m % 4 == 0 && aligned) {
        float lanes[4] = {0.f, 0.f, 0.f, 0.f};
        const float* pa = a.data();
        const float* pb = b.data();
        for (size_t g = 0; g < m; g += 4) {
            lanes[0] += pa[g] * pb[g];
            lanes[1] += pa[g + 1] * pb[g + 1];
            lanes[2] += pa[g + 2] * pb[g + 2];
            lanes[3] += pa[g + 3] * pb[g + 3];
        }
        return ((double(lanes[0]) + double(lanes[1])) + double(lanes[2])) + double(lanes[3]);
    }
    double sum = 0;
    for (size_t i = 0; i < m; ++i)
        sum += double(a[i]) * double(b[i]);
    return sum;
}

// A zero vector has no direction and comes back as zeros, which avoids a division by zero.
FloatVector normalizeVector(std::span<const float> v)
{
    double sum = 0;
    for (float x : v)
        sum += double(x) * double(x);
    FloatVector out(v.size(), 0.f);
    if (sum == 0)
        return out;
    const double scale = 1.0 / std::sqrt(sum);
    for (size_t i = 0; i < v.size(); ++i)
        out[i] = float(double(v[i]) * scale);
    return out;
}

// The sum is not divided by the count, since normalizing removes any scale: (1, 0) and (0, 1) give
// about (0.71, 0.71). The first vector sets the dimension. Vectors that cancel out give zeros,
// while nullopt means that there was no input.
std::optional<FloatVector> normalizedMean(const std::vector<std::span<const float>>& vectors)
{
    if (vectors.empty())
        return std::nullopt;
    const size_t d = vectors.front().size();
    std::vector<double> sum(d, 0.0);
    for (const auto& v : vectors)
        for (size_t i = 0; i < d && i < v.size(); ++i)
            sum[i] += v[i];
    FloatVector f(d);
    for (size_t i = 0; i < d; ++i)
        f[i] = float(sum[i]);
    return normalizeVector(f);
}

std::optional<FloatVector> normalizedMean(const std::vector<FloatVector>& vectors)
{
    // The spans only view the caller's vectors, so no values are copied.
    std::vector<std::span<const float>> spans(vectors.begin(), vectors.end());
    return normalizedMean(spans);
}

bool isFiniteVector(std::span<const float> v)
{
    return std::all_of(v.begin(), v.end(), [](float x) { return std::isfinite(x); });
}

// Writes four bytes per value in little-endian order, so a blob reads the same on any machine.
// There is no length header; the reader derives the count from the size.
QByteArray encodeVectorBlob(std::span<const float> v)
{
    QByteArray out(qsizetype(v.size() * 4), Qt::Uninitialized);
    for (size_t i = 0; i < v.size(); ++i) {
        quint32 bits;
        // Copying the bytes yields the bit pattern without breaking the aliasing rules, and keeps
        // NaN payloads intact.
        std::memcpy(&bits, &v[i], 4);
        qToLittleEndian(bits, out.data() + i * 4);
    }
    return out;
}

// One to three leftover bytes are ignored, so 10 bytes give two values. Callers that need an exact
// length must check it themselves.
FloatVector decodeVectorBlob(const QByteArray& blob)
{
    const size_t n = size_t(blob.size()) / 4;
    FloatVector out(n);
    for (size_t i = 0; i < n; ++i) {
        const quint32 bits = qFromLittleEndian<quint32>(blob.constData() + i * 4);
        std::memcpy(&out[i], &bits, 4);
    }
    return out;
}

// ---- generator ---------------------------------------------------------------

SeededRandom::SeededRandom(quint64 seed) : state_(seed) {}

// The state moves by a fixed step, wrapping modulo 2^64, and a mixed copy is returned. Equal seeds
// therefore give equal sequences, and an extra call anywhere shifts all later draws.
quint64 SeededRandom::next()
{
    // splitmix64
    quint64 z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

// The upper bound must not lie below the lower one. An empty range returns the lower bound without
// using up a draw.
int SeededRandom::nextInt(int lowInclusive, int highExclusive)
{
    const quint64 span = quint64(highExclusive - lowInclusive);
    return span == 0 ? lowInclusive : lowInclusive + int(next() % span);
}

// The top 53 bits, as many as a double holds exactly, are divided by 2^53. The result is at least
// 0 and below 1.
double SeededRandom::nextDouble()
{
    return double(next() >> 11) * (1.0 / 9007199254740992.0);
}

// ---- clustering ---------------------------------------------------------------

std::vector<FloatVector> prepareVectors(const std::vector<FloatVector>& valid)
{
    std::vector<FloatVector> out;
    out.reserve(valid.size());
    // Centring needs at least three vectors to be useful. One vector would become zero, and two
    // different ones would become exact opposites with similarity -1, however close they were.
    if (valid.size() < 3) {
        for (const auto& v : valid)
            out.push_back(normalizeVector(v));
        return out;
    }
    // Subtracting the mean removes what all documents share, so the dot products reflect their
    // differences.
    const size_t d = valid.front().size();
    std::vector<double> mean(d, 0.0);
    for (const auto& v : valid)
        for (size_t i = 0; i < d && i < v.size(); ++i)
            mean[i] += v[i];
    for (double& m : mean)
        m /= double(valid.size());
    for (const auto& v : valid) {
        std::vector<double> diff(v.size());
        double sum = 0;
        for (size_t i = 0; i < v.size(); ++i) {
            diff[i] = double(v[i]) - (i < d ? mean[i] : 0.0);
            sum += diff[i] * diff[i];
        }
        FloatVector p(v.size(), 0.f);
        // A vector equal to the mean stays zero and has similarity 0 to the others.
        if (sum != 0) {
            const double scale = 1.0 / std::sqrt(sum);
            for (size_t i = 0; i < v.size(); ++i)
                p[i] = float(diff[i] * scale);
        }
        out.push_back(std::move(p));
    }
    return out;
}

// Stores n * n values row by row. Only the upper half is computed and then mirrored; the diagonal
// is set to 1 even for a zero vector.
SimilarityMatrix similarityMatrix(const std::vector<FloatVector>& prepared)
{
    SimilarityMatrix s;
    s.n = int(prepared.size());
    s.values.assign(size_t(s.n) * size_t(s.n), 0.f);
    for (int i = 0; i < s.n; ++i) {
        s.values[size_t(i) * s.n + i] = 1.f;
        for (int j = i + 1; j < s.n; ++j) {
            const float v = float(dotProduct(prepared[i], prepared[j]));
            s.values[size_t(i) * s.n + j] = v;
            s.values[size_t(j) * s.n + i] = v;
        }
    }
    return s;
}

// Needs at least one vector. Starting centres are drawn far apart, then up to 30 rounds assign
// each document to its closest centre and recompute the centres as normalized means.
std::vector<int> sphericalKMeans(const std::vector<FloatVector>& prepared, int k, quint64 seed)
{
    const int n = int(prepared.size());
    SeededRandom rng(seed);
    std::vector<FloatVector> centres;
    centres.push_back(prepared[size_t(rng.nextInt(0, n))]);
    std::vector<double> minD(static_cast<size_t>(n), std::numeric_limits<double>::infinity());
    while (int(centres.size()) < k) {
        const FloatVector& newest = centres.back();
        double total = 0;
        for (int i = 0; i < n; ++i) {
            // minD holds the distance to the nearest centre so far, so only the newest centre has
            // to be compared.
            const double d = 1.0 - dotProduct(prepared[i], newest);
            if (d < minD[i])
                minD[i] = d;
            // Rounding can push a distance slightly below zero, which must not become a negative
            // weight.
            total += std::max(minD[i], 0.0);
        }
        int pick = n - 1;
        if (total > 0) {
            // Draws a document with probability proportional to its distance. With weights 0, 0.5
            // and 1.5 and a draw of 0.6, r starts at 1.2, falls to 0.7 and then to -0.8, so index
            // 2 is picked. If rounding leaves r above zero, the last document stays chosen.
            double r = rng.nextDouble() * total;
            for (int i = 0; i < n; ++i) {
                r -= std::max(minD[i], 0.0);
                if (!(r > 0)) {
                    pick = i;
                    break;
                }
            }
        } else {
            // Every document coincides with a centre here, so there are no weights to draw by.
            pick = rng.nextInt(0, n);
        }
        centres.push_back(prepared[size_t(pick)]);
    }

    std::vector<int> assign(static_cast<size_t>(n), -1);
    for (int iteration = 0; iteration < 30; ++iteration) {
        bool changed = false;
        for (int i = 0; i < n; ++i) {
            // Lies below any dot product of unit vectors, so the first centre is accepted. Ties
            // keep the lower cluster number.
            double best = -2;
            int bestC = -1;
            for (int c = 0; c < k; ++c) {
                const double dp = dotProduct(prepared[i], centres[c]);
                if (dp > best) {
                    best = dp;
                    bestC = c;
                }
            }
            if (assign[i] != bestC) {
                assign[i] = bestC;
                changed = true;
            }
        }
        if (!changed && iteration > 0)
            break;
        std::vector<std::vector<std::span<const float>>> members(static_cast<size_t>(k));
        for (int i = 0; i < n; ++i)
            if (assign[i] >= 0)
                members[assign[i]].push_back(prepared[i]);
        std::vector<bool> empty(static_cast<size_t>(k), false);
        for (int c = 0; c < k; ++c) {
            if (members[c].empty())
                empty[c] = true;
            else
                centres[c] = *normalizedMean(members[c]);
        }
        // An empty cluster takes over the document that fits its own centre worst. This runs after
        // the filled clusters have their new centres, so the fit is measured against current ones.
        // The moved document becomes the centre and then fits perfectly, which steers a second
        // empty cluster to another document.
        for (int c = 0; c < k; ++c) {
            if (!empty[c])
                continue;
            int worst = -1;
            double worstDp = std::numeric_limits<double>::infinity();
            for (int i = 0; i < n; ++i) {
                const int own = assign[i];
                const double dp = dotProduct(prepared[i], centres[own < 0 ? c : own]);
                if (dp < worstDp) {
                    worstDp = dp;
                    worst = i;
                }
            }
            if (worst >= 0) {
                assign[worst] = c;
                centres[c] = prepared[worst];
            }
        }
    }
    return assign;
}

// Adds up how closely documents point along the mean direction of their cluster; higher is
// tighter. The sum tends to grow with k, so it serves to compare runs with the same k.
double clusterCohesion(const std::vector<FloatVector>& prepared, const std::vector<int>& assignment, int k)
{
    double total = 0;
    for (int c = 0; c < k; ++c) {
        std::vector<std::span<const float>> members;
        for (size_t i = 0; i < prepared.size(); ++i)
            if (assignment[i] == c)
                members.push_back(prepared[i]);
        if (members.empty())
            continue;
        const FloatVector mean = *normalizedMean(members);
        for (const auto& m : members)
            total += dotProduct(m, mean);
    }
    return total;
}

// Compares the mean distance a to a document's own cluster with the mean distance b to the nearest
// other one. With a = 0.2 and b = 0.8 it scores 0.6 / 0.8 = 0.75. Documents alone in a cluster add
// 0 but still count in the divisor.
double silhouetteScore(const std::vector<int>& assignment, const SimilarityMatrix& s, int k)
{
    const int n = int(assignment.size());
    if (n == 0)
        return 0;
    std::vector<int> sizes(static_cast<size_t>(k), 0);
    for (int c : assignment)
        if (c >= 0 && c < k)
            ++sizes[c];
    double total = 0;
    std::vector<double> sums(static_cast<size_t>(k));
    for (int i = 0; i < n; ++i) {
        const int own = assignment[i];
        if (own < 0 || own >= k || sizes[own] <= 1)
            continue;
        std::fill(sums.begin(), sums.end(), 0.0);
        const float* row = s.values.data() + size_t(i) * size_t(s.n);
        for (int j = 0; j < n; ++j) {
            if (j == i)
                continue;
            const int c = assignment[j];
            if (c >= 0 && c < k)
                sums[c] += 1.0 - double(row[j]);
        }
        // The document itself was skipped in the sum, so it is left out of the count as well.
        const double a = sums[own] / double(sizes[own] - 1);
        double b = std::numeric_limits<double>::infinity();
        bool any = false;
        for (int c = 0; c < k; ++c) {
            if (c == own || sizes[c] < 1)
                continue;
            b = std::min(b, sums[c] / double(sizes[c]));
            any = true;
        }
        if (!any)
            continue;
        const double m = std::max(a, b);
        if (m != 0)
            total += (b - a) / m;
    }
    return total / double(n);
}

// In the result, -1 marks a document without a cluster and count is the number of clusters kept.
// Fewer than two documents give no cluster at all.
Clustering clusterDocuments(const std::vector<FloatVector>& prepared, const SimilarityMatrix& s)
{
    const int n = int(prepared.size());
    Clustering out;
    out.assignment.assign(static_cast<size_t>(n), -1);
    if (n < 2)
        return out;
    const int restarts = n > 500 ? 3 : 8;
    double bestSilhouette = -2;
    std::vector<int> best;
    int bestK = 0;
    bool tried = false;
    // The limit n / 2 leaves room for two documents per cluster on average: 10 documents try 2 to
    // 5. With two or three documents no k is tried, and they form one cluster below.
    for (int k = 2; k <= std::min(12, n / 2); ++k) {
        tried = true;
        double bestCohesion = -std::numeric_limits<double>::infinity();
        std::vector<int> retained;
        for (int r = 0; r < restarts; ++r) {
            std::vector<int> a = sphericalKMeans(prepared, k, quint64(7 + r));
            const double cohesion = clusterCohesion(prepared, a, k);
            // The margin keeps the earlier run when two differ only by rounding.
            if (cohesion > bestCohesion + 1e-9) {
                bestCohesion = cohesion;
                retained = std::move(a);
            }
        }
        // Silhouette decides between cluster counts because, unlike cohesion, it does not simply
        // reward more clusters.
        const double sil = silhouetteScore(retained, s, k);
        if (sil > bestSilhouette + 1e-9) {
            bestSilhouette = sil;
            best = std::move(retained);
            bestK = k;
        }
    }
    std::vector<int> assign;
    int k = 1;
    // Groups that hardly separate are treated as one cluster of all documents, and the pruning is
    // skipped.
    if (!tried || bestSilhouette < 0.05) {
        assign.assign(static_cast<size_t>(n), 0);
    } else {
        assign = best;
        k = bestK;
        // Members that lean away from the rest of their cluster are left out.
        std::vector<std::vector<double>> sums(static_cast<size_t>(k));
        std::vector<int> sizes(static_cast<size_t>(k), 0);
        const size_t d = prepared.front().size();
        for (int c = 0; c < k; ++c)
            sums[c].assign(d, 0.0);
        for (int i = 0; i < n; ++i) {
            ++sizes[assign[i]];
            for (size_t j = 0; j < d && j < prepared[i].size(); ++j)
                sums[assign[i]][j] += prepared[i][j];
        }
        std::vector<int> pruned = assign;
        for (int i = 0; i < n; ++i) {
            const int c = assign[i];
            if (sizes[c] <= 1) {
                pruned[i] = -1;
                continue;
            }
            // Taking the document out of the sum keeps it from vouching for itself. The sums still
            // include members already pruned, so the outcome does not depend on the order of the
            // loop.
            FloatVector others(d);
            for (size_t j = 0; j < d; ++j)
                others[j] = float(sums[c][j] - (j < prepared[i].size() ? prepared[i][j] : 0.f));
            // The negated test also drops a document whose product is zero or NaN.
            if (!(dotProduct(normalizeVector(others), prepared[i]) > 0))
                pruned[i] = -1;
        }
        assign = std::move(pruned);
    }
    // Sizes are counted again because pruning may have shrunk a cluster below two members. Such a
    // cluster is dissolved: its number stays -1 in renumber.
    std::vector<int> sizes(static_cast<size_t>(k), 0);
    for (int c : assign)
        if (c >= 0)
            ++sizes[c];
    std::vector<int> order;
    for (int c = 0; c < k; ++c)
        if (sizes[c] >= 2)
            order.push_back(c);
    // Larger clusters get lower numbers. Sizes 2, 5 and 1 give the order 1, 0, so old cluster 1
    // becomes 0, old 0 becomes 1 and old 2 is dropped.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return sizes[a] > sizes[b]; });
    std::vector<int> renumber(static_cast<size_t>(k), -1);
    for (size_t i = 0; i < order.size(); ++i)
        renumber[order[i]] = int(i);
    for (int i = 0; i < n; ++i)
        out.assignment[i] = assign[i] >= 0 ? renumber[assign[i]] : -1;
    out.count = int(order.size());
    return out;
}

// Gives each cluster at most one earlier label and each label at most one cluster, by shared
// members. A cluster without a good enough match gets nullopt.
std::vector<std::optional<QString>> matchLabels(const std::vector<QSet<QString>>& clusters,
                                                const LabelMembers& previous, const QSet<QString>& preferred)
{
    struct Pair {
        size_t cluster;
        size_t label;
        double j;
        bool preferred;
    };
    std::vector<Pair> pairs;
    for (size_t i = 0; i < clusters.size(); ++i) {
        for (size_t l = 0; l < previous.size(); ++l) {
            const auto& members = previous[l].second;
            qsizetype common = 0;
            for (const QString& id : clusters[i])
                if (members.contains(id))
                    ++common;
            // The overlap is shared members divided by distinct members. A cluster of 4 and a
            // label of 5 with 3 in common give 3 / 6 = 0.5, which just qualifies.
            const double uni = double(clusters[i].size() + members.size() - common);
            const double j = uni > 0 ? double(common) / uni : 0;
            if (j >= 0.5)
                pairs.push_back({i, l, j, preferred.contains(previous[l].first)});
        }
    }
    // Preferred labels choose first, even with a smaller overlap: a preferred one at 0.5 goes
    // before another at 0.9. Ties keep cluster order, then label order.
    std::stable_sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) {
        if (a.preferred != b.preferred)
            return a.preferred;
        return a.j > b.j;
    });
    std::vector<std::optional<QString>> out(clusters.size());
    std::vector<bool> given(previous.size(), false);
    for (const Pair& p : pairs) {
        // The best pairs come first, so whatever is already taken went to a pair of equal or
        // higher rank.
        if (out[p.cluster] || given[p.label])
            continue;
        out[p.cluster] = previous[p.label].first;
        given[p.label] = true;
    }
    return out;
}

}  // namespace orv
