#pragma once

// Who spoke when in one track: a segmentation model scores overlapping
// windows frame by frame for a few local speakers, an embedding model turns
// each (window, local speaker) into a vector, the vectors are clustered and
// the clustered activations become turns on a common frame grid. Runs inside
// "vq_diar_worker".

#include "app/speech/engine/engine_pack.h"
#include "worker/vq/ort_binding.h"
#include "worker/vq/speaker_clustering.h"
#include "app/speech/engine/speaker_turn.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace orv {

struct DiarizerConfig {
    SpeakerClusterConfig clustering;          // c2..c4, c8..c13, c17..c19
    double minGap = 0;                        // c6
    std::vector<std::vector<uint8_t>> classes; // c14: one row per class, one 0/1 per local speaker
    double stepRatio = 0.1;                   // c15
    bool exclusiveEmbeddings = true;          // c16

    int localSpeakers() const { return classes.empty() ? 0 : int(classes[0].size()); }
    // Strict: a missing required key, a wrong type or inconsistent sizes raise ArgumentError or RangeError.
    static DiarizerConfig parse(const QString& json);
};

// The sizes of the segmentation model (metadata "k4" to "k7").
struct DiarizerGeometry {
    int windowSamples = 160000;
    int framesPerWindow = 589;
    double frameDuration = 0.0619375;
    double frameStep = 0.016875;
};

namespace diarization {

double roundHalfEven(double x);
int windowStep(int windowSamples, double stepRatio);
int64_t windowCount(int64_t samples, int windowSamples, int step);
int64_t globalFrameCount(int64_t windows, const DiarizerGeometry& g, int step);
int64_t windowStartFrame(int64_t window, const DiarizerGeometry& g, int step);
double frameTime(int64_t frame, const DiarizerGeometry& g);

// activations[i]: framesPerWindow x L bytes, row-major.
std::vector<uint8_t> frameCounts(const std::vector<std::vector<uint8_t>>& activations, int localSpeakers,
                                 const DiarizerGeometry& g, int step);
std::vector<SpeakerTurn> speechRegions(const std::vector<uint8_t>& counts, const DiarizerGeometry& g, double minGap);
// Turns from the hard clusters; speakers renumbered by first turn.
std::vector<SpeakerTurn> reconstruct(const std::vector<std::vector<uint8_t>>& activations, int localSpeakers,
                                     const std::vector<std::vector<int>>& hard, const std::vector<uint8_t>& counts,
                                     const DiarizerGeometry& g, int step, double minGap);

}  // namespace diarization

// "[1.50-3.25 S1]"
QString speakerTurnText(const SpeakerTurn& turn);

class Diarizer {
public:
    using Progress = std::function<void(double)>;
    using Speech = std::function<void(const std::vector<SpeakerTurn>&)>;

    // Reads the settings first, then opens both models and checks every size
    // against the settings; a failure releases what was opened.
    static std::unique_ptr<Diarizer> open(const VqDiarModelFiles& files, int threads, bool coreML);
    ~Diarizer();

    std::vector<SpeakerTurn> run(const std::vector<float>& samples, const Progress& progress, const Speech& speech);
    void close();

    const DiarizerConfig& config() const { return config_; }
    const DiarizerGeometry& geometry() const { return geometry_; }

private:
    Diarizer() = default;
    std::vector<float> windowBatch(const std::vector<float>& samples, int64_t first, int64_t count, int step) const;

    std::unique_ptr<OrtSession> segmentation_;
    std::unique_ptr<OrtSession> embedding_;
    DiarizerConfig config_;
    DiarizerGeometry geometry_;
    int embeddingDim_ = 0;
};

}  // namespace orv
