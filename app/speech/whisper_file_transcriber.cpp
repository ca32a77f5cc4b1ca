/*
 * Recognises recorded tracks with whisper and stores the lines, in three ways: a whole imported
 * file, the utterances of a meeting that have no line yet, and a precise pass that replaces the
 * transcript. Each reads a track in chunks, asks the engine for speech probabilities, lets a
 * VadSegmenter cut utterances and transcribes them one by one. Files and gap jobs each hold queue_
 * from start to end, while a precise pass enters it for a few chunks at a time. Coroutines copy
 * alive_ before they wait, because this object may be destroyed before they resume.
 */
#include "app/speech/whisper_file_transcriber.h"

#include "app/core/app_exception.h"
#include "app/core/audio_source.h"
#include "app/core/error_text.h"
#include "app/database/meeting_repository.h"
#include "app/speech/speech_segment.h"
#include "app/speech/transcript_filter.h"
#include "app/speech/vad_params.h"
#include "app/speech/vad_segmenter.h"
#include "app/speech/wav_reader.h"

#include <QElapsedTimer>
#include <algorithm>

namespace orv {

namespace {

const QString kTag = QStringLiteral("[WhisperFileTranscriber] ");
// One file at a time, so one voice-activity state is enough.
constexpr int kVadKey = WhisperFileTranscriber::kFileVadKey;

// There are 16 samples to a millisecond and the rest is cut off: 24000 gives 1500, and so does
// 24015.
int64_t toMs(int64_t sample) { return sample * 1000 / 16000; }

TrackLine lineOf(const TranscriptSegmentRow& row)
{
    return TrackLine{audioSourceFromName(row.source()), row.startMs(), row.endMs(), row.content(), row.speaker(), false};
}

// Threads back to the loaded configuration's however the turn ends.
struct CallThreads {
    WhisperEngine* engine;
    CallThreads(WhisperEngine* e, int threads) : engine(e) { engine->setCallThreads(threads); }
    ~CallThreads() { engine->setCallThreads(0); }
};

}  // namespace

WhisperFileTranscriber::WhisperFileTranscriber(WhisperEngine* engine, MeetingRepository& meetings, Hooks hooks,
                                               QObject* parent)
    : QObject(parent), engine_(engine), meetings_(meetings), hooks_(std::move(hooks))
{
}

// Suspended coroutines hold their own copy of the pointer, so they can still read the flag once
// the members are gone.
WhisperFileTranscriber::~WhisperFileTranscriber() { *alive_ = false; }

void WhisperFileTranscriber::log(const QString& line) const
{
    if (hooks_.log)
        hooks_.log(line);
}

std::optional<double> WhisperFileTranscriber::progressOf(const QString& meetingId) const
{
    const auto it = progress_.find(meetingId);
    return it == progress_.end() ? std::nullopt : std::optional<double>(it->second);
}

// No value removes the entry, which is how progressOf tells a meeting that is not being worked on
// from one at 0.
void WhisperFileTranscriber::setProgress(const QString& meetingId, std::optional<double> value)
{
    if (value)
        progress_[meetingId] = *value;
    else
        progress_.erase(meetingId);
    Q_EMIT changed();
}

std::optional<QString> WhisperFileTranscriber::failureOf(const QString& meetingId) const
{
    const auto it = failures_.find(meetingId);
    return it == failures_.end() ? std::nullopt : std::optional<QString>(it->second);
}

QCoro::Task<bool> WhisperFileTranscriber::enqueue(QString meetingId)
{
    if (disposed_)
        co_return false;
    const auto alive = alive_;
    auto job = queue_.run<bool>([this, meetingId] { return run(meetingId); });
    // Emitted once the job is in the queue, and again below when it has ended, so listeners can
    // show it while it waits.
    Q_EMIT changed();
    const bool stored = co_await job;
    if (*alive)
        Q_EMIT changed();
    co_return stored;
}

QCoro::Task<bool> WhisperFileTranscriber::run(QString meetingId)
{
    // Checked again here, since the shutdown may have come while the job waited in the queue.
    if (disposed_)
        co_return false;
    const auto alive = alive_;
    QString failure;
    int lines = 0;
    try {
        auto running = meetings_.setRefineStatus(meetingId, QStringLiteral("running"));
        co_await running;
        setProgress(meetingId, 0.0);
        // A job cut short by a quit stored its first lines: it goes on after them.
        auto reading = meetings_.getSegments(meetingId);
        const auto stored = co_await reading;
        // Starts below any real time, so that with nothing stored no utterance is skipped.
        int64_t storedUntilMs = -1;
        for (const auto& row : stored)
            storedUntilMs = std::max<int64_t>(storedUntilMs, row.endMs());
        const QString track = hooks_.trackOf ? hooks_.trackOf(meetingId) : QString();
        auto transcribing = transcribeTrack(meetingId, track, storedUntilMs);
        lines = co_await transcribing;
        // Stored lines count too: a resumed job that finds nothing new after them is done, not a
        // file without speech.
        lines += int(stored.size());
    } catch (const std::exception& e) {
        failure = errorTextOf(e);
    }
    // The worker holds a large model: it goes between files, unless a
    // precise pass takes its next turn on it.
    if (passes_.empty()) {
        try {
            auto releasing = engine_->dispose();
            co_await releasing;
        } catch (...) {
        }
    }
    if (!*alive)
        co_return false;
    setProgress(meetingId, std::nullopt);
    // A shutdown leaves the status as it was, so the job is not reported as failed.
    if (disposed_) {
        log(kTag + meetingId + QStringLiteral(": stopped by shutdown"));
        co_return false;
    }
    QString status = QStringLiteral("done");
    // A new run clears the failure text of an earlier one. The texts set below are for the user,
    // while the cause goes to the log only.
    failures_.erase(meetingId);
    if (!failure.isEmpty()) {
        log(kTag + meetingId + QStringLiteral(" failed: ") + failure);
        status = QStringLiteral("failed");
        failures_[meetingId] = QStringLiteral("음성 인식이 중간에 멈췄습니다");
    } else if (lines == 0) {
        log(kTag + meetingId + QStringLiteral(": no speech found"));
        status = QStringLiteral("failed");
        failures_[meetingId] = QStringLiteral("파일에서 말소리를 찾지 못했습니다");
    } else {
        log(kTag + meetingId + QStringLiteral(": ") + QString::number(lines) + QStringLiteral(" lines"));
    }
    // A status that cannot be written is only logged, as the lines themselves were stored one by
    // one during the run.
    try {
        auto marking = meetings_.setRefineStatus(meetingId, status);
        co_await marking;
    } catch (const std::exception& e) {
        log(kTag + meetingId + QStringLiteral(" status: ") + typeNameOf(e));
    }
    co_return status == QLatin1String("done");
}

// Returns how many lines this run stored, not counting earlier ones. A shutdown ends it early with
// the count so far, while engine, file and database errors are thrown to run.
QCoro::Task<int> WhisperFileTranscriber::transcribeTrack(QString meetingId, QString track, int64_t storedUntilMs)
{
    const auto alive = alive_;
    auto loading = ensureLoaded();
    co_await loading;
    if (!*alive || disposed_)
        co_return 0;
    // Voice activity carries state from frame to frame; without the reset, the first frames would
    // be judged by the end of the previous file. It comes after the load because the engine must
    // be running to answer.
    auto resetting = engine_->vadReset(kVadKey);
    co_await resetting;

    WavReader reader = WavReader::open(track);
    const int64_t total = reader.sampleCount();
    VadSegmenter segmenter;
    std::vector<SpeechSegment> found;
    int lines = 0;
    // The bound includes total so that an empty file still gets one round, in which nothing is
    // read and the loop ends by last.
    for (int64_t at = 0; at <= total; at += kChunkSamples) {
        std::vector<float> samples;
        const bool last = at + kChunkSamples >= total;
        if (at < total) {
            samples = reader.readRange(at, std::min(total, at + kChunkSamples));
            // The file's end is padded with silence to whole frames.
            const size_t frames = (samples.size() + VadParams::kFrame - 1) / VadParams::kFrame;
            // 1000 samples make (1000 + 511) / 512 = 2 frames and grow to 1024. Only the last
            // chunk may need this: kChunkSamples must be a whole number of frames, or silence
            // would be put into the middle of the track and shift all later times.
            samples.resize(frames * VadParams::kFrame, 0.0f);
            auto probing = engine_->vadProbs(kVadKey, samples);
            const std::vector<float> probs = co_await probing;
            if (!*alive || disposed_)
                co_return lines;
            found = segmenter.addFrames(samples, probs);
        } else {
            found.clear();
        }
        // Speech that runs up to the end has no pause to close it, so the segmenter has to be
        // flushed after the last chunk.
        if (last)
            if (auto rest = segmenter.flush())
                found.push_back(std::move(*rest));
        for (SpeechSegment& segment : found) {
            const int64_t startMs = toMs(segment.start);
            // The padding can push an end past the file: with 1000 samples padded to 1024, the end
            // is held at 1000, which is 62 ms and not 64.
            const int64_t endMs = toMs(std::min(segment.end, total));
            // A resumed job scans the track from its first sample again, so voice activity goes
            // through the same frames as before, but it saves the costly recognition. With lines
            // stored up to 90000 ms, an utterance ending at 90000 is skipped and one ending at
            // 93500 is recognised.
            if (endMs <= storedUntilMs)
                continue;
            // Waited for before each utterance, so this job gives way within one utterance and not
            // only between files.
            if (hooks_.gate) {
                auto waiting = hooks_.gate();
                co_await waiting;
            }
            // The wait at the gate can outlast this object or see a shutdown, so both are checked
            // before the engine is used again.
            if (!*alive || disposed_)
                co_return lines;
            auto recognising = engine_->transcribe(std::move(segment.samples));
            const AsrResult result = co_await recognising;
            if (!*alive || disposed_)
                co_return lines;
            if (isHallucination(result.text, result.noSpeechProbability))
                continue;
            const QString text = result.text.trimmed();
            if (text.isEmpty())
                continue;
            // Stored at once and not collected, since a job that is stopped goes on after the last
            // line it stored. An imported file has a single track, which is kept as system audio.
            auto storing = meetings_.addSegment(meetingId, AudioSource::system, startMs, endMs, text);
            co_await storing;
            ++lines;
        }
        // An empty file would divide by zero here.
        if (total > 0)
            setProgress(meetingId, double(std::min(total, at + kChunkSamples)) / double(total));
        if (last)
            break;
    }
    reader.close();
    co_return lines;
}

// Either leaves the engine loaded or throws, so callers can go straight on to their requests.
// Every job calls it, because the model is released when work runs out and is also lost when the
// worker dies.
QCoro::Task<void> WhisperFileTranscriber::ensureLoaded()
{
    if (engine_->loaded())
        co_return;
    if (!hooks_.prepareModels)
        throw AppException(QStringLiteral("no whisper model"));
    const auto alive = alive_;
    auto preparing = hooks_.prepareModels();
    const WhisperConfig config = co_await preparing;
    // Preparing the models may be overtaken by a shutdown; loading after it would start the engine
    // again.
    if (!*alive || disposed_)
        throw AppException(QStringLiteral("stopped"));
    auto loading = engine_->load(config);
    co_await loading;
}

// Keeps the model while another job is queued or a precise pass is under way, which saves loading
// it again. With only the calling job pending the count is 1 and the engine is released; with one
// more waiting it is 2 and the model stays.
QCoro::Task<void> WhisperFileTranscriber::releaseIfIdle()
{
    // Called from inside a job: that job is the one pending.
    if (queue_.pending() > 1 || !passes_.empty())
        co_return;
    try {
        auto releasing = engine_->dispose();
        co_await releasing;
    } catch (...) {
    }
}

// A Scan carries the reader, the segmenter and the position of one track from step to step, so
// work on it can stop after any chunk and go on later. The matching voice-activity state lives in
// the engine under vadKey, which is why a gap scan and a precise pass use different keys.
QCoro::Task<WhisperFileTranscriber::Scan> WhisperFileTranscriber::openScan(AudioSource source, QString path, int vadKey)
{
    Scan scan;
    scan.source = source;
    scan.vadKey = vadKey;
    scan.reader = WavReader::open(path);
    scan.total = scan.reader->sampleCount();
    auto resetting = engine_->vadReset(vadKey);
    co_await resetting;
    co_return scan;
}

// Takes one chunk through voice activity and recognises the wanted utterances that close in it.
// Lines are appended to out and stored by nobody here. A shutdown is thrown as "stopped", so a
// caller cannot take a half-finished scan for a complete one.
QCoro::Task<void> WhisperFileTranscriber::scanStep(Scan& scan, Wanted wanted, std::vector<TrackLine>& out, bool gated)
{
    const auto alive = alive_;
    std::vector<SpeechSegment> found;
    const bool last = scan.at + kChunkSamples >= scan.total;
    if (scan.at < scan.total) {
        std::vector<float> samples = scan.reader->readRange(scan.at, std::min(scan.total, scan.at + kChunkSamples));
        // The track's end is padded with silence to whole frames.
        const size_t frames = (samples.size() + VadParams::kFrame - 1) / VadParams::kFrame;
        samples.resize(frames * VadParams::kFrame, 0.0f);
        auto probing = engine_->vadProbs(scan.vadKey, samples);
        const std::vector<float> probs = co_await probing;
        if (!*alive || disposed_)
            throw AppException(QStringLiteral("stopped"));
        found = scan.segmenter.addFrames(samples, probs);
    }
    if (last)
        if (auto rest = scan.segmenter.flush())
            found.push_back(std::move(*rest));
    // Moved on before the recognition below, which needs nothing more from the file because each
    // segment carries its own samples.
    scan.at += kChunkSamples;
    if (last) {
        scan.done = true;
        scan.reader->close();
    }
    for (SpeechSegment& segment : found) {
        const int64_t startMs = toMs(segment.start);
        const int64_t endMs = toMs(std::min(segment.end, scan.total));
        // Asked before the recognition, which is the expensive part, and once per utterance,
        // because the predicate of a gap job also counts.
        if (!wanted(scan.source, startMs, endMs))
            continue;
        // A gap job gives way before each utterance; a precise pass waits at the gate before it
        // takes a turn in the queue.
        if (gated && hooks_.gate) {
            auto waiting = hooks_.gate();
            co_await waiting;
            if (!*alive || disposed_)
                throw AppException(QStringLiteral("stopped"));
        }
        auto recognising = engine_->transcribe(std::move(segment.samples));
        const AsrResult result = co_await recognising;
        if (!*alive || disposed_)
            throw AppException(QStringLiteral("stopped"));
        if (isHallucination(result.text, result.noSpeechProbability))
            continue;
        const QString text = result.text.trimmed();
        if (!text.isEmpty())
            out.push_back(TrackLine{scan.source, startMs, endMs, text, std::nullopt, false});
    }
}

namespace {

// System audio first, so a microphone line can be checked against what the speakers played.
std::vector<std::pair<AudioSource, QString>> systemFirst(const WhisperFileTranscriber::Tracks& tracks)
{
    std::vector<std::pair<AudioSource, QString>> out;
    for (const AudioSource s : {AudioSource::system, AudioSource::mic})
        if (auto it = tracks.find(s); it != tracks.end())
            out.emplace_back(s, it->second);
    return out;
}

bool hasSamples(const QString& path)
{
    // A track that is missing or cannot be read counts as empty, so the other track is still
    // worked on.
    try {
        return WavReader::open(path).sampleCount() > 0;
    } catch (const std::exception&) {
        return false;
    }
}

bool echoOf(const std::function<bool(const LiveSegment&, const LiveSegment&)>& isEcho, const TrackLine& mic,
            const std::vector<TrackLine>& lines)
{
    // Only microphone lines can be echoes. They are compared with the system lines gathered so
    // far, so the system track has to be finished before the microphone's.
    if (!isEcho || mic.source != AudioSource::mic)
        return false;
    const LiveSegment m{AudioSource::mic, mic.startMs, mic.endMs, mic.text};
    for (const TrackLine& l : lines)
        if (l.source == AudioSource::system
            && isEcho(m, LiveSegment{AudioSource::system, l.startMs, l.endMs, l.text}))
            return true;
    return false;
}

}  // namespace

QCoro::Task<WhisperFileTranscriber::GapReport> WhisperFileTranscriber::recogniseGaps(QString meetingId, Tracks tracks)
{
    if (disposed_ || tracks.empty())
        co_return GapReport{};
    const auto alive = alive_;
    auto job = queue_.run<GapReport>([this, meetingId, tracks] { return gapJob(meetingId, tracks); });
    Q_EMIT changed();
    const GapReport report = co_await job;
    if (*alive)
        Q_EMIT changed();
    co_return report;
}

// Finds the utterances on the tracks that no stored line covers and stores them as new lines. The
// report counts all of those as unheard, but as recognised only the ones that gave a line: 5
// unheard and 3 recognised means that 2 were empty, taken for hallucinations or echoes.
QCoro::Task<WhisperFileTranscriber::GapReport> WhisperFileTranscriber::gapJob(QString meetingId, Tracks tracks)
{
    const auto alive = alive_;
    GapReport report;
    QString failure;
    try {
        auto reading = meetings_.getSegments(meetingId);
        const auto rows = co_await reading;
        std::vector<TrackLine> lines;
        for (const auto& row : rows)
            lines.push_back(lineOf(row));
        bool loaded = false;
        for (const auto& [source, path] : systemFirst(tracks)) {
            // A track that holds no sound (a meeting stopped at once) needs no model.
            if (!hasSamples(path))
                continue;
            if (!loaded) {
                // When the models are known to be missing, the job ends as failed here and never
                // reaches prepareModels.
                if (!engine_->loaded() && hooks_.modelsInstalled && !hooks_.modelsInstalled())
                    throw AppException(QStringLiteral("the whisper model is not installed"));
                auto loading = ensureLoaded();
                co_await loading;
                loaded = true;
            }
            auto opening = openScan(source, path, kFileVadKey);
            Scan scan = co_await opening;
            int unheard = 0;
            // Holds lines by reference, so lines added during this job count as heard in the steps
            // that follow.
            const Wanted wanted = [&lines, &unheard](AudioSource s, int64_t from, int64_t to) {
                if (track_lines::heard(lines, s, from, to))
                    return false;
                ++unheard;
                return true;
            };
            while (!scan.done) {
                std::vector<TrackLine> found;
                auto stepping = scanStep(scan, wanted, found, true);
                co_await stepping;
                for (TrackLine& line : found) {
                    if (echoOf(hooks_.isEcho, line, lines))
                        continue;
                    auto storing = meetings_.addSegment(meetingId, line.source, line.startMs, line.endMs, line.text);
                    co_await storing;
                    // Added only to a record that exists. Without the entry, a later precise pass
                    // would take this line for the user's. Starting a record here would be worse,
                    // as it would hold this line alone and make all the others look like the
                    // user's.
                    if (auto known = machineLines_.find(meetingId); known != machineLines_.end())
                        known->second.emplace(audioSourceName(line.source), line.startMs, line.endMs, line.text);
                    lines.push_back(std::move(line));
                    ++report.recognised;
                }
            }
            report.unheard += unheard;
        }
    } catch (const std::exception& e) {
        failure = errorTextOf(e);
    }
    if (!*alive)
        co_return report;
    report.failed = !failure.isNull();
    if (report.failed)
        log(kTag + meetingId + QStringLiteral(" gaps failed: ") + failure);
    if (report.unheard > 0 || report.failed)
        log(kTag + meetingId + QStringLiteral(": ") + QString::number(report.recognised) + QStringLiteral(" of ")
            + QString::number(report.unheard) + QStringLiteral(" unheard utterance(s) recognised from the tracks"));
    auto releasing = releaseIfIdle();
    co_await releasing;
    co_return report;
}

// Records the lines stored now as written by the recognisers. It has to run before the user edits,
// since an edit already made would count as machine text and could be replaced. Repeated calls add
// to the record and remove nothing from it.
QCoro::Task<void> WhisperFileTranscriber::noteMachineLines(QString meetingId)
{
    const auto alive = alive_;
    auto reading = meetings_.getSegments(meetingId);
    const auto rows = co_await reading;
    if (!*alive)
        co_return;
    auto& known = machineLines_[meetingId];
    for (const auto& row : rows)
        known.emplace(row.source(), row.startMs(), row.endMs(), row.content());
}

// Called before a correction with finished false and after it with finished true; the two readings
// are compared by row id. If row 7 changes from "helo" to "hello" between them, "hello" is
// recorded as machine text and a precise pass may replace it.
QCoro::Task<void> WhisperFileTranscriber::noteCorrection(QString meetingId, bool finished)
{
    // Without a record, replaceLines replaces every line in any case, so there is nothing to keep
    // up.
    if (!machineLines_.count(meetingId))
        co_return;
    const auto alive = alive_;
    auto reading = meetings_.getSegments(meetingId);
    const auto rows = co_await reading;
    if (!*alive)
        co_return;
    if (!finished) {
        auto& texts = beforeCorrection_[meetingId];
        // Drops what an earlier correction left behind if it never reported its end.
        texts.clear();
        for (const auto& row : rows)
            texts[row.id()] = row.content();
        co_return;
    }
    const auto before = beforeCorrection_.find(meetingId);
    // Looked up after the wait, since a precise pass may have ended meanwhile and dropped the
    // record.
    const auto known = machineLines_.find(meetingId);
    if (before == beforeCorrection_.end() || known == machineLines_.end())
        co_return;
    // Only the lines the correction changed: an edit made before it stays the user's.
    for (const auto& row : rows)
        if (const auto it = before->second.find(row.id()); it != before->second.end() && it->second != row.content())
            known->second.emplace(row.source(), row.startMs(), row.endMs(), row.content());
    beforeCorrection_.erase(before);
}

// Recognises all tracks anew and swaps the transcript in one write at the end, so a failure or
// shutdown on the way leaves the live lines in place. It returns true only when the new lines were
// written. A second call for the same meeting is refused while the first runs.
QCoro::Task<bool> WhisperFileTranscriber::precisePass(QString meetingId, Tracks tracks)
{
    if (disposed_ || tracks.empty() || passes_.count(meetingId))
        co_return false;
    const auto alive = alive_;
    // While the meeting is in this set, run and releaseIfIdle leave the model loaded between the
    // turns of the pass.
    passes_.insert(meetingId);
    setProgress(meetingId, 0.0);
    QElapsedTimer watch;
    watch.start();
    QString failure;
    bool replaced = false;
    std::vector<TrackLine> recognised;
    try {
        auto running = meetings_.setRefineStatus(meetingId, QStringLiteral("running"));
        co_await running;
        const auto ordered = systemFirst(tracks);
        for (size_t i = 0; i < ordered.size(); ++i) {
            // Each track gets an equal part of the progress: with two tracks the first covers 0 to
            // 0.5 and the second 0.5 to 1.
            auto passing = passTrack(meetingId, ordered[i].first, ordered[i].second, double(i) / double(ordered.size()),
                                     1.0 / double(ordered.size()));
            std::vector<TrackLine> lines = co_await passing;
            for (TrackLine& l : lines)
                if (!echoOf(hooks_.isEcho, l, recognised))
                    recognised.push_back(std::move(l));
        }
        if (!recognised.empty()) {
            auto replacing = replaceLines(meetingId, recognised);
            replaced = co_await replacing;
        }
    } catch (const std::exception& e) {
        failure = errorTextOf(e);
    }
    if (!*alive)
        co_return false;
    // Has to come before the release at the end, because releaseIfIdle keeps the model as long as
    // any pass is listed.
    passes_.erase(meetingId);
    forgetMachineLines(meetingId);
    setProgress(meetingId, std::nullopt);
    if (disposed_) {
        log(kTag + meetingId + QStringLiteral(": precise pass stopped by shutdown"));
        co_return false;
    }
    QString status = QStringLiteral("done");
    if (!failure.isNull()) {
        log(kTag + meetingId + QStringLiteral(" precise pass failed: ") + failure);
        status = QStringLiteral("failed");
    } else if (recognised.empty()) {
        log(kTag + meetingId + QStringLiteral(": no speech found, keeping the live transcript"));
        status = QStringLiteral("failed");
    } else if (!replaced) {
        // The meeting no longer exists, so no status is written for it.
        log(kTag + meetingId + QStringLiteral(": note removed, precise pass stopped"));
        co_return false;
    } else {
        log(kTag + meetingId + QStringLiteral(": precise pass ") + QString::number(recognised.size())
            + QStringLiteral(" lines in ") + QString::number(watch.elapsed() / 1000) + QStringLiteral("s"));
    }
    try {
        auto marking = meetings_.setRefineStatus(meetingId, status);
        co_await marking;
    } catch (const std::exception& e) {
        log(kTag + meetingId + QStringLiteral(" status: ") + typeNameOf(e));
    }
    // The last turn left the model loaded for whatever came meanwhile.
    auto releasing = queue_.run<void>([this] { return releaseIfIdle(); });
    // Runs as a queue job because releaseIfIdle takes one pending entry for its own caller; called
    // directly, it would miscount.
    co_await releasing;
    co_return status == QLatin1String("done");
}

// Scans one track in turns of at most kPassChunksPerTurn chunks, leaving the queue after each one
// so that waiting gap jobs and files can run in between. The scan and the lines live in this
// coroutine and carry over from turn to turn.
QCoro::Task<std::vector<TrackLine>> WhisperFileTranscriber::passTrack(QString meetingId, AudioSource source,
                                                                      QString path, double base, double share)
{
    const auto alive = alive_;
    std::vector<TrackLine> lines;
    std::optional<Scan> scan;
    const Wanted all = [](AudioSource, int64_t, int64_t) { return true; };
    // 0 stands for the thread count of the loaded configuration, so a missing hook changes
    // nothing.
    const int threads = hooks_.passThreads ? hooks_.passThreads() : 0;
    while (!scan || !scan->done) {
        // A meeting being recorded goes first; between turns, so do gaps and files.
        if (hooks_.gate) {
            auto waiting = hooks_.gate();
            co_await waiting;
        }
        if (!*alive || disposed_)
            throw AppException(QStringLiteral("stopped"));
        auto turn = queue_.run<void>([&]() -> QCoro::Task<void> {
            // Repeated every turn, as the worker may have died since the last one.
            auto loading = ensureLoaded();
            co_await loading;
            // Opened inside the first turn, because resetting the voice activity needs the loaded
            // engine.
            if (!scan) {
                auto opening = openScan(source, path, kPassVadKey);
                scan = co_await opening;
            }
            // Ends with the turn, so a job that runs between two turns gets the configured thread
            // count back.
            CallThreads lowered(engine_, threads);
            for (int i = 0; i < kPassChunksPerTurn && !scan->done; ++i) {
                auto stepping = scanStep(*scan, all, lines);
                co_await stepping;
            }
        });
        co_await turn;
        if (!*alive)
            throw AppException(QStringLiteral("stopped"));
        // The position goes up by whole chunks and can pass the end, so it is capped. A track
        // without samples counts as finished instead of dividing by zero. Half of the second of
        // two tracks gives 0.5 + 0.5 * 0.5 = 0.75.
        const double done = scan->total > 0 ? double(std::min(scan->at, scan->total)) / double(scan->total) : 1.0;
        setProgress(meetingId, std::clamp(base + share * done, 0.0, 1.0));
    }
    co_return lines;
}

// Merges the recognised lines with what the user wrote and writes the result only if the
// transcript is still the one it was merged from. Returns false when the meeting is gone.
QCoro::Task<bool> WhisperFileTranscriber::replaceLines(QString meetingId, std::vector<TrackLine> recognised)
{
    const auto alive = alive_;
    const auto known = machineLines_.find(meetingId);
    // An edit that lands between the read and the write makes the write try again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        auto getting = meetings_.getMeeting(meetingId);
        const auto row = co_await getting;
        if (!row || !*alive)
            co_return false;
        auto reading = meetings_.getSegments(meetingId);
        const std::vector<TranscriptSegmentRow> rows = co_await reading;
        if (!*alive)
            co_return false;
        std::vector<TrackLine> stored;
        for (const auto& r : rows) {
            // Source, times and text must all match the record for a line to count as machine
            // text, so changing a single word makes it the user's and keeps it.
            TrackLine line = lineOf(r);
            // Without a record of what the recognisers wrote (a pass the user
            // asked for later), every line is replaced, as a refinement does.
            line.byUser = known != machineLines_.end()
                          && !known->second.count(MachineLine{r.source(), r.startMs(), r.endMs(), r.content()});
            stored.push_back(std::move(line));
        }
        std::vector<SegmentDraft> drafts = track_lines::replaceKeepingUserLines(stored, recognised);
        // Compares the rows at the time of writing with the copy read above; any difference raises
        // SegmentsChangedError, and the next attempt merges from fresh rows.
        auto unchanged = [rows](const std::vector<TranscriptSegmentRow>& now) { return now == rows; };
        bool changed = false;
        try {
            auto writing = meetings_.replaceSegments(meetingId, std::move(drafts), {}, unchanged);
            co_await writing;
        } catch (const SegmentsChangedError&) {
            changed = true;
        }
        if (!changed)
            co_return true;
    }
    // After three attempts the pass gives up; precisePass catches this and marks the meeting as
    // failed.
    throw AppException(QStringLiteral("the transcript kept changing"));
}

QCoro::Task<void> WhisperFileTranscriber::dispose()
{
    // Set before the engine goes down: jobs whose requests fail because of that then see a
    // shutdown and do not report a failed recognition.
    disposed_ = true;
    auto releasing = engine_->dispose();
    co_await releasing;
}

}  // namespace orv
