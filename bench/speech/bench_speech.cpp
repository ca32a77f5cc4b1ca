// Voice-activity cost of sk_whisper's streaming layer against whisper.cpp's own
// one-shot detection, and the real-time factor of the whisper worker path
// (worker VAD + segmenter) for one and two sources.

#include "tests/support/run_task.h"
#include "app/speech/pcm_chunker.h"
#include "app/speech/vad_segmenter.h"
#include "app/speech/wav_reader.h"
#include "app/speech/whisper_backend.h"
#include "speech_library/sk_whisper.h"
#include "speech_library/whisper_abi.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>

using namespace orv;

namespace {

// The environment variable overrides the path compiled in, so the bench can run against test data
// kept elsewhere.
QString testdata() { return qEnvironmentVariable("ORVANE_TESTDATA_DIR", QStringLiteral(ORVANE_BENCH_TESTDATA)); }

// Benchmarks wait as long as their work takes.
template <typename T> T run(QCoro::Task<T> task)
{
    return orv::test::runTask(std::move(task), std::chrono::hours(2));
}


// Reads nanoseconds because elapsed() would round down to whole milliseconds.
double ms(const QElapsedTimer& t) { return double(t.nsecsElapsed()) / 1e6; }

// One source: 1,600-sample chunks through the chunker, the worker and the segmenter.
QCoro::Task<int> feedSource(WhisperBackend& b, int key, const std::vector<float>& audio)
{
    // The chunker and segmenter belong to this call, so two sources running together share just
    // the backend, where the key tells them apart.
    PcmChunker chunker;
    VadSegmenter segmenter;
    int segments = 0;
    // Each step is 100 ms at 16 kHz; the last chunk may be shorter. The audio and the backend are
    // held by reference across suspensions, so the caller must keep both alive until the task
    // ends.
    for (size_t pos = 0; pos < audio.size(); pos += 1600) {
        std::vector<float> chunk(audio.begin() + std::ptrdiff_t(pos),
                                 audio.begin() + std::ptrdiff_t(std::min(audio.size(), pos + 1600)));
        std::vector<float> frames = chunker.take(chunk);
        // The chunker may have no frames to hand out yet; the samples then wait for a later chunk
        // and no request is made.
        if (frames.empty())
            continue;
        // The next chunk is not sent until this answer is back, so a source has at most one
        // request outstanding. While it waits, the other source can advance.
        auto probs = co_await b.vadProbs(key, frames);
        segments += int(segmenter.addFrames(frames, probs).size());
    }
    // An utterance still open when the audio ends is not returned by addFrames(), so flush()
    // closes it and adds at most one to the count.
    segments += segmenter.flush() ? 1 : 0;
    co_return segments;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString dir = testdata() + QStringLiteral("/whisper/");
    // Kept in a named array because both VAD loaders take a raw pointer into it.
    const QByteArray vadPath = (dir + QStringLiteral("for-tests-silero-v6.2.0-ggml.bin")).toUtf8();
    const std::vector<float> jfk = WavReader::readAll(dir + QStringLiteral("jfk.wav"));
    const double seconds = double(jfk.size()) / 16000.0;
    const int rounds = 10;

    skw_set_quiet(1);  // also loads the engine's CPU back-ends

    // whisper.cpp's own one-shot detection (resets its state every call).
    whisper_vad_context_params vp = whisper_vad_default_context_params();
    // One CPU thread here matches the single thread used for the streaming layer, so the ratios
    // compare like with like.
    vp.n_threads = 1;
    vp.use_gpu = false;
    whisper_vad_context* ref = whisper_vad_init_from_file_with_params(vadPath.constData(), vp);
    if (!ref) {
        std::fprintf(stderr, "cannot load the VAD model\n");
        return 1;
    }
    whisper_vad_detect_speech(ref, jfk.data(), int(jfk.size()));  // warm-up
    // Copied out because the pointer belongs to the context, which is freed before the comparison
    // below.
    const std::vector<float> refProbs(whisper_vad_probs(ref), whisper_vad_probs(ref) + whisper_vad_n_probs(ref));
    QElapsedTimer t;
    t.start();
    for (int r = 0; r < rounds; ++r)
        whisper_vad_detect_speech(ref, jfk.data(), int(jfk.size()));
    // Total time over total audio: 55 ms for 10 rounds of an 11 s recording would give 0.5.
    const double refMsPerSecond = ms(t) / (rounds * seconds);
    whisper_vad_free(ref);

    // Our layer, fed as the live path feeds it: 3 windows per call.
    skw_vad_ctx* ours = skw_vad_init(vadPath.constData(), 1);
    std::vector<float> out(4);
    // 1,536 samples make three 512-sample windows, and the output buffer of 4 has room for their
    // probabilities.
    const size_t step = 3 * 512;
    t.restart();
    for (int r = 0; r < rounds; ++r) {
        skw_vad_reset(ours);
        // Feeds whole steps only; a tail shorter than 1,536 samples is left out of this
        // measurement.
        for (size_t pos = 0; pos + step <= jfk.size(); pos += step)
            skw_vad_probs(ours, jfk.data() + pos, int(step), out.data(), 4);
    }
    const double oursMsPerSecond = ms(t) / (rounds * seconds);
    // And in one call per recording.
    std::vector<float> all(jfk.size() / 512 + 2);
    t.restart();
    for (int r = 0; r < rounds; ++r) {
        skw_vad_reset(ours);
        // The capacity covers a partial last window: 1,600 samples would need 4 values, and 1600 /
        // 512 + 2 gives 5.
        skw_vad_probs(ours, jfk.data(), int(jfk.size()), all.data(), int(all.size()));
    }
    const double oursOneCallMsPerSecond = ms(t) / (rounds * seconds);
    double worst = 0;
    int flipped = 0;
    // Compares window by window with the values of the last one-call round; the earlier rounds
    // overwrote the same buffer.
    for (size_t i = 0; i < refProbs.size(); ++i) {
        worst = std::max(worst, double(std::fabs(all[i] - refProbs[i])));
        // The comparison adds 0 or 1: probabilities of 0.48 and 0.52 count as one flip although
        // they differ by just 0.04.
        flipped += (all[i] > 0.5f) != (refProbs[i] > 0.5f);
    }
    skw_vad_free(ours);

    std::printf("voice activity, ms of CPU per second of audio (1 thread):\n");
    std::printf("  whisper.cpp one-shot detection     %8.3f\n", refMsPerSecond);
    std::printf("  sk_whisper streaming, 3 windows/call %6.3f  (ratio %.2f)\n", oursMsPerSecond,
                oursMsPerSecond / refMsPerSecond);
    std::printf("  sk_whisper streaming, one call       %6.3f  (ratio %.2f)\n", oursOneCallMsPerSecond,
                oursOneCallMsPerSecond / refMsPerSecond);
    std::printf("  agreement on jfk.wav: %zu windows, largest difference %.2e, %d across 0.5\n", refProbs.size(),
                worst, flipped);

    // The worker path. The audio is fed as fast as the chain answers, so the
    // real-time factor is wall time over audio time.
    WhisperBackend backend;
    WhisperConfig config;
    config.vadModelPath = QString::fromUtf8(vadPath);
    // Loading is waited for before the clock starts, so the real-time factor covers feeding alone.
    run(backend.load(config));
    std::vector<float> longer;
    for (int r = 0; r < rounds; ++r)
        longer.insert(longer.end(), jfk.begin(), jfk.end());
    const double audioSeconds = double(longer.size()) / 16000.0;

    t.restart();
    const int oneSegments = run(feedSource(backend, 0, longer));
    // Below 1 is faster than real time: 0.55 s of wall time for 110 s of audio gives 0.005.
    const double oneRtf = ms(t) / 1000.0 / audioSeconds;

    // Key 0 has just been used, so its state is reset before the second run; key 1 has not been
    // used yet.
    run(backend.vadReset(0));
    t.restart();
    // A QCoro task starts running when it is called, so both sources are under way before either
    // is waited for. Waiting for each call in turn would measure them one after the other.
    auto a = feedSource(backend, 0, longer);
    auto b = feedSource(backend, 1, longer);
    const int twoSegments = run(std::move(a)) + run(std::move(b));
    // Divided by the audio of one source, not of both. A ratio of 1 to the first run means the
    // second source cost no extra time, and 2 means the time doubled.
    const double twoRtf = ms(t) / 1000.0 / audioSeconds;
    run(backend.dispose());

    std::printf("whisper worker path (VAD + segmenter), %.0f s of audio per source:\n", audioSeconds);
    std::printf("  one source   real-time factor %.4f  (%d utterances)\n", oneRtf, oneSegments);
    std::printf("  two sources  real-time factor %.4f  (%d utterances; ratio to one source %.2f)\n", twoRtf,
                twoSegments, twoRtf / oneRtf);
    return 0;
}
