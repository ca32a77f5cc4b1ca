// The runtime binding's per-run overhead against calling ONNX Runtime
// directly on the same synthetic joiner in the same run, the offline
// recogniser's cost per hour of audio, and the refiner's cost per hour of a
// recorded track (scripted diariser, recogniser in this process) against the
// plain recognition of the same speech.

#include "worker/vq/ort_api_table.h"
#include "worker/vq/ort_binding.h"
#include "app/speech/engine/transcript_refiner.h"
#include "worker/vq/vq_offline_recognizer.h"
#include "tests/app/speech/engine/vq_fixture.h"

#include <QFile>
#include <QtEndian>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

using namespace orv;

namespace {

// Runs the Python fixture script with dir as its argument and returns the path of the pack
// expected there. A non-zero exit code prints the script's errors and ends the program, since
// nothing can be measured without the pack.
QString makePack(const QString& dir)
{
    QProcess p;
    p.start("/usr/bin/python3", {QStringLiteral(ORVANE_BENCH_SOURCE_DIR) + "/scripts/fixtures/make_vq_pack.py", dir});
    p.waitForFinished(60000);
    if (p.exitCode() != 0) {
        std::fprintf(stderr, "fixture failed: %s\n", p.readAllStandardError().constData());
        std::exit(1);
    }
    return dir + "/engine.tpk";
}

// Lets the refiner use a recogniser in this process. transcribe() does its work before the
// coroutine first returns, so no transfer between processes enters the refiner's time. Hotwords
// are ignored and close() leaves the recogniser open. It is held by reference and must outlive
// this object.
class LocalRecognizer : public RefineRecognizer {
public:
    explicit LocalRecognizer(VqOfflineRecognizer& r) : r_(r) {}
    QCoro::Task<int> setHotwords(QStringList) override { co_return 0; }
    QCoro::Task<EngineTranscript> transcribe(std::vector<float> samples) override { co_return r_.transcribe(samples); }
    QCoro::Task<void> close() override { co_return; }

private:
    VqOfflineRecognizer& r_;
};

// Stands in for diarisation with almost no cost: it ignores the file and answers from the regions
// it was given. Speakers alternate by index, so regions 0 and 2 go to speaker 0 and region 1 to
// speaker 1.
class ScriptedDiarizer : public RefineDiarizer {
public:
    explicit ScriptedDiarizer(std::vector<SpeechRegion> regions) : regions_(std::move(regions)) {}
    QCoro::Task<std::vector<SpeakerTurn>> diarizeFile(QString, std::function<void(double)> onFraction,
                                                      std::function<void(std::vector<SpeechRegion>)> onSpeech) override
    {
        onFraction(0.3);
        // The speech regions are reported before the turns are built, so the refiner's callback
        // has them before the task completes.
        onSpeech(regions_);
        std::vector<SpeakerTurn> turns;
        for (size_t i = 0; i < regions_.size(); ++i)
            turns.push_back({regions_[i].start, regions_[i].end, int(i % 2)});
        onFraction(1);
        co_return turns;
    }
    QCoro::Task<void> close() override { co_return; }

private:
    std::vector<SpeechRegion> regions_;
};

// Keeps the lines of a single meeting in memory, so the refiner's time holds no database work.
// Meeting ids are ignored, every meeting is said to exist, and status and speaker names are
// dropped.
class MemoryStore : public RefinerStore {
public:
    QString track;
    std::vector<RefineSegmentDraft> segments;
    QCoro::Task<bool> meetingExists(int64_t) override { co_return true; }
    QCoro::Task<void> setRefineStatus(int64_t, std::optional<QString>) override { co_return; }
    QCoro::Task<std::vector<RefineSegmentDraft>> getSegments(int64_t) override
    {
        // Hands out a copy, so the stored lines stay in place whatever the caller does with its
        // own.
        std::vector<RefineSegmentDraft> copy = segments;
        co_return copy;
    }
    QCoro::Task<void> replaceSegments(int64_t, std::vector<RefineSegmentDraft> lines, SpeakerNames) override
    {
        // Replaces the earlier lines instead of adding to them; main() reads the size of this list
        // as the refiner's line count.
        segments = std::move(lines);
        co_return;
    }
    QCoro::Task<int> mergeSpeakers(int64_t, std::vector<RefineSegmentDraft>, SpeakerNames) override { co_return 0; }
    QCoro::Task<SpeakerNames> speakerNames(int64_t) override { co_return SpeakerNames{}; }
    // Reports one microphone track, whatever the meeting. The path must be set before the refiner
    // runs.
    std::map<AudioSource, QString> existingTracks(int64_t) override { return {{AudioSource::mic, track}}; }
    QCoro::Task<void> deleteMeetingAudio(int64_t) override { co_return; }
};

// Takes the regions by value: a coroutine keeps such parameters in its own frame, so they stay
// valid after the calling hook has returned.
QCoro::Task<std::unique_ptr<RefineDiarizer>> openScripted(std::vector<SpeechRegion> regions)
{
    co_return std::make_unique<ScriptedDiarizer>(std::move(regions));
}

// Wraps a recogniser that stays owned by the caller; closing or destroying the wrapper leaves it
// usable for the plain pass that follows.
QCoro::Task<std::unique_ptr<RefineRecognizer>> openLocal(VqOfflineRecognizer* r)
{
    co_return std::make_unique<LocalRecognizer>(*r);
}

QCoro::Task<TranscriptNormalizerOptions> plainOptions(int64_t)
{
    // Korean post-processing is switched off, so its cost is not counted against the refiner.
    TranscriptNormalizerOptions o;
    o.koreanPostprocess = false;
    co_return o;
}

// Joins the refiner's task to the event loop: main() blocks in app.exec() until quit() is called
// here. Both ok and app are references into main(), which stays alive for that wait.
QCoro::Task<void> refineOnce(TranscriptRefiner& refiner, bool& ok, QCoreApplication& app)
{
    ok = co_await refiner.enqueue(1);
    app.quit();
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString pack = makePack(dir.path());
    const EnginePath joinerPath{pack, "a/2"};
    const int runs = 20000;
    const int m = 16;
    // 32 floats fill the {1, 2, 16} shape below, and the 18 in dec fill {1, 18, 1}; a length and
    // its shape have to change together.
    const std::vector<float> frames(size_t(2 * m), 0.1f);
    std::vector<float> dec(18, 0.0f);
    dec[17] = 1.0f;

    auto joiner = OrtSession::open(joinerPath, {1, {}, false});
    OrtBindings& b = OrtBindings::instance();
    const OrtApiTable& api = b.api();

    // Direct: the same model opened raw, tensors made once, Run and release per run.
    const QByteArray model = engine_pack::readEntry(pack, "a/2");
    void* opts = nullptr;
    b.check(api.createSessionOptions(&opts));
    // One intra-op thread keeps thread hand-over out of a run this short.
    b.check(api.setIntraOpThreads(opts, 1));
    b.check(api.setOptimizationLevel(opts, 99));
    void* raw = nullptr;
    b.check(api.createSessionFromArray(b.env(), model.constData(), size_t(model.size()), opts, &raw));
    api.releaseSessionOptions(opts);
    // The tensors are created over these buffers instead of copying them, so f and d must stay
    // alive and must not be resized until both values are released.
    std::vector<float> f = frames, d = dec;
    const int64_t fs[3] = {1, 2, m}, ds[3] = {1, 18, 1};
    void* in[2] = {nullptr, nullptr};
    b.check(api.createTensor(b.cpuMemoryInfo(), f.data(), f.size() * 4, fs, 3, 1, &in[0]));
    b.check(api.createTensor(b.cpuMemoryInfo(), d.data(), d.size() * 4, ds, 3, 1, &in[1]));
    // The names follow the order of the in array: enc goes with in[0] and dec with in[1].
    const char* inNames[2] = {"enc", "dec"};
    const char* outNames[1] = {"logits"};

    auto direct = [&] {
        QElapsedTimer t;
        t.start();
        float sink = 0;
        for (int i = 0; i < runs; ++i) {
            // A null output asks the runtime to allocate the result, so each run has to release
            // its own; otherwise 20,000 values would pile up.
            void* out = nullptr;
            b.check(api.run(raw, nullptr, inNames, in, 2, outNames, 1, &out));
            void* data = nullptr;
            b.check(api.tensorData(out, &data));
            sink += static_cast<float*>(data)[0];
            api.releaseValue(out);
        }
        (void)sink;
        return double(t.nsecsElapsed()) / runs;
    };
    auto bound = [&] {
        QElapsedTimer t;
        t.start();
        float sink = 0;
        for (int i = 0; i < runs; ++i) {
            // Both input tensors are described anew for each run, while the direct loop reuses its
            // two. The measured overhead therefore includes preparing inputs as well as wrapping
            // outputs.
            OrtOutputs out = joiner->run({{"enc", OrtTensor::f32(frames, {1, 2, m})}, {"dec", OrtTensor::f32(dec, {1, 18, 1})}});
            sink += out[0].second.floats()[0];
        }
        (void)sink;
        return double(t.nsecsElapsed()) / runs;
    };
    direct();
    bound();  // warm-up
    // The first pair of results is thrown away; these two come from a session and caches already
    // in use.
    const double directNs = direct();
    const double boundNs = bound();
    std::printf("joiner run, direct C API : %8.1f us\n", directNs / 1000);
    std::printf("joiner run, binding      : %8.1f us\n", boundNs / 1000);
    // A ratio of 1 means no overhead; 12 us against 10 us would print 1.200.
    std::printf("binding overhead ratio   : %8.3f (binding / direct)\n", boundNs / directNs);
    api.releaseValue(in[0]);
    api.releaseValue(in[1]);
    api.releaseSession(raw);

    // Offline recognition of one minute of speech-like frames, scaled to an hour.
    auto recognizer = VqOfflineRecognizer::open(EnginePackRoot(pack).offlineFiles(), 4);
    std::vector<float> minute;
    // 750 blocks of 1,280 samples make 960,000, or 60 s at 16 kHz. Every third block is silent and
    // the others hold one level from 0.05 to 0.8: block 4 gives 28 % 16 + 1 = 13, so 0.65.
    for (int i = 0; i < 750; ++i)
        minute.insert(minute.end(), 1280, i % 3 == 0 ? 0.0f : float(((i * 7) % 16 + 1) * 0.05));
    QElapsedTimer t;
    t.start();
    int words = 0;
    for (int i = 0; i < 5; ++i)
        words += int(recognizer->transcribe(minute).words.size());
    const double perMinuteMs = double(t.elapsed()) / 5;
    std::printf("offline recognition      : %8.1f ms per minute of audio (%d words per minute)\n", perMinuteMs, words / 5);
    // 1,200 ms per minute would print 72 s per hour and 0.02 of real time.
    std::printf("cost per hour of audio   : %8.2f s (%.4f of real time)\n", perMinuteMs * 60 / 1000, perMinuteMs / 60000);

    // The refiner over a 10-minute track: 8 s speech regions with 2 s pauses.
    std::vector<float> track;
    std::vector<SpeechRegion> regions;
    // 60 blocks of 10 s make the 10 minutes. Regions are in seconds and the track in samples, so
    // the two must agree: block 7 is speech from 70 to 78 s, followed by 32,000 zero samples.
    for (int block = 0; block < 60; ++block) {
        regions.push_back({block * 10.0, block * 10.0 + 8.0});
        track.insert(track.end(), minute.begin(), minute.begin() + 8 * 16000);
        track.insert(track.end(), 2 * 16000, 0.0f);
    }
    MemoryStore store;
    store.track = dir.path() + "/mic.wav";
    // The refiner gets the track as a path from the store, so the file has to be written before it
    // starts; writing it is not timed.
    test::writeTrack(store.track, track);
    TranscriptRefiner::Hooks hooks;
    hooks.optionsFor = plainOptions;
    // The hook keeps its own copy of the regions and copies it again per call, so it can be called
    // repeatedly.
    hooks.openDiarizer = [regions](EnginePackRoot) { return openScripted(regions); };
    // The hook borrows the recogniser. It is declared before the refiner, so it is destroyed after
    // it.
    VqOfflineRecognizer* local = recognizer.get();
    hooks.openRecognizer = [local](EnginePackRoot) { return openLocal(local); };
    // The scripted diariser needs the pack's d entries to count as installed.
    QTemporaryDir diarDir;
    {
        // This pack goes to its own directory, so the one used for the joiner and the recogniser
        // stays as it was.
        QProcess p;
        p.start("/usr/bin/python3", {QStringLiteral(ORVANE_BENCH_SOURCE_DIR) + "/scripts/fixtures/make_vq_pack.py", diarDir.path(),
                                     "--diarizer-stubs"});
        p.waitForFinished(60000);
    }
    TranscriptRefiner refiner(store, EnginePackStore(diarDir.path()), hooks);
    bool ok = false;
    QElapsedTimer r;
    r.start();
    // Runs up to its first suspension here; app.exec() then drives the rest, and the clock covers
    // both.
    refineOnce(refiner, ok, app);
    app.exec();
    const double refineMs = double(r.elapsed());
    QElapsedTimer plain;
    plain.start();
    // The baseline sends the same 60 spans of 128,000 samples through the same recogniser, so what
    // the ratio shows above 1 is the refiner's own work.
    for (const auto& region : regions) {
        std::vector<float> piece(track.begin() + long(region.start * 16000), track.begin() + long(region.end * 16000));
        recognizer->transcribe(piece);
    }
    const double plainMs = double(plain.elapsed());
    std::printf("refiner, 10 min track    : %8.1f ms (%s, %zu lines)\n", refineMs, ok ? "done" : "FAILED", store.segments.size());
    std::printf("refiner cost per hour    : %8.2f s of wall time\n", refineMs * 6 / 1000);
    // plainMs counts whole milliseconds and could be 0, so the divisor is held at 1 or more.
    std::printf("refiner / plain recognition of the same spans: %.3f\n", refineMs / std::max(plainMs, 1.0));
    // The exit code reports whether the refinement succeeded, not how fast it was.
    return ok ? 0 : 1;
}
