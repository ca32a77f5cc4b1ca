// Live transcription speed with the catalog whisper model's shapes.
//
// 1. A random-weight model with large-v3-turbo's hyper-parameters and tensor
//    types (q5_0) is written once into the build's bench_cache by
//    scripts/fixtures/make_whisper_model.py; its decoder emits a chosen number
//    of tokens, retargeted per utterance length to the tokens real speech of
//    that length gives.
// 2. Utterances of 2, 5, 10 and 25 s of speech (jfk.wav, repeated) go through
//    the real WhisperBackend and its worker process: the old configuration
//    (every call padded to 30 s) as the reference, then the encoder context
//    fitted to the utterance, both at the app's 4 threads. Printed:
//    recognition time / audio time.
// 3. The real AsrService and its utterance queue, driven by a simulated clock,
//    over a 10-minute meeting of two sources talking in turn, with each
//    utterance costing what step 2 measured for its length.

#include "tests/support/run_task.h"
#include "app/speech/asr_service.h"
#include "app/speech/engine_asr.h"
#include "app/speech/wav_reader.h"
#include "app/speech/whisper_backend.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <map>
#include <optional>
#include <random>

using namespace orv;

namespace {

constexpr double kTokensPerSecond = 5.0;  // Korean speech in whisper's tokens, about one per syllable
const QString kSource = QStringLiteral(ORVANE_BENCH_SOURCE_DIR);
const QString kCache = QStringLiteral(ORVANE_BENCH_CACHE_DIR);

QString testdata() { return qEnvironmentVariable("ORVANE_TESTDATA_DIR", QStringLiteral(ORVANE_BENCH_TESTDATA)); }

// Benchmarks wait as long as their work takes.
template <typename T> T run(QCoro::Task<T> task)
{
    return orv::test::runTask(std::move(task), std::chrono::hours(2));
}


bool generator(const QStringList& args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(QStringLiteral("python3"), QStringList{kSource + QStringLiteral("/scripts/fixtures/make_whisper_model.py")} + args);
    return p.waitForFinished(-1) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// The cached model, written once (the generator renames a finished file into place).
QString model()
{
    QDir().mkpath(kCache);
    const QString path = kCache + QStringLiteral("/whisper-large-v3-turbo-q5_0-random.bin");
    if (!QFileInfo::exists(path)) {
        std::printf("writing %s (once)\n", qPrintable(path));
        std::fflush(stdout);
        if (!generator({path, QStringLiteral("--vocab-from"), testdata() + QStringLiteral("/whisper/for-tests-ggml-tiny.bin")}))
            return {};
    }
    return path;
}

// The figures depend on what else the machine runs.
QString loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readLine()).section(QLatin1Char(' '), 0, 0)
                                       : QStringLiteral("?");
}

std::vector<float> speech(const std::vector<float>& jfk, double seconds)
{
    std::vector<float> out;
    const size_t n = size_t(seconds * 16000);
    while (out.size() < n)
        out.insert(out.end(), jfk.begin(), jfk.begin() + std::ptrdiff_t(std::min(jfk.size(), n - out.size())));
    return out;
}

struct Setup {
    const char* name;
    int threads;
    bool fit;
    int reps;
};

// Milliseconds per call, the fastest of reps, through a fresh worker.
double measure(const QString& path, const Setup& s, const std::vector<float>& audio)
{
    WhisperBackend backend;
    WhisperConfig c;
    c.whisperModelPath = path;
    c.vadModelPath = testdata() + QStringLiteral("/whisper/for-tests-silero-v6.2.0-ggml.bin");
    c.threads = s.threads;
    c.fitAudioContext = s.fit;
    run(backend.load(c));  // includes the worker's own warm-up
    double best = 1e300;
    for (int r = 0; r < s.reps; ++r) {
        QElapsedTimer t;
        t.start();
        const AsrResult result = run(backend.transcribe(audio));
        best = std::min(best, double(t.nsecsElapsed()) / 1e6);
        if (result.text.isEmpty())
            std::printf("  (warning: empty text)\n");
    }
    run(backend.dispose());
    return best;
}

// Recognition cost per utterance length, by linear interpolation of the measured points.
struct CostCurve {
    std::map<double, double> msBySeconds;
    double at(double seconds) const
    {
        auto hi = msBySeconds.lower_bound(seconds);
        if (hi == msBySeconds.end())
            return std::prev(hi)->second * seconds / std::prev(hi)->first;
        if (hi == msBySeconds.begin())
            return hi->second;
        auto lo = std::prev(hi);
        const double f = (seconds - lo->first) / (hi->first - lo->first);
        return lo->second + f * (hi->second - lo->second);
    }
};

// Whisper on a simulated clock: voice activity from loudness at once,
// transcriptions finishing when the clock reaches their measured cost.
class SimulatedWhisper : public WhisperEngine {
public:
    explicit SimulatedWhisper(const CostCurve& cost) : cost_(cost) {}
    double now = 0;  // ms
    std::optional<double> busyUntil;
    double busyMs = 0;

    QCoro::Task<void> load(WhisperConfig) override
    {
        loaded_ = true;
        co_return;
    }
    QCoro::Task<AsrResult> transcribe(std::vector<float> samples) override
    {
        const double ms = cost_.at(double(samples.size()) / 16000.0);
        busyUntil = now + ms;
        busyMs += ms;
        done_ = Promise<void>();
        Promise<void> done = done_;
        co_await done;
        co_return AsrResult{QStringLiteral("회의 내용입니다"), int(ms), 0.0};
    }
    QCoro::Task<void> vadReset(int) override { co_return; }
    QCoro::Task<std::vector<float>> vadProbs(int, std::vector<float> samples) override
    {
        std::vector<float> probs;
        for (size_t at = 0; at + 512 <= samples.size(); at += 512) {
            double sum = 0;
            for (size_t i = at; i < at + 512; ++i)
                sum += double(samples[i]) * samples[i];
            probs.push_back(std::sqrt(sum / 512) > 0.01 ? 0.95f : 0.02f);
        }
        co_return probs;
    }
    QCoro::Task<void> dispose() override
    {
        loaded_ = false;
        co_return;
    }
    bool loaded() const override { return loaded_; }

    void advance(double to)
    {
        now = to;
        if (busyUntil && *busyUntil <= now) {
            busyUntil.reset();
            done_.resolve();
        }
    }

private:
    const CostCurve& cost_;
    Promise<void> done_;
    bool loaded_ = false;
};

class Frames : public PcmFrameSource {
public:
    void send(AudioSource s, std::vector<float> samples) { Q_EMIT pcmFrame(PcmFrame{s, std::move(samples)}); }
};

void pump()
{
    for (int i = 0; i < 8; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

struct MeetingResult {
    size_t worstDepth = 0;
    int utterances = 0;
    int lines = 0;
    int dropped = 0;
    double worstLagS = 0;  // from an utterance's end to its line
    double busyShare = 0;
};

// Two sources talking in turn for ten minutes: each turn is a few utterances
// with short pauses, then the other source answers after a second.
MeetingResult meeting(const CostCurve& cost)
{
    constexpr double kMinutes = 10;
    constexpr int kFrame = 1600;  // 100 ms PCM events, as the host sends them
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> length(1.5, 12.0);
    std::uniform_int_distribution<int> perTurn(1, 3);
    std::normal_distribution<float> noise(0.0f, 0.1f);

    // Speech (1) and silence (0) per 100 ms frame, per source.
    const size_t frames = size_t(kMinutes * 600);
    std::vector<int> talk[2] = {std::vector<int>(frames, 0), std::vector<int>(frames, 0)};
    size_t at = 0;
    for (int turn = 0; at < frames; ++turn) {
        const int who = turn % 2;
        for (int u = perTurn(rng); u > 0 && at < frames; --u) {
            const size_t n = size_t(length(rng) * 10);
            for (size_t i = 0; i < n && at < frames; ++i)
                talk[who][at++] = 1;
            at += 6;  // 0.6 s pause
        }
        at += 4;  // 1 s between turns in all
    }

    SimulatedWhisper whisper(cost);
    EngineAsr engine(&whisper, [](QString) -> QCoro::Task<std::unique_ptr<SpeechEngine>> { co_return std::unique_ptr<SpeechEngine>(); });
    TranscriptionGate gate;
    AsrService service(&engine, &gate, [](const QString&) {});
    Frames source;
    MeetingResult r;
    QObject::connect(&service, &AsrService::segment, [&](const LiveSegment& s) {
        ++r.lines;
        r.worstLagS = std::max(r.worstLagS, (whisper.now - double(s.endMs)) / 1000.0);
    });
    QObject::connect(&service, &AsrService::warning, [&](const QString& w) {
        if (w.startsWith(QStringLiteral("전사 대기열")))
            ++r.dropped;
    });
    WhisperConfig c;
    c.whisperModelPath = QStringLiteral("simulated");
    run(engine.open(c));
    run(service.start(&source, 0, {AudioSource::mic, AudioSource::system}));

    int speaking[2] = {0, 0};
    for (size_t f = 0; f < frames; ++f) {
        // Everything due up to this frame's arrival, in time order.
        const double t = double(f + 1) * 100.0;
        while (whisper.busyUntil && *whisper.busyUntil <= t) {
            whisper.advance(*whisper.busyUntil);
            pump();
        }
        whisper.advance(t);
        for (int s = 0; s < 2; ++s) {
            std::vector<float> pcm(kFrame, 0.0f);
            if (talk[s][f])
                for (float& x : pcm)
                    x = noise(rng);
            if (talk[s][f] && !speaking[s])
                ++r.utterances;
            speaking[s] = talk[s][f];
            source.send(s == 0 ? AudioSource::mic : AudioSource::system, std::move(pcm));
        }
        pump();
        r.worstDepth = std::max(r.worstDepth, service.queued());
    }
    // The meeting ends: what is queued is still recognised.
    auto stopping = service.stop(false);
    bool stopped = false;
    auto watcher = [&]() -> QCoro::Task<void> {  // named: the coroutine refers to its captures
        co_await stopping;
        stopped = true;
    };
    auto watch = watcher();
    while (!stopped) {
        pump();
        if (whisper.busyUntil)
            whisper.advance(*whisper.busyUntil);
    }
    r.busyShare = whisper.busyMs / (kMinutes * 60'000.0);
    return r;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // --costs MS2,MS5,MS10,MS25: only the meeting, with costs measured elsewhere (another machine).
    if (const qsizetype at = app.arguments().indexOf(QStringLiteral("--costs")); at > 0 && at + 1 < argc) {
        const QStringList ms = app.arguments().at(at + 1).split(QLatin1Char(','));
        const double lengths[] = {2, 5, 10, 25};
        CostCurve curve;
        for (qsizetype i = 0; i < ms.size() && i < 4; ++i)
            curve.msBySeconds[lengths[i]] = ms[i].toDouble();
        const MeetingResult r = meeting(curve);
        std::printf("given costs: worst queue depth %zu of %zu, %d dropped, %d of %d lines, worst lag %.0f s, "
                    "recogniser busy %.0f%% of the meeting\n",
                    r.worstDepth, AsrService::kMaxQueue, r.dropped, r.lines, r.utterances, r.worstLagS,
                    r.busyShare * 100);
        return 0;
    }
    const std::vector<float> jfk = WavReader::readAll(testdata() + QStringLiteral("/whisper/jfk.wav"));
    const QString path = model();
    if (path.isEmpty()) {
        std::fprintf(stderr, "cannot write the model\n");
        return 1;
    }
    const int cores = QThread::idealThreadCount();
    // --threads N adds the fitted context at N threads (thread scaling; the app uses 4).
    std::vector<Setup> setups = {
        {"30 s window, 4 threads (before, reference)", 4, false, 1},
        {"fitted context, 4 threads (the app)", 4, true, 3},
    };
    std::string extra;
    if (const qsizetype at = app.arguments().indexOf(QStringLiteral("--threads")); at > 0 && at + 1 < argc) {
        const int n = app.arguments().at(at + 1).toInt();
        extra = "fitted context, " + std::to_string(n) + " threads";
        setups.push_back({extra.c_str(), n, true, 3});
    }
    const double lengths[] = {2, 5, 10, 25};

    std::printf("model: %s\nrandom weights, large-v3-turbo shapes (q5_0); %d cores, load average %s; "
                "%.0f decoded tokens per second of speech\n",
                qPrintable(path), cores, qPrintable(loadAverage()), kTokensPerSecond);
    std::vector<CostCurve> curves(setups.size());
    for (double seconds : lengths) {
        const int tokens = int(std::lround(seconds * kTokensPerSecond));
        if (!generator({QStringLiteral("--retarget"), path, QStringLiteral("--tokens"), QString::number(tokens)})) {
            std::fprintf(stderr, "cannot retarget the model\n");
            return 1;
        }
        const std::vector<float> audio = speech(jfk, seconds);
        std::printf("%4.0f s utterance (%d tokens):\n", seconds, tokens);
        double reference = 0;
        for (size_t i = 0; i < setups.size(); ++i) {
            const double ms = measure(path, setups[i], audio);
            curves[i].msBySeconds[seconds] = ms;
            if (i == 0)
                reference = ms;
            std::printf("  %-44s %8.0f ms  recognition/audio %5.2f  (%.2f of the reference)\n",
                        setups[i].name, ms, ms / (seconds * 1000.0),
                        ms / reference);
            std::fflush(stdout);
        }
    }

    std::printf("10-minute meeting, two sources in turn, real AsrService queue on a simulated clock\n"
                "(each utterance costs the time measured above for its length):\n");
    for (size_t i = 0; i < setups.size(); ++i) {
        const MeetingResult r = meeting(curves[i]);
        std::printf("  %-44s worst queue depth %zu of %zu, %d dropped, %d of %d lines, worst lag %.0f s, "
                    "recogniser busy %.0f%% of the meeting\n",
                    setups[i].name, r.worstDepth, AsrService::kMaxQueue,
                    r.dropped, r.lines, r.utterances, r.worstLagS, r.busyShare * 100);
    }
    return 0;
}
