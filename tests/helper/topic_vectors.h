#pragma once

// Vectors shaped like text embeddings, for retrieval tests and the
// benchmark: each document has a topic in a low-dimensional subspace, its
// chunks (and the questions about it) scatter around that topic, with noise
// in every dimension on top. Seeded: the same seed gives the same vectors.

#include "helper/embedder.h"

#include <cmath>
#include <random>
#include <vector>

namespace skh::test {

class TopicVectors {
public:
    TopicVectors(int dimension, int rank, unsigned seed)
        : dim_(dimension)
        , rank_(rank)
        , rng_(seed)
        , basis_(static_cast<size_t>(dimension) * static_cast<size_t>(rank))
    {
        std::normal_distribution<float> n(0.0f, 1.0f / std::sqrt(float(rank)));
        for (auto& x : basis_)
            x = n(rng_);
    }

    std::vector<float> topic()
    {
        std::normal_distribution<float> n;
        std::vector<float> z(static_cast<size_t>(rank_));
        for (auto& x : z)
            x = n(rng_);
        return z;
    }

    // A unit vector about the topic; a larger spread wanders further off it.
    std::vector<float> near(const std::vector<float>& topic, float spread = 0.5f)
    {
        std::normal_distribution<float> n;
        std::vector<float> z(static_cast<size_t>(rank_));
        for (size_t j = 0; j < z.size(); ++j)
            z[j] = topic[j] + spread * n(rng_);
        std::vector<float> v(static_cast<size_t>(dim_));
        for (size_t i = 0; i < v.size(); ++i) {
            const float* row = basis_.data() + i * z.size();
            float sum = 0.3f * n(rng_);
            for (size_t j = 0; j < z.size(); ++j)
                sum += row[j] * z[j];
            v[i] = sum;
        }
        normalize(v);
        return v;
    }

    // A unit vector with no structure at all.
    std::vector<float> noise()
    {
        std::normal_distribution<float> n;
        std::vector<float> v(static_cast<size_t>(dim_));
        for (auto& x : v)
            x = n(rng_);
        normalize(v);
        return v;
    }

private:
    int dim_;
    int rank_;
    std::mt19937 rng_;
    std::vector<float> basis_;
};

}  // namespace skh::test
