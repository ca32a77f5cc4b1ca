/*
 * Recognises speech while it arrives. VqStreamRecognizer holds the settings, token table and
 * sessions; a VqStream borrows them and keeps the state of one audio stream. accept appends
 * samples, makeFrames turns them into feature frames, and encodeChunks feeds overlapping or
 * adjacent chunks to the encoder and runs the greedy search on each. Encoder caches, decoder
 * states and the hot-word state carry over between chunks, so a word may cross a chunk border.
 * finish flushes the rest and closes the stream to further calls.
 */
#include "worker/vq/vq_stream_recognizer.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace orv {

namespace {

// Zeros placed ahead of the first real sample of a stream. They count as samples in makeFrames.
constexpr int kLeadingZeros = 257;
constexpr int kMaxSize = 1 << 16;

}  // namespace

// Where the settings go: s0 and s1 are the first and later chunk sizes in frames, s2 and s3 the
// matching advances, s4 the left context. s5 is handed to the encoder from the second chunk on,
// and s6 to s9 shape its caches. s10 is the number of feature rows, s11 the hop in samples, s12
// one less than the samples a frame needs, and s13 the feature frames per encoder frame.
VqStreamSettings VqStreamSettings::parse(const QString& json)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json.toUtf8(), &error);
    if (!doc.isObject())
        throw ArgumentError(QStringLiteral("streaming settings are not a JSON object"));
    const QJsonObject o = doc.object();
    VqStreamSettings st;
    for (int i = 0; i < 14; ++i) {
        const QString key = QStringLiteral("s") + QString::number(i);
        const QJsonValue v = o.value(key);
        // A missing or non-numeric value becomes NaN, which differs from its own floor and so
        // fails the integer test too.
        const double d = v.toDouble(NAN);
        if (!v.isDouble() || d != std::floor(d))
            throw ArgumentError(QStringLiteral("streaming setting ") + key + QStringLiteral(" missing or not an integer"));
        if (d < 0 || d > kMaxSize)
            throw RangeError(QStringLiteral("streaming setting ") + key + QStringLiteral(" out of range"));
        st.s[size_t(i)] = int(d);
    }
    // A pack is outside input: everything used as a size, divisor or step must be positive.
    for (int i : {0, 1, 2, 3, 6, 7, 8, 9, 10, 11, 12, 13})
        if (st[i] <= 0)
            throw RangeError(QStringLiteral("streaming setting s") + QString::number(i) + QStringLiteral(" must be positive"));
    // Bounds the left context, and with it the width of the feature buffer, relative to the chunk
    // size. The product stays within int since s1 is at most 65536.
    if (st[4] > st[1] * 64)
        throw RangeError(QStringLiteral("streaming setting s4 out of range"));
    return st;
}

std::unique_ptr<VqStreamRecognizer> VqStreamRecognizer::open(const VqStreamModelFiles& files, int threads)
{
    std::unique_ptr<VqStreamRecognizer> r(new VqStreamRecognizer);
    r->settings = VqStreamSettings::parse(readEngineText(files.settings));
    r->tokens = VqTokenTable::load(files.tokens);
    if (r->tokens.size() < 2)
        throw RangeError(QStringLiteral("token table of ") + QString::number(r->tokens.size()) + QStringLiteral(" tokens"));
    r->preprocessor = OrtSession::open(files.preprocessor, {1, {}, false});
    r->encoder = OrtSession::open(files.encoder, {threads, {}, false});
    r->decoder = OrtSession::open(files.decoder, {1, {}, false});
    r->joiner = OrtSession::open(files.joiner, {1, {}, false});
    // encodeChunks addresses inputs 0 to 5 and outputs 0 to 4 by index, so extra outputs are
    // tolerated but extra inputs are not.
    if (r->encoder->inputNames().size() != 6 || r->encoder->outputNames().size() < 5)
        throw OrtException(QStringLiteral("예상과 다른 streaming encoder 입출력"));
    if (r->decoder->inputNames().size() != 4 || r->joiner->inputNames().size() != 2)
        throw OrtException(QStringLiteral("예상과 다른 decoder/joiner 입력"));
    // The empty fallback means the defaults of VqDecoderShape, 2 layers and width 640, for
    // dimensions that no model declares.
    r->decoderShape = vqDecoderShape(*r->decoder, *r->joiner, {});
    // The joiner must score every token including the blank; it is probed at
    // the widths the models declare (a joiner whose frame width both models
    // leave open meets its first real frames unprobed).
    if (const int channels = vqJoinerChannels(*r->joiner, r->encoder.get()); channels > 0) {
        const std::vector<float> scores = runJoiner(*r->joiner, std::vector<float>(size_t(channels), 0.0f), channels, 1,
                                                    std::vector<float>(size_t(r->decoderShape.dim), 0.0f));
        if (int(scores.size()) < r->tokens.size())
            throw RangeError(QStringLiteral("blank id ") + QString::number(r->tokens.blankId())
                             + QStringLiteral(" lies past the joiner's ") + QString::number(scores.size()) + QStringLiteral(" scores"));
    }
    return r;
}

void VqStreamRecognizer::close()
{
    for (auto* s : {&preprocessor, &encoder, &decoder, &joiner})
        if (*s)
            (*s)->close();
}

// Keeps a reference to the recogniser, which must therefore outlive the stream; the hot-word graph
// is shared. The caches start as zeros in the shapes the settings give, and the decoder is primed
// with the blank so that the first chunk can be joined at once.
VqStream::VqStream(VqStreamRecognizer& recognizer, std::shared_ptr<const HotwordGraph> hotwords)
    : r_(recognizer), hotwords_(std::move(hotwords)), samples_(kLeadingZeros, 0.0f),
      decoder_(*recognizer.decoder, recognizer.decoderShape.stateLayers, recognizer.decoderShape.dim)
{
    const auto& st = r_.settings;
    channelCache_ = OrtTensor::f32(std::vector<float>(size_t(st[7]) * st[6] * st[8], 0.0f), {1, st[7], st[6], st[8]});
    timeCache_ = OrtTensor::f32(std::vector<float>(size_t(st[7]) * st[8] * st[9], 0.0f), {1, st[7], st[8], st[9]});
    decoder_.reset(r_.tokens.blankId());
}

std::optional<QString> VqStream::accept(const std::vector<float>& samples)
{
    if (finished_)
        throw StateError(QStringLiteral("stream finished"));
    QElapsedTimer watch;
    watch.start();
    samples_.insert(samples_.end(), samples.begin(), samples.end());
    makeFrames();
    // The text is returned only when this call added tokens, and then it is the whole text so far,
    // not just the new part.
    const size_t before = tokenIds_.size();
    encodeChunks(false);
    elapsedNs_ += watch.nsecsElapsed();
    if (tokenIds_.size() > before)
        return r_.tokens.decode(tokenIds_);
    return std::nullopt;
}

void VqStream::makeFrames()
{
    const auto& st = r_.settings;
    const int64_t total = droppedSamples_ + int64_t(samples_.size());
    // Counts the frames that fit into all samples seen so far, held or dropped. With s11=160 and
    // s12=512 a frame needs 513 samples, so 1000 samples give (1000 - 513) / 160 + 1 = 4 frames.
    const int64_t available = total < st[12] + 1 ? 0 : (total - (st[12] + 1)) / st[11] + 1;
    if (available <= framesMade_)
        return;
    // Stream positions become buffer positions by subtracting what was dropped. In the same
    // example the first call takes samples 0 to 992, just enough for the four frames.
    const int64_t from = framesMade_ * st[11] - droppedSamples_;
    const int64_t to = (available - 1) * st[11] + st[12] + 1 - droppedSamples_;
    if (from < 0 || to > int64_t(samples_.size()))
        throw RangeError(QStringLiteral("feature window outside the held samples"));
    std::vector<float> window(samples_.begin() + long(from), samples_.begin() + long(to));
    const int64_t length = int64_t(window.size());
    OrtOutputs out = r_.preprocessor->run({{r_.preprocessor->inputNames().value(0), OrtTensor::f32(std::move(window), {1, length})}});
    const OrtOutput& f = out.at(0).second;
    if (f.shape.size() != 3 || f.shape[1] != st[10])
        throw RangeError(QStringLiteral("preprocessor output is not [1, s10, T]"));
    const int64_t t = f.shape[2];
    const auto& data = f.floats();
    // Surplus frames from the preprocessor are ignored; only those not made before are taken.
    const int64_t take = std::min<int64_t>(t, available - framesMade_);
    for (int64_t j = 0; j < take; ++j) {
        std::vector<float> frame(static_cast<size_t>(st[10]));
        // The output is stored row by row, so the values of one frame lie t apart. They are
        // gathered into one vector per frame, which lets old frames be dropped singly.
        for (int c = 0; c < st[10]; ++c)
            frame[size_t(c)] = data[size_t(c * t + j)];
        frames_.push_back(std::move(frame));
    }
    framesMade_ = available;
    // The next frame starts at available * s11, so everything before that can go: 640 of the 1000
    // samples in the example. The tail stays because later frames overlap it.
    const int64_t drop = std::min<int64_t>(available * st[11] - droppedSamples_, int64_t(samples_.size()));
    if (drop > 0) {
        samples_.erase(samples_.begin(), samples_.begin() + long(drop));
        droppedSamples_ += drop;
    }
}

void VqStream::encodeChunks(bool final)
{
    const auto& st = r_.settings;
    const int blank = r_.tokens.blankId();
    while (true) {
        const bool first = chunksDone_ == 0;
        const int size = first ? st[0] : st[1];
        const int64_t held = droppedFrames_ + int64_t(frames_.size());
        // A short chunk waits for more frames. On the final pass it is run anyway, with zeros in
        // the missing columns, until no frame is left at or after chunkStart_.
        if (held < chunkStart_ + size) {
            if (!final || chunkStart_ >= held)
                return;
        }
        const int left = first ? 0 : st[4];
        const int width = size + left;
        std::vector<float> features(size_t(st[10]) * width, 0.0f);
        // The length told to the encoder includes the left context but not the zero padding at the
        // end.
        const int64_t valid = left + std::min<int64_t>(size, held - chunkStart_);
        for (int64_t j = 0; j < valid; ++j) {
            const int64_t abs = chunkStart_ + j - left;
            // The context can reach back before the start of the stream; those columns stay zero.
            // With s4=9 and chunkStart_=5 the first four columns are affected.
            if (abs < 0)
                continue;
            const int64_t at = abs - droppedFrames_;
            if (at < 0 || at >= int64_t(frames_.size()))
                throw RangeError(QStringLiteral("chunk frame outside the held frames"));
            for (int c = 0; c < st[10]; ++c)
                features[size_t(c) * width + size_t(j)] = frames_[size_t(at)][size_t(c)];
        }
        const QStringList& in = r_.encoder->inputNames();
        OrtInputs inputs{
            {in[0], OrtTensor::f32(std::move(features), {1, st[10], width})},
            {in[1], OrtTensor::i64({valid}, {1})},
            {in[2], channelCache_},
            {in[3], timeCache_},
            {in[4], OrtTensor::i64({cacheLength_}, {1})},
            {in[5], OrtTensor::i64({first ? 0 : int64_t(st[5])}, {})},
        };
        OrtOutputs out = r_.encoder->run(inputs);
        // The caches go back in as the encoder gave them.
        const OrtOutput& enc = out.at(0).second;
        channelCache_ = OrtTensor{out.at(2).second.data, out.at(2).second.shape, out.at(2).second.type};
        timeCache_ = OrtTensor{out.at(3).second.data, out.at(3).second.shape, out.at(3).second.type};
        cacheLength_ = out.at(4).second.firstInteger();
        if (enc.shape.size() != 3)
            throw RangeError(QStringLiteral("encoder output is not [1, C, T]"));
        const int channels = int(enc.shape[1]);
        const int stride = int(enc.shape[2]);
        // Clamped so that the reported length cannot take the search past the encoder's buffer.
        const int frames = int(std::clamp<int64_t>(out.at(1).second.firstInteger(), 0, stride));
        const HotwordGraph* graph = hotwords_.get();
        GreedySearch search;
        search.frames = frames;
        search.encoder = enc.floats().data();
        search.channels = channels;
        search.stride = stride;
        search.blank = blank;
        search.joiner = [&](std::vector<float> batch, int m) { return runJoiner(*r_.joiner, std::move(batch), channels, m, decoder_.output()); };
        search.choose = [&](const float* row, int w) { return pickToken(row, w, blank, graph ? &graph->bias(hotwordState_) : nullptr); };
        search.emit = [&](int token, int frame) {
            if (token < 0 || token >= r_.tokens.size())
                throw RangeError(QStringLiteral("token id ") + QString::number(token) + QStringLiteral(" outside the table"));
            if (graph)
                hotwordState_ = graph->advance(hotwordState_, token);
            tokenIds_.push_back(token);
            // The search counts frames within the chunk; adding the frames of earlier chunks gives
            // the position in the stream that timedWords needs.
            tokenFrames_.push_back(int(decodedFrames_) + frame);
            decoder_.step(token);
        };
        transducerGreedySearch(search);
        // Has to follow the search, because emit uses the old value as this chunk's offset.
        decodedFrames_ += frames;
        // The advance may be smaller than the chunk size, and then frames are encoded again in the
        // next chunk. It is positive by the check in parse, so the loop moves on.
        chunkStart_ += first ? st[2] : st[3];
        ++chunksDone_;
        // Keeps the s4 frames before the next chunk as its left context: with chunkStart_ at 121
        // and s4=9, frames below 112 are dropped.
        if (droppedFrames_ < chunkStart_ - st[4]) {
            const int64_t drop = std::min<int64_t>(chunkStart_ - st[4] - droppedFrames_, int64_t(frames_.size()));
            frames_.erase(frames_.begin(), frames_.begin() + long(drop));
            droppedFrames_ += drop;
        }
    }
}

EngineTranscript VqStream::finish()
{
    if (finished_)
        throw StateError(QStringLiteral("stream finished"));
    // One second of silence at 16 kHz pushes the last speech through the framing and the chunks.
    // finished_ is set later because accept refuses a finished stream.
    accept(std::vector<float>(16000, 0.0f));
    // accept has already added its own time, so this watch covers just the final pass.
    QElapsedTimer watch;
    watch.start();
    encodeChunks(true);
    elapsedNs_ += watch.nsecsElapsed();
    finished_ = true;
    const auto& st = r_.settings;
    EngineTranscript t;
    t.text = r_.tokens.decode(tokenIds_);
    // Seconds per encoder frame: s13=8 and s11=160 would give 8 * 160 / 16000 = 0.08.
    t.words = r_.tokens.timedWords(tokenIds_, tokenFrames_, double(st[13]) * st[11] / 16000.0);
    t.elapsedMs = elapsedNs_ / 1000000;
    return t;
}

}  // namespace orv
