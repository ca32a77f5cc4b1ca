// Live transcription speed with the catalog whisper model's shapes.
//
// 1. Random-weight models with large-v3-turbo's hyper-parameters and tensor
//    types (q5_0, and the q8_0 file) are written once into the build's
//    bench_cache by scripts/fixtures/make_whisper_model.py; the decoder emits a
//    chosen number of tokens, retargeted per utterance length to the tokens
//    real speech of that length gives.
// 2. The app's own live configuration for this machine (liveWhisperConfig:
//    threads after the cores this process may use) recognises one full 30 s
//    window: the reference of the run.
// 3. Utterances of 2, 5 and 10 s (jfk.wav, repeated) go through the real
//    WhisperBackend and its worker process at the app's defaults; then, at
//    5 s, one step at a time from the old settings (4 threads, flash
//    attention on) to the app's defaults, and the q8_0 file. Printed:
//    recognition time / audio time.
// 4. The real AsrService and its utterance queue, driven by a simulated clock,
//    over a 10-minute meeting of two sources talking in turn, each utterance
//    costing what step 3 measured for its length; utterances left without a
//    live line are recognised right after the meeting from the stored track.
//    The app measures the catalog model's live speed as it recognises and
//    moves live recognition to the faster live model (small, q5_1) where it
//    needs more than half the audio's time; the benchmark applies the same
//    rule to step 3's figures, measures the live model when the rule picks
//    it, and runs the meeting on what the app would use (and, beside it, on
//    the catalog model alone).
//    Where live recognition is the live model's, the catalog model's precise
//    pass follows the meeting: its time is the whole meeting's utterances,
//    one after another, at the catalog model's cost measured with the pass's
//    threads (precisePassThreads: half of the app's live threads, at least 2).
// 5. Steps 3 and 4 again at the app's defaults under taskset on 8 and on 4 of
//    the machine's cores (the program runs itself with --restricted), each
//    once the machine's load from the runs before has settled.
//
// Options: --no-q8 (skip the q8_0 file), --no-steps (only the app's defaults),
// --step-length S (the steps' utterance, 5 s),
// --threads N (one more setup), --lengths 2,5,10 (utterance seconds),
// --cores 8,4 (the restricted runs), --costs MS2,MS5,MS10,MS25 (only the
// meeting, with costs from elsewhere).

#include "tests/support/run_task.h"
#include "app/llm/provisioning/live_speed.h"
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

#include <sched.h>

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
    std::string name;
    QString model;
    WhisperConfig config;  // paths filled in by measure
    int reps;
};

// Milliseconds per call, the fastest of reps, through a fresh worker.
double measure(const Setup& s, const std::vector<float>& audio)
{
    WhisperBackend backend;
    WhisperConfig c = s.config;
    c.whisperModelPath = s.model;
    c.vadModelPath = testdata() + QStringLiteral("/whisper/for-tests-silero-v6.2.0-ggml.bin");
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
    int kept = 0;           // queue overflows: utterances kept on the track, recognised when the recogniser is free
    int missed = 0;         // utterances without a line when the meeting's recognition ended
    double catchUpS = 0;    // recognition after the meeting for them, one after another
    int lostForGood = 0;    // missed and not recognised by the catch-up either
    double worstLagS = 0;   // from an utterance's end to its line, live
    double worstLagWithCatchUpS = 0;
    double busyShare = 0;
};

constexpr double kMeetingMinutes = 10;

struct Span {
    int source;
    size_t from, to;  // 100 ms frames
    bool heard = false;
};

// Two sources talking in turn for ten minutes: each turn is a few utterances
// with short pauses, then the other source answers after a second.
std::vector<Span> meetingSpans()
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> length(1.5, 12.0);
    std::uniform_int_distribution<int> perTurn(1, 3);
    const size_t frames = size_t(kMeetingMinutes * 600);
    std::vector<Span> spans;
    size_t at = 0;
    for (int turn = 0; at < frames; ++turn) {
        const int who = turn % 2;
        for (int u = perTurn(rng); u > 0 && at < frames; --u) {
            const size_t n = size_t(length(rng) * 10);
            const size_t from = at;
            at = std::min(frames, at + n);
            spans.push_back({who, from, at});
            at += 6;  // 0.6 s pause
        }
        at += 4;  // 1 s between turns in all
    }
    return spans;
}

// The precise pass after the meeting: every utterance of both tracks, one
// after another, at the pass's cost per length (seconds).
double precisePassSeconds(const CostCurve& pass)
{
    double ms = 0;
    for (const Span& span : meetingSpans())
        ms += pass.at(double(span.to - span.from) / 10.0);
    return ms / 1000.0;
}

MeetingResult meeting(const CostCurve& cost)
{
    constexpr double kMinutes = kMeetingMinutes;
    constexpr int kFrame = 1600;  // 100 ms PCM events, as the host sends them
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.0f, 0.1f);

    // Speech (1) and silence (0) per 100 ms frame, per source, and each utterance's span in frames.
    const size_t frames = size_t(kMinutes * 600);
    std::vector<int> talk[2] = {std::vector<int>(frames, 0), std::vector<int>(frames, 0)};
    std::vector<Span> spans = meetingSpans();
    for (const Span& span : spans)
        for (size_t i = span.from; i < span.to; ++i)
            talk[span.source][i] = 1;

    SimulatedWhisper whisper(cost);
    EngineAsr engine(&whisper, [](QString) -> QCoro::Task<std::unique_ptr<SpeechEngine>> { co_return std::unique_ptr<SpeechEngine>(); });
    TranscriptionGate gate;
    AsrService service(&engine, &gate, [](const QString&) {});
    Frames source;
    MeetingResult r;
    r.utterances = int(spans.size());
    QObject::connect(&service, &AsrService::segment, [&](const LiveSegment& s) {
        ++r.lines;
        r.worstLagS = std::max(r.worstLagS, (whisper.now - double(s.endMs)) / 1000.0);
        const int who = s.source == AudioSource::mic ? 0 : 1;
        for (Span& span : spans)
            if (span.source == who && double(span.from) * 100 < double(s.endMs) && double(span.to) * 100 > double(s.startMs))
                span.heard = true;
    });
    QObject::connect(&service, &AsrService::warning, [&](const QString& w) {
        if (w.startsWith(QStringLiteral("전사 대기열")))
            ++r.kept;
    });
    WhisperConfig c;
    c.whisperModelPath = QStringLiteral("simulated");
    run(engine.open(c));
    run(service.start(&source, 0, {AudioSource::mic, AudioSource::system}));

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
            source.send(s == 0 ? AudioSource::mic : AudioSource::system, std::move(pcm));
        }
        pump();
        r.worstDepth = std::max(r.worstDepth, service.queued());
    }
    // The meeting ends: what is queued and kept is still recognised.
    auto stopping = service.stop(true);  // as the user's stop: the open utterance is recognised too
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
    // Right after the meeting the stored track's spans without a line are
    // recognised one after another, at the same cost per length.
    double clock = std::max(whisper.now, kMinutes * 60'000.0);
    r.worstLagWithCatchUpS = r.worstLagS;
    for (const Span& span : spans) {
        if (span.heard)
            continue;
        ++r.missed;
        const double ms = cost.at(double(span.to - span.from) / 10.0);
        clock += ms;
        r.catchUpS += ms / 1000.0;
        r.worstLagWithCatchUpS = std::max(r.worstLagWithCatchUpS, (clock - double(span.to) * 100) / 1000.0);
    }
    r.lostForGood = 0;  // every missed span is still on the stored track and recognised above
    return r;
}

void printMeeting(const char* name, const MeetingResult& r)
{
    std::printf("  %-46s worst queue depth %zu of %zu, %d utterances kept for later (queue full), %d of %d with a line "
                "by the meeting's end, worst lag %.0f s, recogniser busy %.0f%% of the meeting; "
                "left for the pass after it %d (%.0f s), worst lag with it %.0f s, lost for good %d\n",
                name, r.worstDepth, AsrService::kMaxQueue, r.kept, r.utterances - r.missed, r.utterances,
                r.worstLagS, r.busyShare * 100, r.missed, r.catchUpS, r.worstLagWithCatchUpS, r.lostForGood);
    std::fflush(stdout);
}

// The cached model of a preset, written once (the generator renames a finished file into place).
QString modelOf(const QString& preset)
{
    QDir().mkpath(kCache);
    const QString type = preset.contains(QStringLiteral("-q")) ? QString() : QStringLiteral("-q5_0");
    const QString path = kCache + QStringLiteral("/whisper-") + preset + type + QStringLiteral("-random.bin");
    if (!QFileInfo::exists(path)) {
        std::printf("writing %s (once)\n", qPrintable(path));
        std::fflush(stdout);
        if (!generator({path, QStringLiteral("--preset"), preset, QStringLiteral("--vocab-from"),
                        testdata() + QStringLiteral("/whisper/for-tests-ggml-tiny.bin")}))
            return {};
    }
    return path;
}

// The CPUs this process may use, the first n of them as a taskset list.
QString firstCpus(int n)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    sched_getaffinity(0, sizeof(set), &set);
    QStringList cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE && cpus.size() < n; ++cpu)
        if (CPU_ISSET(cpu, &set))
            cpus << QString::number(cpu);
    return cpus.join(QLatin1Char(','));
}

const char* onOff(bool b) { return b ? "on" : "off"; }

double g_windowMs = 0;  // the 30 s-window reference of this run, once measured

// Costs per utterance length for each setup, printed against the 30 s window of the first.
std::vector<CostCurve> costs(const std::vector<Setup>& setups, const std::vector<float>& jfk,
                             const QStringList& models, const std::vector<double>& lengths)
{
    std::vector<CostCurve> curves(setups.size());
    for (double seconds : lengths) {
        const int tokens = int(std::lround(seconds * kTokensPerSecond));
        for (const QString& m : models)
            if (!generator({QStringLiteral("--retarget"), m, QStringLiteral("--tokens"), QString::number(tokens)})) {
                std::fprintf(stderr, "cannot retarget the model\n");
                std::exit(1);
            }
        const std::vector<float> audio = speech(jfk, seconds);
        std::printf("%4.0f s utterance (%d tokens), load average %s:\n", seconds, tokens, qPrintable(loadAverage()));
        double first = 0;
        for (size_t i = 0; i < setups.size(); ++i) {
            const double ms = measure(setups[i], audio);
            curves[i].msBySeconds[seconds] = ms;
            if (i == 0)
                first = ms;
            std::printf("  %-50s %8.0f ms  recognition/audio %5.2f  (%.2f of the first", setups[i].name.c_str(), ms,
                        ms / (seconds * 1000.0), ms / first);
            if (g_windowMs > 0)
                std::printf(", %.2f of the 30 s window", ms / g_windowMs);
            std::printf(")\n");
            std::fflush(stdout);
        }
    }
    return curves;
}

// What the app does with the catalog model's figures on this machine: its
// recognition time over audio time across the measured lengths, and whether
// that sends live recognition to the faster live model.
double liveRatioOf(const CostCurve& curve)
{
    double ms = 0, audio = 0;
    for (const auto& [seconds, cost] : curve.msBySeconds) {
        ms += cost;
        audio += seconds * 1000;
    }
    return audio > 0 ? ms / audio : 0;
}

// The meeting at the app's defaults: the catalog model, or the live model when
// the catalog model's figures send live recognition there; printed both ways.
void meetingsAtTheDefaults(const std::string& name, const WhisperConfig& app, const CostCurve& catalog,
                           const std::vector<float>& jfk, const std::vector<double>& lengths, const QString& catalogModel)
{
    const double ratio = liveRatioOf(catalog);
    const bool live = liveModelNeeded(ratio);
    std::printf("the catalog model recognises in %.2f of the audio's time here (limit %.2f): live recognition %s\n", ratio,
                kLiveRatioLimit, live ? "moves to the faster live model (whisper small, q5_1)" : "stays on the catalog model");
    std::fflush(stdout);
    if (!live) {
        const MeetingResult r = meeting(catalog);
        printMeeting((name + ", the catalog model").c_str(), r);
        std::printf("  %-46s no precise pass of the whole meeting: the catalog model recognised it live; "
                    "only what it left (%d utterances, %.0f s) is recognised after it\n",
                    (name + ", precise pass").c_str(), r.missed, r.catchUpS);
        std::fflush(stdout);
        return;
    }
    const QString small = modelOf(QStringLiteral("small-q5_1"));
    if (small.isEmpty()) {
        std::fprintf(stderr, "cannot write the live model\n");
        std::exit(1);
    }
    const CostCurve liveCurve = costs({{name + ", the live model (small q5_1)", small, app, 1}}, jfk, {small}, lengths).front();
    printMeeting((name + ", the live model: the app's defaults").c_str(), meeting(liveCurve));
    printMeeting((name + ", the catalog model alone").c_str(), meeting(catalog));
    // Then the catalog model's precise pass over the whole meeting, with the pass's threads.
    WhisperConfig pass = app;
    pass.threads = precisePassThreads(app.threads);
    const CostCurve passCurve =
        costs({{name + ", the precise pass (catalog model, " + std::to_string(pass.threads) + " threads)", catalogModel, pass, 1}},
              jfk, {catalogModel}, lengths)
            .front();
    const double seconds = precisePassSeconds(passCurve);
    std::printf("  %-46s the catalog model's precise pass of the 10-minute meeting: %.0f s (%.0f%% of the meeting's "
                "length) at %d threads, after the notes; load average %s\n",
                (name + ", precise pass").c_str(), seconds, seconds / (kMeetingMinutes * 60) * 100, pass.threads,
                qPrintable(loadAverage()));
    std::fflush(stdout);
}

// The restricted runs after this one start once the load it made has mostly
// decayed, so that their load-aware defaults see the machine, not this run.
void settle()
{
    QElapsedTimer waited;
    waited.start();
    while (loadAverage().toDouble() > 1.5 && waited.elapsed() < 180'000)
        QThread::sleep(5);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const QStringList args = application.arguments();
    auto option = [&](const char* name) -> std::optional<QString> {
        const qsizetype at = args.indexOf(QString::fromLatin1(name));
        if (at > 0 && at + 1 < args.size())
            return args.at(at + 1);
        return std::nullopt;
    };
    // --costs MS2,MS5,MS10,MS25: only the meeting, with costs measured elsewhere (another machine).
    if (const auto given = option("--costs")) {
        const QStringList ms = given->split(QLatin1Char(','));
        const double lengths[] = {2, 5, 10, 25};
        CostCurve curve;
        for (qsizetype i = 0; i < ms.size() && i < 4; ++i)
            curve.msBySeconds[lengths[i]] = ms[i].toDouble();
        printMeeting("given costs", meeting(curve));
        return 0;
    }
    const std::vector<float> jfk = WavReader::readAll(testdata() + QStringLiteral("/whisper/jfk.wav"));
    const QString q5 = modelOf(QStringLiteral("large-v3-turbo"));
    if (q5.isEmpty()) {
        std::fprintf(stderr, "cannot write the model\n");
        return 1;
    }
    // What the app loads on this machine (its cores are this process's affinity).
    const WhisperConfig app = liveWhisperConfig({}, {}, QStringLiteral("ko"));
    const int cores = availableCores();
    // Utterance lengths measured; the meeting's utterances are 1.5 to 12 s, longer ones are scaled from the longest.
    std::vector<double> lengths = {2, 5, 10};
    if (const auto given = option("--lengths")) {
        lengths.clear();
        for (const QString& l : given->split(QLatin1Char(',')))
            lengths.push_back(l.toDouble());
    }

    // --probe-threads 8,4,2: only the step-length utterance at the app's defaults with each thread count.
    if (const auto given = option("--probe-threads")) {
        std::vector<Setup> probes;
        for (const QString& n : given->split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            WhisperConfig c = app;
            c.threads = n.toInt();
            probes.push_back({"the app's defaults at " + n.toStdString() + " threads", q5, c, 1});
        }
        costs(probes, jfk, {q5}, {option("--step-length").value_or(QStringLiteral("5")).toDouble()});
        return 0;
    }

    // --restricted: run by the full run under taskset; the app's defaults on the CPUs it was given.
    if (args.contains(QStringLiteral("--restricted"))) {
        std::printf("restricted to %d cores (%.1f of them busy with other programs): the app's defaults choose %d threads "
                    "(flash attention %s), load average %s\n",
                    cores, busyCores(), app.threads, onOff(app.flashAttention), qPrintable(loadAverage()));
        std::fflush(stdout);
        const std::string name = std::to_string(cores) + " cores";
        const std::vector<Setup> setups = {{name + ", the catalog model", q5, app, 1}};
        const std::vector<CostCurve> curves = costs(setups, jfk, {q5}, lengths);
        meetingsAtTheDefaults(name, app, curves[0], jfk, lengths, q5);
        return 0;
    }

    std::printf("model: %s\nrandom weights, large-v3-turbo shapes (q5_0); %d cores, %.1f busy with other programs; the app's defaults here: %d threads, "
                "flash attention %s, temperature fallback %s, fitted encoder context; load average %s; "
                "%.0f decoded tokens per second of speech\n",
                qPrintable(q5), cores, busyCores(), app.threads, onOff(app.flashAttention), onOff(app.temperatureFallback),
                qPrintable(loadAverage()), kTokensPerSecond);
    std::fflush(stdout);

    // The 30 s-window reference: one whole window at the app's defaults.
    {
        if (!generator({QStringLiteral("--retarget"), q5, QStringLiteral("--tokens"), QString::number(int(30 * kTokensPerSecond))}))
            return 1;
        const double ms = measure({"reference", q5, app, 1}, speech(jfk, 30));
        g_windowMs = ms;
        std::printf("30 s-window reference (one full window, %d tokens, the app's defaults): %.0f ms, "
                    "recognition/audio %.2f, load average %s\n",
                    int(30 * kTokensPerSecond), ms, ms / 30000.0, qPrintable(loadAverage()));
        std::fflush(stdout);
    }

    // The app's defaults over the utterance lengths: the meeting's costs.
    const std::vector<Setup> defaults = {{"the app's defaults (" + std::to_string(app.threads) + " threads, flash "
                                              + onOff(app.flashAttention) + ", no fallback)",
                                          q5, app, 1}};
    const CostCurve appCurve = costs(defaults, jfk, {q5}, lengths).front();

    // Each step from the old settings (4 threads, flash attention on) to the app's defaults, then the q8_0 file,
    // at one utterance length (--step-length, 5 s).
    WhisperConfig before = app;
    before.threads = 4;
    before.flashAttention = true;
    before.temperatureFallback = true;
    WhisperConfig threads = before;
    threads.threads = app.threads;
    WhisperConfig flashFlipped = app;
    flashFlipped.flashAttention = !app.flashAttention;
    std::vector<Setup> steps;
    if (!args.contains(QStringLiteral("--no-steps")))
        steps = {
            {"before: 4 threads, flash attention on", q5, before, 1},
            {"threads after the machine: " + std::to_string(app.threads), q5, threads, 1},
            {"and no temperature fallback (the app's defaults)", q5, app, 1},
            {std::string("the app's defaults, flash attention ") + onOff(flashFlipped.flashAttention), q5, flashFlipped, 1},
        };
    QStringList models{q5};
    if (!args.contains(QStringLiteral("--no-q8"))) {
        const QString q8 = modelOf(QStringLiteral("large-v3-turbo-q8_0"));
        if (!q8.isEmpty()) {
            models << q8;
            steps.push_back({"the q8_0 file at the app's defaults", q8, app, 1});
        }
    }
    if (const auto n = option("--threads")) {
        WhisperConfig more = app;
        more.threads = n->toInt();
        steps.push_back({"the app's defaults at " + n->toStdString() + " threads", q5, more, 1});
    }
    if (!steps.empty()) {
        std::printf("step by step:\n");
        costs(steps, jfk, models, {option("--step-length").value_or(QStringLiteral("5")).toDouble()});
    }

    std::printf("10-minute meeting, two sources in turn, real AsrService queue on a simulated clock\n"
                "(each utterance costs the time measured above for its length), load average %s:\n",
                qPrintable(loadAverage()));
    meetingsAtTheDefaults(std::to_string(cores) + " cores", app, appCurve, jfk, lengths, q5);

    // The same meeting on 8 and 4 of this machine's cores, at the app's defaults for them.
    QList<int> restricted{8, 4};
    if (const auto given = option("--cores")) {
        restricted.clear();
        for (const QString& n : given->split(QLatin1Char(','), Qt::SkipEmptyParts))
            restricted << n.toInt();
    }
    for (int n : restricted) {
        if (cores <= n)
            continue;
        settle();
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        QStringList childArgs{QStringLiteral("-c"), firstCpus(n), QCoreApplication::applicationFilePath(),
                              QStringLiteral("--restricted")};
        if (const auto given = option("--lengths"))
            childArgs << QStringLiteral("--lengths") << *given;
        child.start(QStringLiteral("taskset"), childArgs);
        if (!child.waitForFinished(-1) || child.exitCode() != 0)
            std::fprintf(stderr, "the run on %d cores failed\n", n);
    }
    return 0;
}
