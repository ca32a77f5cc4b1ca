/*
 * Turns recordings into speaker-labelled transcripts, one meeting at a time. Callers queue an id
 * and wait; a single pump loop takes ids in order and opens a diariser and a recogniser for each
 * job. In a track, the diariser's speech regions decide which spans are transcribed while speaker
 * turns are still being worked out; the tracks are then merged into lines. The stored transcript
 * is replaced only if it still equals the job's snapshot; otherwise its lines stay and just take
 * the speakers. A shared flag tells resumed coroutines and callbacks whether the object still
 * exists.
 */
#include "app/speech/engine/transcript_refiner.h"

#include "app/speech/engine/transcript_merge.h"

#include "app/core/timeout.h"
#include "app/core/worker_promise.h"
#include "app/speech/engine/vq_offline_worker.h"
#include "app/speech/wav_reader.h"

#include <QElapsedTimer>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <algorithm>
#include <cmath>

namespace orv {

namespace {

constexpr int kRate = 16000;
const QString kTag = QStringLiteral("[TranscriptRefiner] ");

class WorkerRecognizer : public RefineRecognizer {
public:
    explicit WorkerRecognizer(std::unique_ptr<VqOfflineWorker> w) : worker_(std::move(w)) {}
    QCoro::Task<int> setHotwords(QStringList hotwords) override { return worker_->setHotwords(std::move(hotwords)); }
    QCoro::Task<EngineTranscript> transcribe(std::vector<float> samples) override { return worker_->transcribe(std::move(samples)); }
    QCoro::Task<void> close() override { return worker_->close(); }

private:
    std::unique_ptr<VqOfflineWorker> worker_;
};

QString typeName(const std::exception& e)
{
    if (auto* app = dynamic_cast<const AppException*>(&e))
        return app->typeName();
    return QStringLiteral("Exception");
}

}  // namespace

QCoro::Task<std::unique_ptr<RefineRecognizer>> openRefineRecognizer(EnginePackRoot root)
{
    auto spawning = VqOfflineWorker::spawn(root.offlineFiles(), 4);
    auto worker = co_await spawning;
    co_return std::make_unique<WorkerRecognizer>(std::move(worker));
}

// Shared by everyone waiting for one id. Waiters hold their own pointer, so the result can still
// be read after the map entry is gone.
struct TranscriptRefiner::Pending {
    Promise<void> done;
    bool result = false;
};

struct TranscriptRefiner::Job {
    int64_t id = 0;
    RefineEngine engine;
    bool interim = false;
    std::vector<RefineSegmentDraft> interimLines;  // of finished tracks
    std::vector<RefineSegmentDraft> snapshot;      // the transcript as last read or written
    QElapsedTimer interimClock;
};

TranscriptRefiner::TranscriptRefiner(RefinerStore& store, EnginePackStore packStore, Hooks hooks, QObject* parent)
    : QObject(parent), store_(store), packStore_(std::move(packStore)), hooks_(std::move(hooks)), alive_(std::make_shared<bool>(true))
{
    if (!hooks_.openRecognizer)
        hooks_.openRecognizer = openRefineRecognizer;
    if (!hooks_.openDiarizer)
        hooks_.openDiarizer = openRefineDiarizer;
}

// Coroutines and callbacks hold their own pointer to the flag, so they can still read it when this
// object is gone.
TranscriptRefiner::~TranscriptRefiner()
{
    *alive_ = false;
}

// The recogniser and the diariser may come from different pack roots, so each is searched for
// separately.
bool TranscriptRefiner::engineAvailable() const
{
    return packStore_.findRoot([](const EnginePackRoot& r) { return r.hasRecognizer(); })
           && packStore_.findRoot([](const EnginePackRoot& r) { return r.hasDiarizer(); });
}

bool TranscriptRefiner::canRefine(int64_t id) const
{
    return engineAvailable() && !store_.existingTracks(id).empty();
}

std::optional<double> TranscriptRefiner::progressOf(int64_t id) const
{
    auto it = progress_.find(id);
    if (it == progress_.end())
        return std::nullopt;
    return it->second;
}

void TranscriptRefiner::notify()
{
    if (!disposed_)
        Q_EMIT changed();
}

void TranscriptRefiner::log(const QString& line) const
{
    if (hooks_.log)
        hooks_.log(line);
}

void TranscriptRefiner::setProgress(int64_t id, double value)
{
    progress_[id] = std::clamp(value, 0.0, 1.0);
    notify();
}

namespace {

QCoro::Task<void> waitIdle(Promise<void> idle)
{
    co_await idle;
}

// Can be awaited or left to run on its own; either way the error stops here.
QCoro::Task<void> ignoreFailure(QCoro::Task<void> task)
{
    try {
        co_await task;
    } catch (...) {
    }
}

}  // namespace

// A second request for an id that is queued or running joins the first and gets the same result.
QCoro::Task<bool> TranscriptRefiner::enqueue(int64_t id)
{
    std::shared_ptr<Pending> pending;
    if (auto it = pending_.find(id); it != pending_.end()) {
        pending = it->second;
    } else {
        pending = std::make_shared<Pending>();
        pending_[id] = pending;
        progress_[id] = 0.0;
        queue_.push_back(id);
        ignoreFailure(store_.setRefineStatus(id, QStringLiteral("queued")));
        notify();
        // QCoro tasks start at once, so this runs until its first suspension. A pump already at
        // work will find the new id in the queue.
        if (!pumping_)
            pump();
    }
    co_await pending->done;
    co_return pending->result;
}

QCoro::Task<void> TranscriptRefiner::pump()
{
    pumping_ = true;
    // A fresh promise for each round, since the last one may already be resolved.
    idle_ = Promise<void>();
    std::shared_ptr<bool> alive = alive_;
    while (*alive && !queue_.empty()) {
        const int64_t id = queue_.front();
        queue_.erase(queue_.begin());
        bool result = false;
        try {
            result = co_await run(id);
        } catch (...) {
            result = false;
        }
        // The object may have been destroyed during the job, so the local copy of the flag is
        // tested before members are used again.
        if (!*alive)
            co_return;
        // The entry goes before the waiters wake, so one that asks again for this id starts a new
        // job and does not join the finished one.
        auto pending = pending_[id];
        pending_.erase(id);
        progress_.erase(id);
        notify();
        pending->result = result;
        pending->done.resolve();
    }
    pumping_ = false;
    idle_.resolve();
}

QCoro::Task<void> TranscriptRefiner::dispose()
{
    disposed_ = true;
    // Jobs still queued yield false without touching their status; the running one ends on its own.
    for (int64_t id : std::exchange(queue_, {})) {
        // The queue is already empty at this point, so the pump cannot start any of these ids.
        auto pending = pending_[id];
        pending_.erase(id);
        progress_.erase(id);
        pending->done.resolve();
    }
    if (pumping_)
        co_await withTimeout(waitIdle(idle_), std::chrono::seconds(5), QStringLiteral("refiner dispose"), {});
}

QCoro::Task<bool> TranscriptRefiner::run(int64_t id)
{
    if (disposed_)
        co_return false;
    // The meeting may have been deleted while it waited in the queue.
    const bool exists = co_await store_.meetingExists(id);
    if (!exists)
        co_return false;
    const auto recognizerRoot = packStore_.findRoot([](const EnginePackRoot& r) { return r.hasRecognizer(); });
    const auto diarizerRoot = packStore_.findRoot([](const EnginePackRoot& r) { return r.hasDiarizer(); });
    const auto tracks = store_.existingTracks(id);
    if (!recognizerRoot || !diarizerRoot || tracks.empty() || !hooks_.openDiarizer) {
        co_await ignoreFailure(store_.setRefineStatus(id, QStringLiteral("skipped")));
        co_return false;
    }
    co_await store_.setRefineStatus(id, QStringLiteral("running"));
    noSpeech_.erase(id);
    Job job;
    job.id = id;
    // A handler cannot co_await, so the error's type name is carried out and the status is written
    // below. Empty means no error.
    QString failure;
    bool result = false;
    try {
        result = co_await runJob(id, job);
    } catch (const std::exception& e) {
        failure = typeName(e);
    }
    if (!failure.isEmpty()) {
        bool stillThere = false;
        try {
            // An error that comes from deleting the meeting or its audio in mid-run is not
            // recorded as a failure.
            stillThere = co_await store_.meetingExists(id);
            stillThere = stillThere && !store_.existingTracks(id).empty();
        } catch (...) {
        }
        if (stillThere) {
            log(kTag + QString::number(id) + QStringLiteral(" failed: ") + failure);
            co_await ignoreFailure(store_.setRefineStatus(id, QStringLiteral("failed")));
        } else {
            log(kTag + QString::number(id) + QStringLiteral(": note or recording removed, stopped"));
        }
        result = false;
    }
    // Reached after success and after a caught error alike, so the workers are closed before the
    // pump starts the next job.
    co_await closeEngine(job);
    co_return result;
}

QCoro::Task<void> TranscriptRefiner::closeEngine(Job& job)
{
    if (job.engine.diarizer)
        co_await ignoreFailure(job.engine.diarizer->close());
    // Each close swallows its own error, so a diariser that fails to close does not keep the
    // recogniser open.
    if (job.engine.recognizer)
        co_await ignoreFailure(job.engine.recognizer->close());
    job.engine = {};
}

QCoro::Task<bool> TranscriptRefiner::transcriptUnchanged(Job& job)
{
    const auto now = co_await store_.getSegments(job.id);
    // Compares all fields line by line, so a changed time or speaker counts as an edit just as
    // changed text does.
    co_return now == job.snapshot;
}

QCoro::Task<bool> TranscriptRefiner::mergeIntoChanged(Job& job, std::vector<RefineSegmentDraft> lines, SpeakerNames names)
{
    // Edits and late lines that came in while the job ran win over the
    // refined text; they only take its speakers.
    log(kTag + QString::number(job.id) + QStringLiteral(": transcript changed during refinement, keeping it with its speakers"));
    auto merging = store_.mergeSpeakers(job.id, std::move(lines), std::move(names));
    co_await merging;
    co_await store_.setRefineStatus(job.id, QStringLiteral("done"));
    co_await store_.speakerNames(job.id);
    co_return true;
}

QCoro::Task<bool> TranscriptRefiner::runJob(int64_t id, Job& job)
{
    QElapsedTimer watch;
    watch.start();
    const auto options = co_await hooks_.optionsFor(id);
    // run has checked that both roots exist, which the dereference depends on.
    const EnginePackRoot diarRoot = *packStore_.findRoot([](const EnginePackRoot& r) { return r.hasDiarizer(); });
    const EnginePackRoot asrRoot = *packStore_.findRoot([](const EnginePackRoot& r) { return r.hasRecognizer(); });
    job.engine.diarizer = co_await hooks_.openDiarizer(diarRoot);
    try {
        job.engine.recognizer = co_await hooks_.openRecognizer(asrRoot);
    } catch (...) {
        // The first worker is closed (by the caller's closeEngine) before the error goes on.
        throw;
    }
    if (!options.hotwords.isEmpty())
        co_await job.engine.recognizer->setHotwords(options.hotwords);
    job.snapshot = co_await store_.getSegments(id);
    // Partial results are saved only where there was no transcript at the start, so they do not
    // cover lines already there.
    job.interim = job.snapshot.empty();

    const auto tracks = store_.existingTracks(id);
    std::vector<refine::RefinedTrack> refined;
    int index = 0;
    for (const auto& [source, path] : tracks) {
        auto track = co_await refineSource(job, source, path, index++, int(tracks.size()));
        if (track.words.empty() && !job.interim) {
            refined.push_back(std::move(track));
            continue;
        }
        const auto lines = refine::wordsToLines(source, track.words);
        job.interimLines.insert(job.interimLines.end(), lines.begin(), lines.end());
        refined.push_back(std::move(track));
    }
    auto [lines, names] = refine::mergeTracks(refined);
    lines = refine::normalizeLines(options, std::move(lines));
    if (lines.empty()) {
        noSpeech_.insert(id);
        // Written here because returning false without an exception does not enter run's failure
        // branch.
        co_await store_.setRefineStatus(id, QStringLiteral("failed"));
        log(kTag + QString::number(id) + QStringLiteral(": no speech found, keeping the live transcript"));
        co_return false;
    }
    const bool unchanged = co_await transcriptUnchanged(job);
    if (!unchanged) {
        auto merging = mergeIntoChanged(job, std::move(lines), std::move(names));
        co_return co_await merging;
    }
    const int lineCount = int(lines.size());
    QSet<QString> keys;
    for (const auto& l : lines)
        if (l.speakerKey)
            keys.insert(*l.speakerKey);
    bool changedMeanwhile = false;
    try {
        // lines and names are not moved, as both are needed again if the store reports a change.
        co_await store_.replaceSegments(id, lines, names);
    } catch (const TranscriptChangedException&) {
        changedMeanwhile = true;  // an edit landed after the last look
    }
    if (changedMeanwhile) {
        auto merging = mergeIntoChanged(job, std::move(lines), std::move(names));
        co_return co_await merging;
    }
    co_await store_.setRefineStatus(id, QStringLiteral("done"));
    co_await store_.speakerNames(id);
    log(kTag + QString::number(id) + QStringLiteral(": ") + QString::number(lineCount) + QStringLiteral(" lines, ")
        + QString::number(keys.size()) + QStringLiteral(" speakers in ") + QString::number(watch.elapsed() / 1000) + QStringLiteral("s"));
    // Without the hook the recording is kept. Deletion comes last, after the transcript is stored;
    // a job that ended in a merge has returned above and keeps its audio.
    bool keep = true;
    if (hooks_.keepRecordings)
        keep = co_await hooks_.keepRecordings();
    if (!keep)
        co_await store_.deleteMeetingAudio(id);
    co_return true;
}

namespace {

// Shared by the diarising coroutine and the transcribing one: speech is resolved once regions are
// known or diarisation ends, ended only when it is over.
struct DiarState {
    Promise<void> speech;
    std::optional<std::vector<SpeechRegion>> regions;
    std::optional<std::vector<SpeakerTurn>> turns;
    std::exception_ptr error;
    bool finished = false;
    Promise<void> ended;
    double fraction = 0;
};

QCoro::Task<void> driveDiarization(QCoro::Task<std::vector<SpeakerTurn>> task, std::shared_ptr<DiarState> s)
{
    try {
        auto turns = co_await task;
        s->turns = std::move(turns);
    } catch (...) {
        s->error = std::current_exception();
    }
    s->finished = true;
    // Releases the waiter even if no region list came; otherwise refineSource would wait for ever.
    s->speech.resolve();
    s->ended.resolve();
}

// Reads [from, to) of the track off the main thread.
QCoro::Task<std::vector<float>> readSpan(WavReader& reader, int64_t from, int64_t to)
{
    QFuture<std::vector<float>> f = QtConcurrent::run([&reader, from, to] { return reader.readRange(from, to); });
    co_return co_await f;
}

// Sum of squares over 1600 samples, 0.1 s at 16 kHz. The caller must make sure that i + 1600 lies
// within the buffer.
double energyAt(const std::vector<float>& s, size_t i)
{
    double e = 0;
    for (size_t k = i; k < i + 1600; ++k)
        e += double(s[k]) * s[k];
    return e;
}

}  // namespace

QCoro::Task<void> TranscriptRefiner::interimSave(Job& job, AudioSource source, const std::vector<TimedWord>& words)
{
    // Starts from the finished tracks and cuts the current track's words afresh, so repeated saves
    // do not double any line.
    std::vector<RefineSegmentDraft> lines = job.interimLines;
    const auto current = refine::wordsToLines(source, words);
    lines.insert(lines.end(), current.begin(), current.end());
    if (lines.empty())
        co_return;
    try {
        const bool exists = co_await store_.meetingExists(job.id);
        if (!exists)
            co_return;
        const bool unchanged = co_await store_.getSegments(job.id) == job.snapshot;
        if (!unchanged)
            co_return;  // the final check reports it
        co_await store_.replaceSegments(job.id, lines, {});
        // Read back so that this job's own save is not later taken for an edit.
        job.snapshot = co_await store_.getSegments(job.id);
    } catch (const std::exception& e) {
        log(kTag + QString::number(job.id) + QStringLiteral(": interim save failed: ") + typeName(e));
    }
}

QCoro::Task<refine::RefinedTrack> TranscriptRefiner::refineSource(Job& job, AudioSource source, const QString& path,
                                                                   int index, int count)
{
    QElapsedTimer watch;
    watch.start();
    const int64_t id = job.id;
    auto state = std::make_shared<DiarState>();
    double transcribed = 0;
    std::shared_ptr<bool> alive = alive_;
    // Each track has an equal share, half for diarising and half for transcribing. For the second
    // of two tracks at 0.8 and 0.4 this gives 0.5 + (0.4 + 0.2) / 2 = 0.8.
    auto report = [this, alive, id, index, count, state](double t) {
        if (*alive)
            setProgress(id, double(index) / count + (0.5 * state->fraction + 0.5 * t) / count);
    };
    auto onFraction = [state, report, &transcribed](double d) {
        state->fraction = d;
        report(transcribed);
    };
    auto onSpeech = [state](std::vector<SpeechRegion> regions) {
        // Only the first region list counts; a later one is ignored, as transcription may already
        // be running on the first.
        if (!state->regions) {
            state->regions = std::move(regions);
            state->speech.resolve();
        }
    };
    // Not awaited: diarisation goes on by itself while the speech it has found is transcribed.
    driveDiarization(job.engine.diarizer->diarizeFile(path, onFraction, onSpeech), state);

    WavReader reader = WavReader::open(path);
    co_await state->speech;
    const int64_t speechSeconds = watch.elapsed() / 1000;
    if (!state->regions) {
        if (state->error)
            std::rethrow_exception(state->error);
        // Diarisation ended without a region list: its turns are the speech.
        std::vector<SpeechRegion> fromTurns;
        for (const auto& t : state->turns.value_or(std::vector<SpeakerTurn>{}))
            fromTurns.push_back({t.start, t.end});
        state->regions = fromTurns;
    }
    const auto spans = refine::speechSpans(*state->regions);
    double total = 0;
    for (const auto& s : spans)
        total += s.end - s.start;
    job.interimClock.start();

    std::vector<TimedWord> words;
    const int64_t fileCount = reader.sampleCount();
    double done = 0;
    for (const auto& span : spans) {
        // Limits the span to the file. The lower bound for the end is the start, so a span past
        // the end becomes empty and not negative.
        const int64_t from = std::clamp<int64_t>(refine::roundHalfAway(span.start * kRate), 0, fileCount);
        const int64_t to = std::clamp<int64_t>(refine::roundHalfAway(span.end * kRate), from, fileCount);
        // Taken from the clamped sample, so word times match the audio that was really read.
        const double spanStart = double(from) / kRate;
        const double spanSeconds = double(to - from) / kRate;
        // Cut into pieces of at most about 60 s, reading one piece at a time.
        double pos = 0;
        while (true) {
            double cut = spanSeconds;
            // A longer rest is cut at the quietest 0.1 s between 50 and 60 s from pos. For a 130 s
            // span whose quietest stretch starts at 55.0, the cut is 55.05, the middle of that
            // stretch. As 74.95 s remain, the next search covers 105.05 to 115.05.
            if (spanSeconds - pos > 60) {
                // Stands if no stretch below can be measured.
                cut = pos + 60;
                const int64_t windowFrom = refine::roundHalfAway((pos + 50) * kRate);
                const int64_t windowTo = std::min<int64_t>(refine::roundHalfAway((pos + 60) * kRate) + 1600, to - from);
                const std::vector<float> window = co_await readSpan(reader, from + windowFrom, from + windowTo);
                double best = INFINITY;
                for (double e = pos + 50; e + 0.1 <= pos + 60; e += 0.05) {
                    const int64_t i = refine::roundHalfAway(e * kRate);
                    if (i < 0 || i + 1600 > to - from)
                        break;
                    const int64_t local = i - windowFrom;
                    if (local < 0 || local + 1600 > int64_t(window.size()))
                        break;
                    const double energy = energyAt(window, size_t(local));
                    // Strict, so the earliest of equally quiet places wins; in pure silence the
                    // cut is pos + 50.05.
                    if (energy < best) {
                        best = energy;
                        cut = e + 0.05;
                    }
                }
            }
            const int64_t pieceFrom = std::clamp<int64_t>(refine::roundHalfAway(pos * kRate), 0, to - from);
            const int64_t pieceTo = std::clamp<int64_t>(refine::roundHalfAway(cut * kRate), pieceFrom, to - from);
            // Pieces under 0.1 s are not sent to the recogniser.
            if (pieceTo - pieceFrom >= 1600) {
                std::vector<float> samples = co_await readSpan(reader, from + pieceFrom, from + pieceTo);
                const EngineTranscript t = co_await job.engine.recognizer->transcribe(std::move(samples));
                // Word times count from the start of the piece. With spanStart 12 and pos 55.05, a
                // word at 1.2 lands at 68.25.
                for (const auto& w : t.words)
                    words.push_back({w.word, spanStart + pos + w.start, spanStart + pos + w.end});
            }
            if (cut >= spanSeconds)
                break;
            pos = cut;
        }
        // Uses the unclamped length, as total does, so the share ends at 1 even if a span ran past
        // the file.
        done += span.end - span.start;
        transcribed = total > 0 ? done / total : 1;
        report(transcribed);
        if (job.interim && job.interimClock.elapsed() >= interimInterval.count()) {
            co_await interimSave(job, source, words);
            // Restarted after the save, so the time it took does not count toward the next
            // interval.
            job.interimClock.start();
        }
    }
    transcribed = 1;
    report(1);
    const int64_t transcribeSeconds = watch.elapsed() / 1000;
    // The turns may arrive after the last word, and the merge needs both.
    co_await state->ended;
    reader.close();
    if (state->error)
        std::rethrow_exception(state->error);
    log(kTag + QString::number(id) + QLatin1Char(' ') + audioSourceName(source) + QStringLiteral(": speech ")
        + QString::number(speechSeconds) + QStringLiteral("s, transcribe ") + QString::number(transcribeSeconds)
        + QStringLiteral("s, diarize ") + QString::number(watch.elapsed() / 1000) + QStringLiteral("s (")
        + QString::number(spans.size()) + QStringLiteral(" spans)"));
    co_return refine::RefinedTrack{source, state->turns.value_or(std::vector<SpeakerTurn>{}), std::move(words)};
}

}  // namespace orv
