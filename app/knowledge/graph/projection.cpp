/*
 * Reduces document vectors to three coordinates. fitPca centres the vectors on their mean, then
 * finds three axes by repeatedly pushing a basis through the centred data and making it
 * orthonormal again. projectVector subtracts that same mean and reads one coordinate per axis, so
 * a model and the positions made from it belong together. A previous model handed to fitPca is
 * both the starting basis and the reference for axis order and sign. The encode and decode
 * functions turn a model into one flat run of floats and back.
 */
#include "app/knowledge/graph/projection.h"

#include <QtEndian>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

namespace orv {

// Gram-Schmidt that returns as many vectors as it was given. An input that depends on earlier ones
// is replaced by a random direction, or by zeros when three attempts fail, as for a third vector
// in two dimensions.
std::vector<std::vector<double>> orthonormalize(const std::vector<std::vector<double>>& vectors, SeededRandom& rng)
{
    std::vector<std::vector<double>> out;
    for (const auto& input : vectors) {
        bool appended = false;
        for (int attempt = 0; attempt < 3 && !appended; ++attempt) {
            std::vector<double> c = input;
            if (attempt > 0)
                for (double& x : c)
                    x = rng.nextDouble() - 0.5;
            for (const auto& o : out) {
                double s = 0;
                for (size_t i = 0; i < c.size(); ++i)
                    s += c[i] * o[i];
                for (size_t i = 0; i < c.size(); ++i)
                    c[i] -= s * o[i];
            }
            double norm = 0;
            for (double x : c)
                norm += x * x;
            norm = std::sqrt(norm);
            // The limit is absolute, so a very short input counts as dependent too. Dividing by
            // such a remainder would only amplify rounding noise.
            if (norm > 1e-9) {
                for (double& x : c)
                    x /= norm;
                out.push_back(std::move(c));
                appended = true;
            }
        }
        if (!appended)
            out.push_back(std::vector<double>(input.size(), 0.0));
    }
    return out;
}

namespace {

FloatVector toFloats(const std::vector<double>& v)
{
    FloatVector f(v.size());
    for (size_t i = 0; i < v.size(); ++i)
        f[i] = float(v[i]);
    return f;
}

}  // namespace

// The first vector sets the dimension. In a shorter vector the missing entries add nothing to the
// mean and stay zero after centring; extra entries are ignored.
PcaModel fitPca(const std::vector<FloatVector>& vectors, const std::optional<PcaModel>& previous)
{
    const size_t n = vectors.size();
    const size_t d = vectors.empty() ? 0 : vectors.front().size();
    std::vector<double> sums(d, 0.0);
    for (const auto& v : vectors)
        for (size_t i = 0; i < d && i < v.size(); ++i)
            sums[i] += v[i];
    FloatVector mean(d);
    for (size_t i = 0; i < d; ++i)
        mean[i] = float(sums[i] / double(std::max<size_t>(n, 1)));
    std::vector<FloatVector> centred;
    centred.reserve(n);
    for (const auto& v : vectors) {
        FloatVector b(d, 0.f);
        for (size_t i = 0; i < d && i < v.size(); ++i)
            b[i] = v[i] - mean[i];
        centred.push_back(std::move(b));
    }

    // A fixed seed makes a fit without a previous model repeatable for the same input.
    SeededRandom rng(7);
    const bool warm = previous && previous->mean.size() == d && previous->components.size() == 3;
    std::vector<std::vector<double>> start;
    if (warm) {
        for (const auto& c : previous->components)
            start.emplace_back(c.begin(), c.end());
    } else {
        for (int j = 0; j < 3; ++j) {
            std::vector<double> v(d);
            for (double& x : v)
                x = rng.nextDouble() - 0.5;
            start.push_back(std::move(v));
        }
    }
    std::vector<std::vector<double>> basis = orthonormalize(start, rng);

    // Each round computes the sum of (b · axis) * b over the centred vectors. That equals
    // multiplying by the unscaled covariance matrix without ever building its d * d entries.
    for (int iteration = 0; iteration < 300; ++iteration) {
        std::vector<std::vector<double>> u(3, std::vector<double>(d, 0.0));
        std::vector<double> norms(3, 0.0);
        double largest = 0;
        for (int j = 0; j < 3; ++j) {
            const FloatVector bj = toFloats(basis[j]);
            for (const auto& b : centred) {
                const double p = dotProduct(b, bj);
                if (p == 0)
                    continue;
                for (size_t i = 0; i < d; ++i)
                    u[j][i] += p * double(b[i]);
            }
            double s = 0;
            for (double x : u[j])
                s += x * x;
            norms[j] = std::sqrt(s);
            largest = std::max(largest, norms[j]);
        }
        // Without spread, as with one vector or identical ones, there is no direction to find. The
        // starting basis is kept and the variances come out as about zero.
        if (largest <= 1e-12)
            break;
        std::vector<std::vector<double>> f = orthonormalize(u, rng);
        double change = 0;
        for (int j = 0; j < 3; ++j) {
            // An axis that carries practically no variance has an arbitrary direction, which may
            // be drawn anew each round. Counting it would keep the loop from settling.
            if (!(norms[j] > largest * 1e-9))
                continue;
            double dot = 0;
            for (size_t i = 0; i < d; ++i)
                dot += f[j][i] * basis[j][i];
            // Both vectors have unit length, so this is 0 when they lie on one line. A mere sign
            // flip does not count as change.
            change = std::max(change, 1.0 - std::abs(dot));
        }
        basis = std::move(f);
        if (change < 1e-6)
            break;
    }

    std::vector<FloatVector> comps;
    std::vector<double> variances;
    for (int j = 0; j < 3; ++j) {
        comps.push_back(toFloats(basis[j]));
        double s = 0;
        for (const auto& b : centred) {
            const double p = dotProduct(b, comps.back());
            s += p * p;
        }
        variances.push_back(n ? s / double(n) : 0.0);
    }
    std::vector<int> order = {0, 1, 2};
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return variances[a] > variances[b]; });

    PcaModel model;
    model.mean = std::move(mean);
    model.fittedCount = int(n);
    for (int j : order) {
        model.components.push_back(comps[j]);
        model.variances.push_back(variances[j]);
    }

    // Axes may swap rank or flip sign between fits, so each new axis is paired with the old one it
    // resembles. If the old order was x, y, z and the new one is y, x, z, the identity scores 1
    // and {1, 0, 2} scores 3 and wins. The variances move along and need not be descending
    // afterwards.
    if (warm) {
        static const int perms[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
        double bestSum = -1;
        int best = 0;
        for (int p = 0; p < 6; ++p) {
            double sum = 0;
            for (int l = 0; l < 3; ++l)
                sum += std::abs(dotProduct(model.components[perms[p][l]], previous->components[l]));
            if (sum > bestSum + 1e-9) {
                bestSum = sum;
                best = p;
            }
        }
        std::vector<FloatVector> c2;
        std::vector<double> v2;
        for (int l = 0; l < 3; ++l) {
            c2.push_back(model.components[perms[best][l]]);
            v2.push_back(model.variances[perms[best][l]]);
            if (dotProduct(c2.back(), previous->components[l]) < 0)
                for (float& x : c2.back())
                    x = -x;
        }
        model.components = std::move(c2);
        model.variances = std::move(v2);
    } else {
        // An axis is equally valid in both directions, so the entry of largest magnitude is made
        // positive: (0.1, -0.9, 0.4) becomes (-0.1, 0.9, -0.4).
        for (auto& c : model.components) {
            size_t at = 0;
            for (size_t i = 1; i < c.size(); ++i)
                if (std::abs(c[i]) > std::abs(c[at]))
                    at = i;
            if (!c.empty() && c[at] < 0)
                for (float& x : c)
                    x = -x;
        }
    }
    return model;
}

// Entries beyond the model's mean are used uncentred, and a coordinate without an axis stays 0.
Position projectVector(const PcaModel& model, std::span<const float> v)
{
    FloatVector c(v.size(), 0.f);
    for (size_t i = 0; i < v.size(); ++i)
        c[i] = v[i] - (i < model.mean.size() ? model.mean[i] : 0.f);
    Position p{0, 0, 0};
    for (size_t j = 0; j < 3 && j < model.components.size(); ++j)
        p[j] = dotProduct(c, model.components[j]);
    return p;
}

// The order is count, d, k, k variances, the mean, then k axes of d floats. With d = 4 and k = 3
// that makes 3 + 3 + 4 + 12 = 22 floats, or 88 bytes. decodePcaModel reads the same order, so both
// must change together.
QByteArray encodePcaModel(const PcaModel& model)
{
    std::vector<float> f;
    const size_t d = model.mean.size();
    const size_t k = model.components.size();
    f.push_back(float(model.fittedCount));
    f.push_back(float(d));
    f.push_back(float(k));
    for (double v : model.variances)
        f.push_back(float(v));
    f.insert(f.end(), model.mean.begin(), model.mean.end());
    for (const auto& c : model.components)
        f.insert(f.end(), c.begin(), c.end());
    return encodeVectorBlob(f);
}

std::optional<PcaModel> decodePcaModel(const QByteArray& bytes)
{
    if (bytes.size() < 12 || bytes.size() % 4 != 0)
        return std::nullopt;
    const FloatVector f = decodeVectorBlob(bytes);
    // Converting a NaN or an infinity to an integer is undefined, so the header is checked before
    // the casts.
    for (int i = 0; i < 3; ++i)
        if (!std::isfinite(f[i]))
            return std::nullopt;
    const qint64 count = qint64(f[0]);
    const qint64 d = qint64(f[1]);
    const qint64 k = qint64(f[2]);
    // The header must account for the exact number of floats, because the reads below advance by d
    // and k without checking again.
    if (d <= 0 || k <= 0 || qint64(f.size()) != d * k + k + d + 3)
        return std::nullopt;
    PcaModel m;
    m.fittedCount = int(count);
    size_t at = 3;
    for (qint64 j = 0; j < k; ++j)
        m.variances.push_back(double(f[at++]));
    m.mean.assign(f.begin() + qsizetype(at), f.begin() + qsizetype(at + size_t(d)));
    at += size_t(d);
    for (qint64 j = 0; j < k; ++j) {
        m.components.emplace_back(f.begin() + qsizetype(at), f.begin() + qsizetype(at + size_t(d)));
        at += size_t(d);
    }
    return m;
}

}  // namespace orv
