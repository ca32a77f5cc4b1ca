/*
 * Transcribes one utterance at a time with an encoder, a decoder and a joiner session. open loads
 * the token table and the sessions, settles the decoder's sizes and runs validate before handing
 * the recogniser out. transcribe encodes all samples in one run, then lets the greedy search
 * alternate between runJoiner and a fresh VqDecoderRunner, whose output changes with each emitted
 * token. Hot words, when set, bias the token choice through a graph state that follows the emitted
 * tokens.
 */
#include "worker/vq/vq_offline_recognizer.h"

#include <QElapsedTimer>

namespace orv {

namespace {

// Limits far above any real model; they keep a pack from asking for absurd buffers.
constexpr int kMaxStateLayers = 64;
constexpr int kMaxDecoderDim = 1 << 16;
constexpr int kMaxFrameMs = 10000;

// A missing key and a value that does not parse as an integer both give the fallback, so callers
// still have to check the range of what comes back.
int metadataInt(const OrtSession& s, const char* key, int fallback)
{
    auto it = s.metadata().find(QString::fromLatin1(key));
    if (it == s.metadata().end())
        return fallback;
    bool ok = false;
    const int v = it->second.trimmed().toInt(&ok);
    return ok ? v : fallback;
}

QString namesText(const QStringList& names)
{
    return QLatin1Char('[') + names.join(QStringLiteral(", ")) + QLatin1Char(']');
}

}  // namespace

VqDecoderRunner::VqDecoderRunner(OrtSession& decoder, int stateLayers, int dim)
    : decoder_(decoder), layers_(stateLayers), dim_(dim)
{
}

// Leaves the runner ready for the joiner: feeding the blank over zero states fills output_, which
// would otherwise be empty or belong to the preceding utterance.
void VqDecoderRunner::reset(int blank)
{
    s1_.assign(size_t(layers_) * dim_, 0.0f);
    s2_ = s1_;
    step(blank);
}

void VqDecoderRunner::step(int token)
{
    // Inputs and outputs go by position, not by name: token, length, then the two states. Output 1
    // is not used.
    const QStringList& in = decoder_.inputNames();
    OrtInputs inputs{
        {in[0], OrtTensor::i32({int32_t(token)}, {1, 1})},
        {in[1], OrtTensor::i32({1}, {1})},
        {in[2], OrtTensor::f32(s1_, {layers_, 1, dim_})},
        {in[3], OrtTensor::f32(s2_, {layers_, 1, dim_})},
    };
    OrtOutputs out = decoder_.run(inputs);
    if (out.size() < 4)
        throw OrtException(QStringLiteral("decoder gives ") + QString::number(out.size()) + QStringLiteral(" outputs, 4 expected"));
    const auto& dec = out[0].second.floats();
    const auto& n1 = out[2].second.floats();
    const auto& n2 = out[3].second.floats();
    // All three sizes are checked before any member is replaced, so a throw leaves the last good
    // states and output in place. The states must keep their size because the next step passes
    // them back under the same shape.
    if (int(dec.size()) != dim_ || n1.size() != s1_.size() || n2.size() != s2_.size())
        throw RangeError(QStringLiteral("decoder output size ") + QString::number(dec.size()) + QStringLiteral(" does not match ")
                         + QString::number(dim_));
    output_ = dec;
    s1_ = n1;
    s2_ = n2;
}

VqDecoderShape vqDecoderShape(const OrtSession& decoder, const OrtSession& joiner, VqDecoderShape fallback)
{
    // Zero or negative dimensions count as undeclared and are skipped; the declared ones must
    // agree. For example 640, -1, 640 gives 640, while 640 and 512 throw. The fallback is used
    // when none is declared.
    auto pick = [](std::initializer_list<int64_t> declared, int fallbackValue, const char* what) {
        int64_t chosen = -1;
        for (int64_t d : declared) {
            if (d <= 0)
                continue;
            if (chosen > 0 && d != chosen)
                throw RangeError(QStringLiteral("decoder and joiner disagree on the ") + QLatin1String(what) + QStringLiteral(": ")
                                 + QString::number(chosen) + QStringLiteral(" and ") + QString::number(d));
            chosen = d;
        }
        return chosen > 0 ? chosen : int64_t(fallbackValue);
    };
    const int64_t layers = pick({decoder.inputDim(2, 0), decoder.inputDim(3, 0)}, fallback.stateLayers, "decoder state layers");
    const int64_t dim = pick({decoder.inputDim(2, 2), decoder.inputDim(3, 2), joiner.inputDim(1, 1)}, fallback.dim, "decoder width");
    // The limits are applied to the 64-bit values, ahead of the narrowing to int and of the state
    // buffers sized from them. They also cover a fallback taken from the metadata.
    if (layers <= 0 || layers > kMaxStateLayers)
        throw RangeError(QStringLiteral("decoder state layers ") + QString::number(layers));
    if (dim <= 0 || dim > kMaxDecoderDim)
        throw RangeError(QStringLiteral("decoder width ") + QString::number(dim));
    return {int(layers), int(dim)};
}

int vqJoinerChannels(const OrtSession& joiner, const OrtSession* encoder)
{
    int64_t c = joiner.inputDim(0, 1);
    if (c <= 0 && encoder)
        c = encoder->outputDim(0, 1);
    if (c > kMaxDecoderDim)
        throw RangeError(QStringLiteral("joiner width ") + QString::number(c));
    return c > 0 ? int(c) : -1;
}

std::vector<float> runJoiner(OrtSession& joiner, std::vector<float> frames, int channels, int m,
                             const std::vector<float>& decoderOut)
{
    const QStringList& in = joiner.inputNames();
    OrtInputs inputs{
        {in[0], OrtTensor::f32(std::move(frames), {1, channels, m})},
        {in[1], OrtTensor::f32(decoderOut, {1, int64_t(decoderOut.size()), 1})},
    };
    OrtOutputs out = joiner.run(inputs);
    std::vector<float> scores = out.at(0).second.floats();
    // The search divides the score count by m to get the row width, so the count has to be a whole
    // multiple: 4 frames with 4100 scores make rows of 1025.
    if (scores.empty() || scores.size() % size_t(m) != 0)
        throw RangeError(QStringLiteral("joiner output of ") + QString::number(scores.size()) + QStringLiteral(" scores for ")
                         + QString::number(m) + QStringLiteral(" frames"));
    return scores;
}

std::unique_ptr<VqOfflineRecognizer> VqOfflineRecognizer::open(const VqOfflineModelFiles& files, int threads)
{
    std::unique_ptr<VqOfflineRecognizer> r(new VqOfflineRecognizer);
    r->tokens_ = VqTokenTable::load(files.tokens);
    // Sessions close with r on any failure below.
    r->encoder_ = OrtSession::open(files.encoder, {threads, {"k0", "k1", "k2", "k3"}, false});
    r->decoder_ = OrtSession::open(files.decoder, {1, {}, false});
    r->joiner_ = OrtSession::open(files.joiner, {1, {}, false});
    const int k0 = metadataInt(*r->encoder_, "k0", 8);
    const int k1 = metadataInt(*r->encoder_, "k1", 10);
    // The checks come before vqDecoderShape and the first run, which address decoder inputs 0 to 3
    // and joiner inputs 0 and 1 by index.
    if (r->decoder_->inputNames().size() != 4 || r->joiner_->inputNames().size() != 2)
        throw OrtException(QStringLiteral("예상과 다른 decoder/joiner 입력: ") + namesText(r->decoder_->inputNames())
                           + QLatin1Char(' ') + namesText(r->joiner_->inputNames()));
    // The product is taken in 64 bits so that two large metadata values cannot overflow before the
    // comparison.
    if (k0 <= 0 || k1 <= 0 || qint64(k0) * k1 > kMaxFrameMs)
        throw RangeError(QStringLiteral("encoder frame size k0=") + QString::number(k0) + QStringLiteral(" k1=") + QString::number(k1));
    // The metadata names the decoder's widths; the models' own input shapes,
    // which the runtime enforces, win wherever they declare them.
    const VqDecoderShape shape = vqDecoderShape(*r->decoder_, *r->joiner_,
                                                {metadataInt(*r->encoder_, "k2", 2), metadataInt(*r->encoder_, "k3", 640)});
    r->stateLayers_ = shape.stateLayers;
    r->decoderDim_ = shape.dim;
    // The last entry is the blank, so at least one more is needed for anything to be recognised.
    // An empty table would make the blank id -1.
    if (r->tokens_.size() < 2)
        throw RangeError(QStringLiteral("token table of ") + QString::number(r->tokens_.size()) + QStringLiteral(" tokens"));
    // Milliseconds to seconds: the fallbacks 8 and 10 give 80 ms, or 0.08 s per encoder frame.
    r->frameSeconds_ = double(k0) * k1 / 1000.0;
    r->validate();
    return r;
}

void VqOfflineRecognizer::validate()
{
    // The joiner's width against the blank id first (a zero decoder output
    // serves), then the decoder's width and states with the blank.
    const std::vector<float> probe(1600, 0.0f);
    // The probe is as long as the shortest input transcribe accepts. Its output supplies the real
    // channel count for the joiner check.
    OrtOutputs enc = encoder_->run({{encoder_->inputNames().value(0), OrtTensor::f32(probe, {1, 1600})},
                                    {encoder_->inputNames().value(1), OrtTensor::i64({1600}, {1})}});
    if (enc.size() < 2 || enc[0].second.shape.size() != 3)
        throw RangeError(QStringLiteral("encoder output is not [1, C, T]"));
    const int channels = int(enc[0].second.shape[1]);
    if (channels <= 0)
        throw RangeError(QStringLiteral("encoder gives no channels"));
    const std::vector<float> frame(size_t(channels), 0.0f);
    const std::vector<float> scores = runJoiner(*joiner_, frame, channels, 1, std::vector<float>(size_t(decoderDim_), 0.0f));
    // A joiner wider than the table passes here, which is why emit still checks each token id.
    if (int(scores.size()) < tokens_.size())
        throw RangeError(QStringLiteral("blank id ") + QString::number(tokens_.blankId()) + QStringLiteral(" lies past the joiner's ")
                         + QString::number(scores.size()) + QStringLiteral(" scores"));
    // A throwaway runner: its reset runs one decoder step, and the size checks in step do the
    // validation.
    VqDecoderRunner decoder(*decoder_, stateLayers_, decoderDim_);
    decoder.reset(tokens_.blankId());
}

EngineTranscript VqOfflineRecognizer::transcribe(const std::vector<float>& samples)
{
    QElapsedTimer watch;
    watch.start();
    const int64_t n = int64_t(samples.size());
    // Input below 1600 samples gives an empty transcript without running any model.
    if (n < 1600)
        return {};
    if (!encoder_)
        throw OrtException(QStringLiteral("session closed"));
    const QStringList& in = encoder_->inputNames();
    OrtOutputs enc = encoder_->run({{in.value(0), OrtTensor::f32(samples, {1, n})}, {in.value(1), OrtTensor::i64({n}, {1})}});
    if (enc.size() < 2 || enc[0].second.shape.size() != 3)
        throw RangeError(QStringLiteral("encoder output is not [1, C, T]"));
    const auto& e = enc[0].second;
    const int channels = int(e.shape[1]);
    const int stride = int(e.shape[2]);
    // The encoder reports how many of its frames are valid. Clamping to the stride keeps the
    // search inside the output buffer, and a negative length becomes zero frames.
    const int frames = int(std::clamp<int64_t>(enc[1].second.firstInteger(), 0, stride));
    const int blank = tokens_.blankId();

    VqDecoderRunner decoder(*decoder_, stateLayers_, decoderDim_);
    decoder.reset(blank);
    // Decoder and graph state are local, so nothing carries over from one utterance to the next.
    int state = 0;
    const HotwordGraph* graph = hotwords_.get();
    std::vector<int> tokens;
    std::vector<int> tokenFrames;
    GreedySearch search;
    search.frames = frames;
    // The search gets a bare pointer into enc, so enc has to stay alive until the search returns.
    search.encoder = e.floats().data();
    search.channels = channels;
    search.stride = stride;
    search.blank = blank;
    // decoder.output() is read on each call, so a batch scored after an emission already sees the
    // new token.
    search.joiner = [&](std::vector<float> batch, int m) { return runJoiner(*joiner_, std::move(batch), channels, m, decoder.output()); };
    search.choose = [&](const float* row, int width) {
        return pickToken(row, width, blank, graph ? &graph->bias(state) : nullptr);
    };
    search.emit = [&](int token, int frame) {
        // The check comes first because the graph, the decoder and the table lookups below all
        // take this id.
        if (token < 0 || token >= tokens_.size())
            throw RangeError(QStringLiteral("token id ") + QString::number(token) + QStringLiteral(" outside the table"));
        if (graph)
            state = graph->advance(state, token);
        tokens.push_back(token);
        tokenFrames.push_back(frame);
        decoder.step(token);
    };
    transducerGreedySearch(search);
    EngineTranscript t;
    t.words = tokens_.timedWords(tokens, tokenFrames, frameSeconds_);
    t.text = tokens_.decode(tokens);
    t.elapsedMs = watch.elapsed();
    return t;
}

void VqOfflineRecognizer::close()
{
    for (auto* s : {&encoder_, &decoder_, &joiner_})
        if (*s)
            (*s)->close();
}

}  // namespace orv
