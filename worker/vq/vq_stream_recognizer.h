#pragma once

// Worker side of "vq_stream_worker": samples in small pieces, feature frames
// from the preprocessor, fixed chunks through a cache-carrying encoder, and
// the offline recogniser's greedy search on each chunk.

#include "app/speech/engine/engine_pack.h"
#include "worker/vq/hotword_graph.h"
#include "worker/vq/ort_binding.h"
#include "worker/vq/vq_decoding.h"
#include "worker/vq/vq_offline_recognizer.h"

#include <QElapsedTimer>
#include <array>
#include <deque>
#include <memory>
#include <optional>

namespace orv {

struct VqStreamSettings {
    std::array<int, 14> s{};
    int operator[](int i) const { return s[size_t(i)]; }
    // Every key present and an integer; sizes, divisors and windows in range.
    static VqStreamSettings parse(const QString& json);
};

class VqStreamRecognizer;

class VqStream {
public:
    VqStream(VqStreamRecognizer& recognizer, std::shared_ptr<const HotwordGraph> hotwords);
    std::optional<QString> accept(const std::vector<float>& samples);
    EngineTranscript finish();
    void cancel() { finished_ = true; }

private:
    void makeFrames();
    void encodeChunks(bool final);

    VqStreamRecognizer& r_;
    std::shared_ptr<const HotwordGraph> hotwords_;
    int hotwordState_ = 0;
    std::vector<float> samples_;
    int64_t droppedSamples_ = 0;
    std::deque<std::vector<float>> frames_;
    int64_t droppedFrames_ = 0;
    int64_t framesMade_ = 0;
    int64_t chunkStart_ = 0;
    int64_t chunksDone_ = 0;
    int64_t decodedFrames_ = 0;
    OrtTensor channelCache_, timeCache_;
    int64_t cacheLength_ = 0;
    VqDecoderRunner decoder_;
    std::vector<int> tokenIds_, tokenFrames_;
    bool finished_ = false;
    int64_t elapsedNs_ = 0;
};

class VqStreamRecognizer {
public:
    static std::unique_ptr<VqStreamRecognizer> open(const VqStreamModelFiles& files, int threads);
    void close();

    std::unique_ptr<OrtSession> preprocessor, encoder, decoder, joiner;
    VqTokenTable tokens;
    VqStreamSettings settings;
    VqDecoderShape decoderShape;  // as the decoder and joiner declare it
};

}  // namespace orv
