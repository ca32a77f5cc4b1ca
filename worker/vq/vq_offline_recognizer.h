#pragma once

// Worker side of "vq_asr_worker": encoder, decoder and joiner sessions over
// one utterance, greedy transducer search, optional hot-word bias.

#include "app/speech/engine/engine_pack.h"
#include "worker/vq/hotword_graph.h"
#include "worker/vq/ort_binding.h"
#include "worker/vq/vq_decoding.h"

#include <memory>
#include <vector>

namespace orv {

// Runs the decoder with the previous token and two states, keeping its output.
class VqDecoderRunner {
public:
    VqDecoderRunner(OrtSession& decoder, int stateLayers, int dim);
    void reset(int blank);
    void step(int token);
    const std::vector<float>& output() const { return output_; }

private:
    OrtSession& decoder_;
    int layers_;
    int dim_;
    std::vector<float> s1_, s2_, output_;
};

// The decoder's state layers and width as the decoder's state input [L, 1, D]
// and the joiner's decoder input [1, D, 1] declare them; a dimension the
// models leave open takes the fallback. RangeError when they disagree or lie
// outside sane limits.
struct VqDecoderShape {
    int stateLayers = 2;
    int dim = 640;
};
VqDecoderShape vqDecoderShape(const OrtSession& decoder, const OrtSession& joiner, VqDecoderShape fallback);

// The joiner's frame width C of [1, C, m], else the encoder's declared output
// width; -1 when neither model declares it.
int vqJoinerChannels(const OrtSession& joiner, const OrtSession* encoder);

// Joiner over [1, C, m] frames and a decoder output [1, D, 1].
std::vector<float> runJoiner(OrtSession& joiner, std::vector<float> frames, int channels, int m,
                             const std::vector<float>& decoderOut);

class VqOfflineRecognizer {
public:
    // Opens and checks the models: every size and index the decoding relies
    // on is validated here with one short warm-up run, so a bad pack fails the start.
    static std::unique_ptr<VqOfflineRecognizer> open(const VqOfflineModelFiles& files, int threads);

    EngineTranscript transcribe(const std::vector<float>& samples);
    void setHotwords(std::shared_ptr<const HotwordGraph> graph) { hotwords_ = std::move(graph); }
    void close();

    double frameSeconds() const { return frameSeconds_; }
    int stateLayers() const { return stateLayers_; }
    int decoderDim() const { return decoderDim_; }
    const VqTokenTable& tokens() const { return tokens_; }

private:
    VqOfflineRecognizer() = default;
    void validate();

    std::unique_ptr<OrtSession> encoder_, decoder_, joiner_;
    VqTokenTable tokens_;
    double frameSeconds_ = 0.08;
    int stateLayers_ = 2;
    int decoderDim_ = 640;
    std::shared_ptr<const HotwordGraph> hotwords_;
};

}  // namespace orv
