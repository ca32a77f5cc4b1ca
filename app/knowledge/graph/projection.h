#pragma once

#include "app/knowledge/graph/vector_math.h"

#include <QByteArray>
#include <array>
#include <optional>
#include <vector>

namespace orv {

// The three principal axes of a document set, kept between passes so that
// points stay where they were while the library changes a little.
struct PcaModel {
    FloatVector mean;
    std::vector<FloatVector> components;  // three when written by this app
    std::vector<double> variances;
    int fittedCount = 0;
    bool operator==(const PcaModel&) const = default;
};

using Position = std::array<double, 3>;

PcaModel fitPca(const std::vector<FloatVector>& vectors, const std::optional<PcaModel>& previous);
Position projectVector(const PcaModel& model, std::span<const float> v);
std::vector<std::vector<double>> orthonormalize(const std::vector<std::vector<double>>& vectors, SeededRandom& rng);

QByteArray encodePcaModel(const PcaModel& model);
std::optional<PcaModel> decodePcaModel(const QByteArray& bytes);

}  // namespace orv
