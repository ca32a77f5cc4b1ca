#include "worker/vq/speaker_clustering.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numeric>

namespace orv {

namespace clustering {

std::vector<size_t> thinnedIndices(size_t count)
{
    std::vector<size_t> out;
    if (count <= 6000) {
        out.resize(count);
        std::iota(out.begin(), out.end(), size_t(0));
        return out;
    }
    out.reserve(6000);
    for (size_t j = 0; j < 6000; ++j)
        out.push_back(j * count / 6000);
    return out;
}

std::vector<int> agglomerativeLabels(const std::vector<std::vector<double>>& raw, double threshold)
{
    const size_t n = raw.size();
    std::vector<std::vector<double>> e = raw;
    for (auto& v : e) {
        double norm = 0;
        for (double x : v)
            norm += x * x;
        norm = std::sqrt(norm);
        if (norm > 0)
            for (double& x : v)
                x /= norm;
    }
    auto at = [n](size_t a, size_t b) {
        if (a > b)
            std::swap(a, b);
        return a * n - a * (a + 1) / 2 + b - a - 1;
    };
    std::vector<float> d(n > 1 ? n * (n - 1) / 2 : 0);
    for (size_t a = 0; a < n; ++a)
        for (size_t b = a + 1; b < n; ++b) {
            double s = 0;
            for (size_t k = 0; k < e[a].size(); ++k) {
                const double diff = e[a][k] - e[b][k];
                s += diff * diff;
            }
            d[at(a, b)] = float(std::sqrt(s));
        }
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<bool> active(n, true);
    std::vector<double> size(n, 1), height(n, 0), nnDist(n, inf);
    std::vector<long> nn(n, -1);
    auto recompute = [&](size_t r) {
        nn[r] = -1;
        nnDist[r] = inf;
        for (size_t q = r + 1; q < n; ++q)
            if (active[q] && d[at(r, q)] < nnDist[r]) {
                nnDist[r] = d[at(r, q)];
                nn[r] = long(q);
            }
    };
    for (size_t r = 0; r < n; ++r)
        recompute(r);
    std::vector<size_t> parent(n);
    std::iota(parent.begin(), parent.end(), size_t(0));
    auto find = [&parent](size_t x) {
        while (parent[x] != x) {
            parent[x] = parent[parent[x]];
            x = parent[x];
        }
        return x;
    };
    for (size_t merges = 0; n > 0 && merges < n - 1;) {
        long r = -1;
        for (size_t c = 0; c < n; ++c)
            if (active[c] && nn[c] >= 0 && (r < 0 || nnDist[c] < nnDist[size_t(r)]))
                r = long(c);
        if (r < 0)
            break;
        const size_t ru = size_t(r);
        const size_t s = size_t(nn[ru]);
        if (!active[s] || double(d[at(ru, s)]) != nnDist[ru]) {
            recompute(ru);
            continue;
        }
        const double t = nnDist[ru];
        const double nr = size[ru], ns = size[s];
        for (size_t q = 0; q < n; ++q) {
            if (!active[q] || q == ru || q == s)
                continue;
            const double dqr = d[at(q, ru)], dqs = d[at(q, s)];
            d[at(q, s)] = float(std::sqrt(std::max(0.0, (nr * dqr * dqr + ns * dqs * dqs - nr * ns * t * t / (nr + ns)) / (nr + ns))));
        }
        active[ru] = false;
        size[s] = nr + ns;
        height[s] = std::max({t, height[ru], height[s]});
        if (height[s] <= threshold)
            parent[find(ru)] = find(s);
        recompute(s);
        for (size_t q = 0; q < s; ++q)
            if (active[q] && double(d[at(q, s)]) < nnDist[q]) {
                nnDist[q] = d[at(q, s)];
                nn[q] = long(s);
            }
        ++merges;
    }
    std::map<size_t, int> numbers;
    std::vector<int> labels(n);
    for (size_t i = 0; i < n; ++i) {
        const size_t root = find(i);
        auto it = numbers.find(root);
        if (it == numbers.end())
            it = numbers.emplace(root, int(numbers.size())).first;
        labels[i] = it->second;
    }
    return labels;
}

std::vector<int> assignWindow(const std::vector<std::vector<double>>& scores, int centroids)
{
    const int L = int(scores.size());
    const int required = std::min(L, centroids);
    std::vector<int> best(static_cast<size_t>(L), -2);
    std::vector<int> current(static_cast<size_t>(L), -2);
    double bestTotal = -std::numeric_limits<double>::infinity();
    std::vector<bool> used(static_cast<size_t>(std::max(centroids, 0)), false);
    auto search = [&](auto& self, int l, int given, double total) -> void {
        if (l == L) {
            if (given == required && total > bestTotal) {
                bestTotal = total;
                best = current;
            }
            return;
        }
        if (L - l - 1 >= required - given) {
            current[size_t(l)] = -2;
            self(self, l + 1, given, total);
        }
        for (int k = 0; k < centroids; ++k) {
            if (used[size_t(k)] || given >= required)
                continue;
            used[size_t(k)] = true;
            current[size_t(l)] = k;
            self(self, l + 1, given + 1, total + scores[size_t(l)][size_t(k)]);
            used[size_t(k)] = false;
        }
        current[size_t(l)] = -2;
    };
    search(search, 0, 0, 0.0);
    return best;
}

}  // namespace clustering

namespace {

std::vector<double> scaledTo(std::vector<double> v, double length)
{
    double norm = 0;
    for (double x : v)
        norm += x * x;
    norm = std::sqrt(norm);
    if (norm > 0)
        for (double& x : v)
            x *= length / norm;
    return v;
}

std::vector<double> project(const std::vector<float>& raw, const SpeakerClusterConfig& c)
{
    const size_t D = raw.size();
    std::vector<double> y(D);
    for (size_t g = 0; g < D; ++g)
        y[g] = raw[g] - (g < c.mean1.size() ? c.mean1[g] : 0.0);
    y = scaledTo(std::move(y), std::sqrt(double(c.mean1.empty() ? D : c.mean1.size())));
    const size_t cols = c.lda.empty() ? 0 : c.lda[0].size();
    std::vector<double> z(cols, 0.0);
    for (size_t m = 0; m < cols; ++m) {
        for (size_t g = 0; g < D && g < c.lda.size(); ++g)
            z[m] += c.lda[g][m] * y[g];
        z[m] -= m < c.mean2.size() ? c.mean2[m] : 0.0;
    }
    z = scaledTo(std::move(z), std::sqrt(double(cols)));
    std::vector<double> f(c.plda.size(), 0.0);
    for (size_t g = 0; g < c.plda.size(); ++g)
        for (size_t o = 0; o < z.size() && o < c.plda[g].size(); ++o)
            f[g] += (z[o] - (o < c.mean3.size() ? c.mean3[o] : 0.0)) * c.plda[g][o];
    return f;
}

}  // namespace

std::vector<std::vector<int>> clusterSpeakers(const std::vector<std::vector<uint8_t>>& activations, int framesPerWindow,
                                              int localSpeakers,
                                              const std::vector<std::vector<std::optional<std::vector<float>>>>& embeddings,
                                              const SpeakerClusterConfig& config)
{
    const size_t W = activations.size();
    const int L = localSpeakers;
    auto active = [&](size_t i, int l, bool solo) {
        int count = 0;
        for (int f = 0; f < framesPerWindow; ++f) {
            const uint8_t* row = activations[i].data() + size_t(f) * size_t(L);
            if (!row[l])
                continue;
            if (solo) {
                int others = 0;
                for (int k = 0; k < L; ++k)
                    others += (k != l && row[k]) ? 1 : 0;
                if (others)
                    continue;
            }
            ++count;
        }
        return count;
    };
    std::vector<std::vector<int>> hard(W, std::vector<int>(static_cast<size_t>(L), 0));
    std::vector<std::vector<float>> training;
    for (size_t i = 0; i < W; ++i)
        for (int l = 0; l < L; ++l)
            if (i < embeddings.size() && size_t(l) < embeddings[i].size() && embeddings[i][size_t(l)]
                && active(i, l, true) >= config.leastSoloShare * framesPerWindow)
                training.push_back(*embeddings[i][size_t(l)]);

    std::vector<std::vector<double>> centroids;
    if (training.size() >= 2) {
        const auto kept = clustering::thinnedIndices(training.size());
        std::vector<std::vector<float>> set;
        for (size_t k : kept)
            set.push_back(training[k]);
        std::vector<std::vector<double>> asDouble;
        for (const auto& v : set)
            asDouble.emplace_back(v.begin(), v.end());
        const std::vector<int> labels = clustering::agglomerativeLabels(asDouble, config.threshold);
        const int K = *std::max_element(labels.begin(), labels.end()) + 1;
        const size_t N = set.size();
        std::vector<std::vector<double>> feats;
        for (const auto& v : set)
            feats.push_back(project(v, config));
        const size_t dim = feats.empty() ? 0 : feats[0].size();
        const double e19 = std::exp(config.initSmoothing);
        std::vector<std::vector<double>> resp(N, std::vector<double>(static_cast<size_t>(K)));
        for (size_t e = 0; e < N; ++e)
            for (int s = 0; s < K; ++s)
                resp[e][size_t(s)] = (s == labels[e] ? e19 : 1.0) / (K - 1 + e19);
        std::vector<double> pi(static_cast<size_t>(K), 1.0 / K);
        std::vector<double> G(N);
        std::vector<std::vector<double>> rho(N, std::vector<double>(dim));
        for (size_t e = 0; e < N; ++e) {
            double sq = 0;
            for (size_t v = 0; v < dim; ++v) {
                sq += feats[e][v] * feats[e][v];
                rho[e][v] = feats[e][v] * std::sqrt(v < config.phi.size() ? config.phi[v] : 1.0);
            }
            G[e] = -0.5 * (sq + double(dim) * std::log(2 * M_PI));
        }
        const double ratio = config.fa / config.fb;
        double lastElbo = 0;
        for (int it = 0; it < config.maxIterations; ++it) {
            const size_t kCount = static_cast<size_t>(K);
            std::vector<std::vector<double>> invL(kCount, std::vector<double>(dim));
            std::vector<std::vector<double>> alpha(kCount, std::vector<double>(dim));
            for (int s = 0; s < K; ++s) {
                double sum = 0;
                for (size_t e = 0; e < N; ++e)
                    sum += resp[e][size_t(s)];
                for (size_t v = 0; v < dim; ++v) {
                    const double phi = v < config.phi.size() ? config.phi[v] : 1.0;
                    invL[size_t(s)][v] = 1.0 / (ratio * sum * phi + 1);
                    double acc = 0;
                    for (size_t e = 0; e < N; ++e)
                        if (resp[e][size_t(s)] != 0)
                            acc += resp[e][size_t(s)] * rho[e][v];
                    alpha[size_t(s)][v] = ratio * invL[size_t(s)][v] * acc;
                }
            }
            double elbo = 0;
            for (size_t e = 0; e < N; ++e) {
                std::vector<double> a(static_cast<size_t>(K));
                for (int s = 0; s < K; ++s) {
                    double dot = 0, pen = 0;
                    for (size_t v = 0; v < dim; ++v) {
                        const double phi = v < config.phi.size() ? config.phi[v] : 1.0;
                        dot += rho[e][v] * alpha[size_t(s)][v];
                        pen += (invL[size_t(s)][v] + alpha[size_t(s)][v] * alpha[size_t(s)][v]) * phi;
                    }
                    a[size_t(s)] = config.fa * (dot - 0.5 * pen + G[e]) + std::log(pi[size_t(s)] + 1e-8);
                }
                const double mx = *std::max_element(a.begin(), a.end());
                double sum = 0;
                for (double x : a)
                    sum += std::exp(x - mx);
                const double lse = mx + std::log(sum);
                for (int s = 0; s < K; ++s)
                    resp[e][size_t(s)] = std::exp(a[size_t(s)] - lse);
                elbo += lse;
            }
            double total = 0;
            for (int s = 0; s < K; ++s) {
                pi[size_t(s)] = 0;
                for (size_t e = 0; e < N; ++e)
                    pi[size_t(s)] += resp[e][size_t(s)];
                total += pi[size_t(s)];
            }
            for (double& p : pi)
                p /= total;
            for (int s = 0; s < K; ++s)
                for (size_t v = 0; v < dim; ++v)
                    elbo += config.fb * 0.5
                            * (std::log(invL[size_t(s)][v]) - invL[size_t(s)][v] - alpha[size_t(s)][v] * alpha[size_t(s)][v] + 1);
            if (it > 0 && (!(elbo - lastElbo >= 1e-4)))
                break;
            lastElbo = elbo;
        }
        for (int s = 0; s < K; ++s) {
            if (!(pi[size_t(s)] > 1e-7))
                continue;
            std::vector<double> c(set[0].size(), 0.0);
            double weight = 0;
            for (size_t e = 0; e < N; ++e) {
                weight += resp[e][size_t(s)];
                for (size_t k = 0; k < c.size(); ++k)
                    c[k] += resp[e][size_t(s)] * set[e][k];
            }
            if (weight > 0)
                for (double& x : c)
                    x /= weight;
            centroids.push_back(std::move(c));
        }
        // Scores and the assignment per window.
        auto cosine = [](const std::vector<float>& a, const std::vector<double>& b) {
            double dot = 0, na = 0, nb = 0;
            for (size_t k = 0; k < a.size() && k < b.size(); ++k) {
                dot += a[k] * b[k];
                na += double(a[k]) * a[k];
                nb += b[k] * b[k];
            }
            return na > 0 && nb > 0 ? dot / std::sqrt(na * nb) : 0.0;
        };
        std::vector<std::vector<std::vector<double>>> scores(W, std::vector<std::vector<double>>(static_cast<size_t>(L)));
        double lowest = std::numeric_limits<double>::infinity();
        for (size_t i = 0; i < W; ++i)
            for (int l = 0; l < L; ++l) {
                const auto* emb = (i < embeddings.size() && size_t(l) < embeddings[i].size() && embeddings[i][size_t(l)])
                                      ? &*embeddings[i][size_t(l)] : nullptr;
                if (!emb || active(i, l, false) == 0)
                    continue;
                for (const auto& c : centroids) {
                    const double s = 1 + cosine(*emb, c);
                    scores[i][size_t(l)].push_back(s);
                    lowest = std::min(lowest, s);
                }
            }
        const double fallback = lowest - 1;
        for (size_t i = 0; i < W; ++i) {
            for (int l = 0; l < L; ++l)
                if (scores[i][size_t(l)].empty())
                    scores[i][size_t(l)].assign(centroids.size(), fallback);
            hard[i] = clustering::assignWindow(scores[i], int(centroids.size()));
        }
    }
    for (size_t i = 0; i < W; ++i)
        for (int l = 0; l < L; ++l)
            if (active(i, l, false) == 0)
                hard[i][size_t(l)] = -2;
    return hard;
}

}  // namespace orv
