#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QVector>
#include <cstddef>
#include <functional>
#include <new>
#include <optional>
#include <span>
#include <vector>

namespace orv {

// Vectors of the graph live in 16-byte aligned buffers, so the four-lane
// dot product takes the same path wherever the vector was made (inline or in
// a worker), and the results agree to the bit.
template <typename T> struct AlignedAllocator {
    using value_type = T;
    static constexpr std::align_val_t kAlign{16};
    AlignedAllocator() = default;
    template <typename U> AlignedAllocator(const AlignedAllocator<U>&) {}
    T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), kAlign)); }
    void deallocate(T* p, std::size_t) { ::operator delete(p, kAlign); }
    template <typename U> bool operator==(const AlignedAllocator<U>&) const { return true; }
};

using FloatVector = std::vector<float, AlignedAllocator<float>>;

FloatVector toFloatVector(const QVector<float>& v);

// Sum of a[i] * b[i] over the shorter length: four single-precision lanes when
// the length is a multiple of 4 and both start on a 16-byte boundary, else
// one double-precision sum in index order.
double dotProduct(std::span<const float> a, std::span<const float> b);
FloatVector normalizeVector(std::span<const float> v);
std::optional<FloatVector> normalizedMean(const std::vector<std::span<const float>>& vectors);
std::optional<FloatVector> normalizedMean(const std::vector<FloatVector>& vectors);

// Orders records by descending closeness of their vector to the reference.
template <typename R>
std::function<bool(const R&, const R&)> compareByCloseness(FloatVector reference,
                                                           std::function<std::span<const float>(const R&)> vectorOf)
{
    return [reference = std::move(reference), vectorOf = std::move(vectorOf)](const R& a, const R& b) {
        return dotProduct(vectorOf(a), reference) > dotProduct(vectorOf(b), reference);
    };
}

bool isFiniteVector(std::span<const float> v);

// Little-endian 32-bit floats without a header, whatever the machine's order.
QByteArray encodeVectorBlob(std::span<const float> v);
FloatVector decodeVectorBlob(const QByteArray& blob);

// ---- clustering -------------------------------------------------------------

struct Clustering {
    std::vector<int> assignment;  // cluster index or -1
    int count = 0;
    bool operator==(const Clustering&) const = default;
};

// n x n single-precision similarities in row-major order.
struct SimilarityMatrix {
    int n = 0;
    std::vector<float> values;
    float at(int i, int j) const { return values[size_t(i) * size_t(n) + size_t(j)]; }
};

// A small seeded generator: uniform integers in a range and doubles in [0, 1).
class SeededRandom {
public:
    explicit SeededRandom(quint64 seed);
    int nextInt(int lowInclusive, int highExclusive);
    double nextDouble();

private:
    quint64 next();
    quint64 state_;
};

std::vector<FloatVector> prepareVectors(const std::vector<FloatVector>& valid);
SimilarityMatrix similarityMatrix(const std::vector<FloatVector>& prepared);
Clustering clusterDocuments(const std::vector<FloatVector>& prepared, const SimilarityMatrix& s);
std::vector<int> sphericalKMeans(const std::vector<FloatVector>& prepared, int k, quint64 seed);
double clusterCohesion(const std::vector<FloatVector>& prepared, const std::vector<int>& assignment, int k);
double silhouetteScore(const std::vector<int>& assignment, const SimilarityMatrix& s, int k);

// Previous label ids kept by the new clusters (none where a cluster starts a
// new label); previous labels in first-seen order. Pairs of the preferred
// labels (named by the user) are settled first, so such a label keeps its
// best cluster whenever that one reaches the overlap of 0.5.
using LabelMembers = std::vector<std::pair<QString, QSet<QString>>>;
std::vector<std::optional<QString>> matchLabels(const std::vector<QSet<QString>>& clusters,
                                                const LabelMembers& previous,
                                                const QSet<QString>& preferred = {});

}  // namespace orv
