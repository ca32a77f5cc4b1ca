#pragma once

// Which local speakers of the diariser's windows are the same person:
// agglomerative clustering, then variational Bayes over a PLDA projection,
// one centroid per speaker kept, and a best one-to-one assignment per window.

#include <cstdint>
#include <optional>
#include <vector>

namespace orv {

struct SpeakerClusterConfig {
    double threshold = 0.6;                  // c2: agglomerative merge height
    double fa = 0.07;                        // c3
    double fb = 0.8;                         // c4
    std::vector<double> mean1;               // c8 (D)
    std::vector<double> mean2;               // c9 (columns of c10)
    std::vector<std::vector<double>> lda;    // c10: D rows
    std::vector<double> mean3;               // c11
    std::vector<std::vector<double>> plda;   // c12: one row per feature
    std::vector<double> phi;                 // c13: one per feature
    double leastSoloShare = 0.2;             // c17
    int maxIterations = 20;                  // c18
    double initSmoothing = 7.0;              // c19
};

// activations[i]: framesPerWindow x L bytes, row-major; embeddings[i][l]: D floats or none.
// Result per window and local speaker: a speaker index from 0, or -2.
std::vector<std::vector<int>> clusterSpeakers(const std::vector<std::vector<uint8_t>>& activations, int framesPerWindow,
                                              int localSpeakers,
                                              const std::vector<std::vector<std::optional<std::vector<float>>>>& embeddings,
                                              const SpeakerClusterConfig& config);

namespace clustering {
// Indices of the full training set kept when thinning to at most 6000.
std::vector<size_t> thinnedIndices(size_t count);
// Agglomerative labels of unit-scaled embeddings (centroid linkage).
std::vector<int> agglomerativeLabels(const std::vector<std::vector<double>>& embeddings, double threshold);
// Exhaustive best assignment of local speakers to distinct centroids.
std::vector<int> assignWindow(const std::vector<std::vector<double>>& scores, int centroids);
}  // namespace clustering

}  // namespace orv
