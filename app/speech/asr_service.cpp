/*
 * Turns PCM frames of several audio sources into transcript segments, and remembers audio it could
 * not process so that it can be recognised later. onPcm counts samples and starts a chunk;
 * processChunk asks the engine for speech probabilities and lets the segmenter find utterances.
 * These go to the engine as streams, or into a queue drained by a single worker, which turns to
 * the remembered spans once the live queue is empty. start, stop and dispose run on one chain.
 * Coroutines that copy alive_ check it after a wait, because the service may have been destroyed
 * meanwhile.
 */
#include "app/speech/asr_service.h"

#include "app/core/error_text.h"
#include "app/core/task_helpers.h"
#include "app/speech/transcript_filter.h"

#include <QElapsedTimer>
#include <QMetaObject>
#include <QTimer>
#include <algorithm>

namespace orv {

// This gate completes at once, so it holds nothing back.
QCoro::Task<void> TranscriptionGate::wait()
{
    co_return;
}

namespace {

// Samples are at 16 kHz, so one 512-sample frame is 32 ms. The division drops fractions: 100
// samples give 6 ms.
int64_t toMs(int64_t sample) { return sample * 1000 / 16000; }

// An already finished task, used where no gate is set and as an empty job whose completion shows
// that a chain has worked off what was before it.
QCoro::Task<void> nothing()
{
    co_return;
}

QCoro::Task<void> sleepFor(int ms)
{
    // The timer's lambda holds its own copy of the promise, so the timer can resolve it
    // independently of this coroutine's local.
    Promise<void> later;
    QTimer::singleShot(ms, [later]() mutable { later.resolve(); });
    co_await later;
}

// A failed call is judged only once the engine's own death report had time to land.
constexpr int kSettleMs = 300;
// Voice activity of a kept span reads about a second of the track at a time.
constexpr int64_t kCatchUpChunk = 512 * 32;

}  // namespace

AsrService::AsrService(EngineAsr* engine, TranscriptionGate* gate, LogFn log, QObject* parent)
    : QObject(parent), engine_(engine), gate_(gate), log_(std::move(log))
{
}

AsrService::~AsrService()
{
    *alive_ = false;
    // alive_ is cleared first, so a coroutine that resumes later through its own copy of the flag
    // sees that the object must not be touched.
    disconnect(pcm_);
    disconnect(status_);
}

void AsrService::log(const QString& line) const
{
    if (log_)
        log_(line);
}

void AsrService::warn(const QString& text)
{
    if (closed_)
        return;
    // Delivered from the event loop, so a receiver never runs in the middle of the method that
    // warned. closed_ is tested again there because dispose may have finished in between.
    QMetaObject::invokeMethod(this, [this, text] {
        if (!closed_)
            Q_EMIT warning(text);
    }, Qt::QueuedConnection);
}

QCoro::Task<void> AsrService::start(PcmFrameSource* frames, int64_t timeBaseMs, AudioSourceSet sources, RunTrack track,
                                     bool engineReady)
{
    // The operation may wait behind earlier ones on the chain, and the frame source can be deleted
    // by then. startOp sees a null pointer in that case and connects nothing.
    QPointer<PcmFrameSource> guarded(frames);
    return opChain_.run<void>([this, guarded, timeBaseMs, sources, track = std::move(track), engineReady] {
        return startOp(guarded, timeBaseMs, sources, track, engineReady);
    });
}

QCoro::Task<void> AsrService::stop(bool flush)
{
    return opChain_.run<void>([this, flush] { return stopOp(flush); });
}

QCoro::Task<void> AsrService::dispose()
{
    return opChain_.run<void>([this] { return disposeOp(); });
}

QCoro::Task<void> AsrService::startOp(QPointer<PcmFrameSource> frames, int64_t base, AudioSourceSet sources,
                                       RunTrack track, bool up)
{
    // The previous run ends before any field changes: its stop may still keep skipped audio and
    // publish utterances, and both use the old track_ and timeBaseMs_. Without a flush, speech
    // still open in that run is not finished.
    auto stopping = stopOp(false);
    co_await stopping;
    track_ = track;
    engineUp_ = up;
    timeBaseMs_ = base;
    streaming_ = engine_->supportsStreaming();
    for (AudioSource source : sources) {
        auto state = std::make_shared<SourceState>();
        state->source = source;
        sources_[source] = state;
        // With the engine down the state is still created, so onPcm counts the samples and marks
        // them as skipped. resumeEngine makes the reset up later.
        if (!engineUp_)
            continue;
        try {
            auto reset = engine_->backend().vadReset(audioSourceIndex(source));
            co_await reset;
        } catch (const std::exception& e) {
            warn(QStringLiteral("VAD 초기화 실패 (") + audioSourceLabel(source) + QStringLiteral("): ") + errorTextOf(std::current_exception()));
        }
    }
    disconnect(status_);
    status_ = connect(engine_, &EngineAsr::status, this, [this](const QString& text) { warn(text); });
    // Connected last, when each source has its state and its reset has been tried, so no frame
    // reaches a half-prepared run.
    if (frames)
        pcm_ = connect(frames.data(), &PcmFrameSource::pcmFrame, this, &AsrService::onPcm);
}

void AsrService::onPcm(const PcmFrame& frame)
{
    auto it = sources_.find(frame.source);
    if (it == sources_.end())
        return;
    std::shared_ptr<SourceState> state = it->second;
    // received counts skipped samples as well, which keeps positions in step with the track
    // whatever happens to a chunk.
    const int64_t at = state->received;
    state->received += int64_t(frame.samples.size());
    if (engineUp_ && state->backlog < kMaxBacklog) {
        ++state->backlog;
        // The chunk carries the gap in front of it, so both are handled in order on the source's
        // chain. After 16000 samples, two skipped frames of 1600 give a gap from 16000 with a
        // count of 3200.
        const Gap gap{state->skipFrom, std::exchange(state->skippedSamples, 0)};
        runChunk(state, frame.samples, gap);
        return;
    }
    // Only the first skipped frame sets the start; later ones just lengthen the gap. The warning
    // below comes once per jam, and runChunk arms it again when the backlog falls.
    if (state->skippedSamples == 0)
        state->skipFrom = at;
    state->skippedSamples += int64_t(frame.samples.size());
    if (engineUp_ && !state->backlogWarned) {
        state->backlogWarned = true;
        warn(QStringLiteral("VAD가 밀려 오디오를 건너뜁니다 (") + audioSourceLabel(frame.source) + QStringLiteral(")"));
    }
}

// Started by onPcm without being awaited, so samples are taken by value: the frame they came from
// is gone before the chain gets to them.
QCoro::Task<void> AsrService::runChunk(std::shared_ptr<SourceState> state, std::vector<float> samples, Gap gap)
{
    std::shared_ptr<bool> alive = alive_;
    auto job = state->vadChain.run<void>([this, state, samples, gap] { return processChunk(state, samples, gap); });
    try {
        co_await job;
    } catch (...) {
    }
    if (!*alive)
        co_return;
    // Reached after a thrown job too. If a failure left the count raised, the backlog would fill
    // up for good and all further audio would be skipped.
    --state->backlog;
    if (state->backlog < kMaxBacklog)
        state->backlogWarned = false;
}

QCoro::Task<void> AsrService::processChunk(std::shared_ptr<SourceState> state, std::vector<float> samples, Gap gap)
{
    if (gap.count > 0) {
        // The samples still waiting for a whole frame become silence with the gap.
        const int64_t pending = int64_t(state->chunker.pending().size());
        // After 16000 samples, 31 frames are used and 128 samples wait. A gap of 3200 then closes
        // with those 128, so the kept audio runs from 15872 to 19200. The segmenter advances by
        // the same stretch, so later utterances keep their true times.
        const int64_t frames = state->chunker.closeGap(gap.count);
        skipGap(state, frames);
        keepRaw(state->source, gap.from - pending, gap.from + gap.count);
    }
    std::vector<float> whole = state->chunker.take(samples);
    if (whole.empty())
        co_return;
    const int64_t frames = int64_t(whole.size() / 512);
    // Read before the segmenter moves on, because a failed chunk needs its starting position for
    // keepRaw.
    const int64_t wholeFrom = state->segmenter.frameIndex() * 512;
    QString failure;
    try {
        auto probsTask = engine_->vadProbs(audioSourceIndex(state->source), whole);
        const std::vector<float> probs = co_await probsTask;
        std::vector<SpeechSegment> found = state->segmenter.addFrames(whole, probs);
        if (streaming_) {
            feedStreaming(state, std::move(found));
        } else {
            for (SpeechSegment& s : found)
                enqueueUtterance(state->source, std::move(s));
        }
    } catch (...) {
        failure = errorTextOf(std::current_exception());
    }
    if (!failure.isNull()) {
        // A failed chunk is treated like a gap: the segmenter steps over its frames and the audio
        // is kept for another pass. Without the step, later speech would be placed too early.
        skipGap(state, frames);
        keepRaw(state->source, wholeFrom, wholeFrom + frames * 512);
        if (engineUp_ && engine_->isReady())
            warn(QStringLiteral("VAD 실패 (") + audioSourceLabel(state->source) + QStringLiteral("): ") + failure);
        else
            engineUp_ = false;  // the worker is gone: audio waits on the track until it is back
    }
}

void AsrService::skipGap(const std::shared_ptr<SourceState>& state, int64_t frames)
{
    // Skipping may close an utterance that was open before the gap; it is passed on like any
    // other.
    std::optional<SpeechSegment> s = state->segmenter.skipFrames(frames);
    if (streaming_) {
        std::vector<SpeechSegment> found;
        if (s)
            found.push_back(std::move(*s));
        // Called even with nothing found, because the skip can end the open speech, and
        // feedStreaming then drops the stream that belonged to it.
        feedStreaming(state, std::move(found));
    } else if (s) {
        enqueueUtterance(state->source, std::move(*s));
    }
}

// ---- streaming: engine calls of one source strictly in order ----

QCoro::Task<void> AsrService::runStreamTask(std::shared_ptr<SourceState> state, std::function<QCoro::Task<void>()> task)
{
    // The failure is caught here for each task, so one failed engine call becomes a warning and
    // the tasks behind it still get their turn.
    std::shared_ptr<bool> alive = alive_;
    const AudioSource source = state->source;
    QString failure;
    try {
        auto job = state->streamChain.run<void>(std::move(task));
        co_await job;
    } catch (...) {
        failure = errorTextOf(std::current_exception());
    }
    if (!failure.isNull() && *alive)
        warn(QStringLiteral("스트리밍 전사 실패 (") + audioSourceLabel(source) + QStringLiteral("): ") + failure);
}

void AsrService::appendStreamTask(const std::shared_ptr<SourceState>& state, std::function<QCoro::Task<void>()> task)
{
    // The returned task is deliberately not awaited: callers go on at once, and the source's
    // streamChain alone sets the order.
    runStreamTask(state, std::move(task));
}

std::shared_ptr<AsrService::StreamUtterance> AsrService::openStreamAt(const std::shared_ptr<SourceState>& state,
                                                                      int64_t start)
{
    auto stream = std::make_shared<StreamUtterance>();
    stream->startSample = start;
    stream->fedUntil = start;
    // The stream is handed out before the engine has given it an id. Tasks appended later run
    // behind openTask and find the id there, or find none if the opening failed.
    appendStreamTask(state, [this, stream] { return openTask(stream); });
    return stream;
}

void AsrService::dropStream(const std::shared_ptr<SourceState>& state)
{
    std::shared_ptr<StreamUtterance> stream = std::exchange(state->stream, nullptr);
    if (!stream)
        return;
    // Set at once, so accept tasks already waiting do nothing when their turn comes. The cancel
    // goes through the chain too, because an opening already under way may still store an id that
    // has to be released.
    stream->closed = true;
    if (!closed_)
        Q_EMIT partial(AsrPartial{state->source, timeBaseMs_ + toMs(stream->startSample), std::nullopt});
    appendStreamTask(state, [this, stream] { return cancelTask(stream); });
}

void AsrService::feedStreaming(const std::shared_ptr<SourceState>& state, std::vector<SpeechSegment> found)
{
    const AudioSource source = state->source;
    for (SpeechSegment& seg : found) {
        // The start sample identifies an utterance. A stream with another start belongs to speech
        // the segmenter has since discarded or moved.
        if (state->stream && state->stream->startSample != seg.start)
            dropStream(state);
        std::shared_ptr<StreamUtterance> stream = state->stream ? state->stream : openStreamAt(state, seg.start);
        if (stream->fedUntil < seg.end) {
            // Only the part not yet sent is fed. For a segment from 10240 to 20480 already fed up
            // to 15360, from is 5120 and the last 5120 samples go out. A segment with fewer
            // samples than that yields an empty part.
            const int64_t from = std::max<int64_t>(stream->fedUntil - seg.start, 0);
            std::vector<float> samples(seg.samples.begin() + std::ptrdiff_t(std::min<int64_t>(from, int64_t(seg.samples.size()))),
                                       seg.samples.end());
            stream->fedUntil = seg.end;
            if (!samples.empty())
                appendStreamTask(state, [this, source, stream, samples] { return acceptTask(source, stream, samples); });
        }
        // Copied into the task, which may run after the segment is gone.
        const int64_t start = seg.start, end = seg.end, base = timeBaseMs_;
        appendStreamTask(state, [this, source, stream, start, end, base] {
            return finishTask(source, stream, start, end, base);
        });
        state->stream.reset();
    }
    // After the finished segments comes the speech still going on: it gets a stream of its own, or
    // the current one is dropped if nobody is speaking.
    const std::optional<int64_t> open = state->segmenter.openSpeechStart();
    if (!open) {
        dropStream(state);
        return;
    }
    if (state->stream && state->stream->startSample != *open)
        dropStream(state);
    if (!state->stream)
        state->stream = openStreamAt(state, *open);
    std::shared_ptr<StreamUtterance> stream = state->stream;
    // fedUntil moves forward as soon as the samples are queued, not when the engine has taken
    // them; otherwise the next chunk would queue the same samples again.
    const int64_t end = state->segmenter.bufferStart() + state->segmenter.bufferLength();
    if (stream->fedUntil < end) {
        std::vector<float> samples = state->segmenter.copyRange(stream->fedUntil, end);
        stream->fedUntil = end;
        if (!samples.empty())
            appendStreamTask(state, [this, source, stream, samples] { return acceptTask(source, stream, samples); });
    }
}

QCoro::Task<void> AsrService::openTask(std::shared_ptr<StreamUtterance> stream)
{
    // A stream dropped before its turn is never opened, and cancelTask then finds no id and does
    // nothing either.
    if (stream->closed)
        co_return;
    auto opening = engine_->openStream();
    const int id = co_await opening;
    stream->streamId = id;
}

QCoro::Task<void> AsrService::acceptTask(AudioSource source, std::shared_ptr<StreamUtterance> stream,
                                         std::vector<float> samples)
{
    if (!stream->streamId || stream->closed)
        co_return;
    auto accepting = engine_->acceptStream(*stream->streamId, std::move(samples));
    const std::optional<QString> text = co_await accepting;
    // Checked again because the stream can be dropped during the call. A late partial would bring
    // back the text that dropStream has just cleared.
    if (text && !stream->closed && !closed_)
        Q_EMIT partial(AsrPartial{source, timeBaseMs_ + toMs(stream->startSample), text});
}

QCoro::Task<void> AsrService::finishTask(AudioSource source, std::shared_ptr<StreamUtterance> stream, int64_t start,
                                         int64_t end, int64_t base)
{
    if (!stream->streamId || stream->closed)
        co_return;
    auto finishing = engine_->finishStream(*stream->streamId);
    const AsrResult result = co_await finishing;
    // The partial is cleared before the text is judged, so it also disappears when the final
    // transcript is filtered out or empty.
    if (!closed_)
        Q_EMIT partial(AsrPartial{source, base + toMs(start), std::nullopt});
    if (isHallucination(result.text)) {
        log(QStringLiteral("[AsrService] dropped a streamed transcript (") + QString::number(result.text.size()) +
            QStringLiteral(" chars)"));
        co_return;
    }
    const QString text = result.text.trimmed();
    if (closed_ || text.isEmpty())
        co_return;
    log(QStringLiteral("[AsrService] streamed segment ") + audioSourceName(source) + QLatin1Char(' ') +
        QString::number(text.size()) + QStringLiteral(" chars"));
    Q_EMIT segment(LiveSegment{source, base + toMs(start), base + toMs(end), text, track_.meetingId});
}

QCoro::Task<void> AsrService::cancelTask(std::shared_ptr<StreamUtterance> stream)
{
    if (!stream->streamId)
        co_return;
    auto cancelling = engine_->cancelStream(*stream->streamId);
    co_await cancelling;
}

void AsrService::enqueueUtterance(AudioSource source, SpeechSegment segment)
{
    // The time base is stored with the utterance, so its position stays tied to the run it was cut
    // in.
    queue_.push_back(QueuedUtterance{source, std::move(segment), timeBaseMs_});
    if (queue_.size() > kMaxQueue) {
        // The new utterance stays in the live queue and the oldest makes room. It goes to the kept
        // spans with no attempt counted, so it is late rather than lost.
        QueuedUtterance oldest = std::move(queue_.front());
        queue_.pop_front();
        warn(QStringLiteral("전사 대기열이 밀려 오래된 발화를 나중에 전사합니다 (") + audioSourceLabel(oldest.source) +
             QStringLiteral(")"));
        keepUtterance(oldest.source, std::move(oldest.segment), oldest.timeBaseMs, 0);
    }
    startQueueWorker();
}

void AsrService::startQueueWorker()
{
    // A promise in queueWorker_ means a worker is running. It is set before drainQueue starts,
    // which copies it at once and may even finish and clear it before returning.
    if (!queueWorker_ && !closed_) {
        queueWorker_.emplace();
        drainQueue();
    }
}

// ---- kept spans ----

void AsrService::keepRaw(AudioSource source, int64_t runFrom, int64_t runTo)
{
    // Kept positions are counted from the start of the track at 16 samples per ms. With a time
    // base of 2000 ms, run samples 15872 to 19200 become 47872 to 51200.
    const int64_t base = timeBaseMs_ * 16;
    runFrom = std::max<int64_t>(runFrom, 0);
    if (runTo <= runFrom)
        return;
    // Without a reader the samples cannot be fetched again, and raw stretches carry none of their
    // own.
    if (!track_.read) {
        log(QStringLiteral("[AsrService] unheard audio lost (no track) ") + audioSourceName(source) + QLatin1Char(' ') +
            QString::number(toMs(runTo - runFrom)) + QStringLiteral("ms"));
        return;
    }
    // Audio the voice activity has not seen joins the kept stretch it continues.
    for (auto it = unheard_.rbegin(); it != unheard_.rend(); ++it) {
        // A distance of up to one frame still counts as joined: a stretch that ended at 47400 is
        // extended by one starting at 47872. The span being worked on has left this list, so it
        // never grows while it is read.
        if (!it->cut && it->source == source && it->meetingId == track_.meetingId && it->to >= base + runFrom - 512
            && it->from <= base + runTo) {
            it->from = std::min(it->from, base + runFrom);
            it->to = std::max(it->to, base + runTo);
            Q_EMIT unheardChanged();
            return;
        }
    }
    UnheardSpan span;
    span.meetingId = track_.meetingId;
    span.read = track_.read;
    span.source = source;
    span.from = base + runFrom;
    span.to = base + runTo;
    keep(std::move(span));
}

void AsrService::keepUtterance(AudioSource source, SpeechSegment segment, int64_t timeBaseMs, int attempts)
{
    UnheardSpan span;
    span.meetingId = track_.meetingId;
    span.read = track_.read;
    span.source = source;
    span.from = timeBaseMs * 16 + segment.start;
    span.to = timeBaseMs * 16 + segment.end;
    // Marks the span as one finished utterance, so catchUpOne recognises it directly without
    // another voice activity pass.
    span.cut = true;
    span.attempts = attempts;
    // Samples are carried along only if there is no track to read them from, which keeps long
    // waiting lists small.
    if (!span.read)
        span.samples = std::move(segment.samples);
    keep(std::move(span));
}

void AsrService::keep(UnheardSpan span)
{
    log(QStringLiteral("[AsrService] kept ") + (span.cut ? QStringLiteral("utterance ") : QStringLiteral("audio ")) +
        audioSourceName(span.source) + QLatin1Char(' ') + QString::number(toMs(span.from)) + QLatin1Char('-') +
        QString::number(toMs(span.to)) + QStringLiteral("ms"));
    // In track order within the meeting; an earlier meeting's spans go first.
    auto at = unheard_.end();
    while (at != unheard_.begin() && std::prev(at)->meetingId == span.meetingId && std::prev(at)->from > span.from)
        --at;
    unheard_.insert(at, std::move(span));
    Q_EMIT unheardChanged();
    // With the engine down the span just waits; resumeEngine starts the worker. If one is already
    // running this does nothing, as its loop looks at the list again.
    if (engineUp_)
        startQueueWorker();
}

bool AsrService::recognising() const
{
    if (queueWorker_)
        return true;
    for (const auto& [source, state] : sources_)
        if (state->backlog > 0)
            return true;
    return false;
}

int AsrService::unheardCount(const QString& meetingId) const
{
    int n = 0;
    for (const UnheardSpan& s : unheard_)
        n += meetingId.isEmpty() || s.meetingId == meetingId ? 1 : 0;
    // The span in progress is no longer in the list, so it is added here, unless it has been given
    // up. An empty meeting id counts all meetings.
    if (inFlight_ && !inFlight_->abandoned && (meetingId.isEmpty() || inFlight_->meetingId == meetingId))
        ++n;
    return n;
}

void AsrService::dropUnheard(const QString& meetingId)
{
    const auto before = unheard_.size();
    std::erase_if(unheard_, [&](const UnheardSpan& s) { return meetingId.isEmpty() || s.meetingId == meetingId; });
    // A span in progress cannot be taken out of the list, so it is only marked. catchUpOne then
    // puts back neither its pieces nor the span itself after a failure, and announces the change
    // when it ends.
    if (inFlight_ && (meetingId.isEmpty() || inFlight_->meetingId == meetingId))
        inFlight_->abandoned = true;
    if (unheard_.size() != before) {
        log(QStringLiteral("[AsrService] gave up ") + QString::number(before - unheard_.size()) +
            QStringLiteral(" unheard span(s)"));
        Q_EMIT unheardChanged();
    }
}

void AsrService::suspendEngine()
{
    // From here onPcm marks new audio as skipped, and the worker moves queued utterances to the
    // kept spans. A call already under way is not interrupted.
    engineUp_ = false;
}

void AsrService::resumeEngine()
{
    if (closed_)
        return;
    engineUp_ = true;
    streaming_ = engine_->supportsStreaming();
    // A new worker starts every stream's voice activity afresh.
    for (auto& [source, state] : sources_)
        detach(engine_->backend().vadReset(audioSourceIndex(source)));
    Q_EMIT unheardChanged();
    // Works off the spans that gathered while the engine was down.
    startQueueWorker();
}

// After a failed call: is the recogniser itself gone? Then everything waits for it.
QCoro::Task<bool> AsrService::engineLost()
{
    std::shared_ptr<bool> alive = alive_;
    if (engineUp_ && engine_->isReady()) {
        // The wait is needed only while the engine still looks healthy; one already known to be
        // down is reported at once.
        auto settling = sleepFor(kSettleMs);
        co_await settling;
    }
    if (!*alive)
        co_return true;
    // Besides answering, this marks the engine as down, which stops the worker from trying further
    // spans. Callers must check their own alive flag before using the answer.
    if (!engine_->isReady())
        engineUp_ = false;
    co_return !engineUp_;
}

void AsrService::publish(AudioSource source, int64_t startMs, int64_t endMs, const AsrResult& result,
                         const QString& meetingId, const QString& tag)
{
    // The filter also gets the no-speech probability here, which the streaming path does not pass.
    // The log takes the length, not the words.
    if (isHallucination(result.text, result.noSpeechProbability)) {
        log(QStringLiteral("[AsrService] dropped a transcript (") + QString::number(result.text.size()) +
            QStringLiteral(" chars, no_speech ") + QString::number(result.noSpeechProbability, 'f', 4) +
            QStringLiteral(")"));
        return;
    }
    if (closed_)
        return;
    const QString text = result.text.trimmed();
    if (text.isEmpty())
        return;
    log(QStringLiteral("[AsrService] ") + tag + audioSourceName(source) + QLatin1Char(' ') +
        QString::number(text.size()) + QStringLiteral(" chars"));
    Q_EMIT segment(LiveSegment{source, startMs, endMs, text, meetingId});
}

QCoro::Task<void> AsrService::transcribeLive(QueuedUtterance u)
{
    std::shared_ptr<bool> alive = alive_;
    const QString label = audioSourceLabel(u.source);
    // Relative to the run; the utterance's own time base is added when it is published.
    const int64_t startMs = toMs(u.segment.start);
    const int64_t endMs = toMs(u.segment.end);
    // With a track the utterance can be read again; without one it is kept for a retry.
    std::vector<float> samples = track_.read ? std::move(u.segment.samples) : u.segment.samples;
    // A catch block cannot contain co_await, so the failure is carried out as text and engineLost
    // is awaited after the block.
    QString failure;
    try {
        auto gate = gate_ ? gate_->wait() : nothing();
        co_await gate;
        if (!*alive)
            co_return;
        log(QStringLiteral("[AsrService] utterance ") + audioSourceName(u.source) + QLatin1Char(' ') +
            QString::number(endMs - startMs) + QStringLiteral("ms"));
        QElapsedTimer took;
        took.start();
        auto t = engine_->transcribe(std::move(samples));
        const AsrResult result = co_await t;
        if (!*alive)
            co_return;
        // Reports the length of the audio beside the time the engine took, both in ms and without
        // the wait at the gate.
        Q_EMIT recognised(endMs - startMs, took.elapsed());
        publish(u.source, u.timeBaseMs + startMs, u.timeBaseMs + endMs, result, track_.meetingId,
                QStringLiteral("segment "));
    } catch (...) {
        failure = errorTextOf(std::current_exception());
    }
    if (failure.isNull() || !*alive || closed_)
        co_return;
    // The utterance waits on the track for another try.
    auto lost = engineLost();
    const bool gone = co_await lost;
    if (!*alive)
        co_return;
    if (!gone)
        warn(QStringLiteral("전사 실패 (") + label + QStringLiteral("): ") + failure);
    // A failure caused by a lost engine does not count as an attempt; any other failure uses up
    // the first one.
    keepUtterance(u.source, std::move(u.segment), u.timeBaseMs, gone ? 0 : 1);
}

// Voice activity over a kept stretch of audio: its utterances, as kept spans.
QCoro::Task<std::vector<AsrService::UnheardSpan>> AsrService::cutSpan(const UnheardSpan& span)
{
    std::shared_ptr<bool> alive = alive_;
    std::vector<UnheardSpan> out;
    // Catch-up has its own voice activity key and its own segmenter, so it does not disturb the
    // state of the live sources.
    auto resetting = engine_->backend().vadReset(kCatchUpVadKey);
    co_await resetting;
    VadSegmenter segmenter;
    std::vector<SpeechSegment> found;
    const int64_t length = span.to - span.from;
    for (int64_t at = 0; at < length && *alive; at += kCatchUpChunk) {
        std::vector<float> samples = span.read(span.source, span.from + at, span.from + std::min(length, at + kCatchUpChunk));
        if (samples.empty())
            break;  // the track ends early (its writes failed)
        // The engine gets whole frames, so a short last read is filled up with silence: 1000
        // samples become 1024.
        samples.resize((samples.size() + 511) / 512 * 512, 0.0f);
        auto probing = engine_->vadProbs(kCatchUpVadKey, samples);
        const std::vector<float> probs = co_await probing;
        for (SpeechSegment& s : segmenter.addFrames(samples, probs))
            found.push_back(std::move(s));
    }
    if (auto rest = segmenter.flush())
        found.push_back(std::move(*rest));
    for (const SpeechSegment& s : found) {
        UnheardSpan u;
        u.meetingId = span.meetingId;
        u.read = span.read;
        u.source = span.source;
        u.from = span.from + s.start;
        // The silence added at the end can carry an utterance past the span, so its end is cut
        // back; one lying wholly in that silence is left out below.
        u.to = std::min(span.to, span.from + s.end);
        u.cut = true;
        if (u.to > u.from)
            out.push_back(std::move(u));
    }
    co_return out;
}

QCoro::Task<void> AsrService::catchUpOne()
{
    std::shared_ptr<bool> alive = alive_;
    // Moved out of the list but kept in a member, so unheardCount can still count it and
    // dropUnheard can mark it while the engine works.
    inFlight_ = std::move(unheard_.front());
    unheard_.pop_front();
    UnheardSpan& span = *inFlight_;
    QString failure;
    try {
        if (!span.cut) {
            auto cutting = cutSpan(span);
            std::vector<UnheardSpan> pieces = co_await cutting;
            if (!*alive)
                co_return;
            log(QStringLiteral("[AsrService] catch-up ") + audioSourceName(span.source) + QLatin1Char(' ') +
                QString::number(toMs(span.to - span.from)) + QStringLiteral("ms: ") + QString::number(pieces.size()) +
                QStringLiteral(" utterance(s)"));
            if (!span.abandoned)
                for (auto it = pieces.rbegin(); it != pieces.rend(); ++it)
                    unheard_.push_front(std::move(*it));
        } else {
            std::vector<float> samples =
                span.samples.empty() && span.read ? span.read(span.source, span.from, span.to) : span.samples;
            // If the track returns nothing for this stretch, there is nothing to recognise and the
            // span is finished without a retry.
            if (!samples.empty()) {
                auto gate = gate_ ? gate_->wait() : nothing();
                co_await gate;
                if (!*alive)
                    co_return;
                log(QStringLiteral("[AsrService] catch-up utterance ") + audioSourceName(span.source) +
                    QLatin1Char(' ') + QString::number(toMs(span.to - span.from)) + QStringLiteral("ms"));
                QElapsedTimer took;
                took.start();
                auto t = engine_->transcribe(std::move(samples));
                const AsrResult result = co_await t;
                if (!*alive)
                    co_return;
                Q_EMIT recognised(toMs(span.to - span.from), took.elapsed());
                publish(span.source, toMs(span.from), toMs(span.to), result, span.meetingId,
                        QStringLiteral("caught-up segment "));
            }
        }
    } catch (...) {
        failure = errorTextOf(std::current_exception());
    }
    if (!*alive)
        co_return;
    UnheardSpan done = std::move(*inFlight_);
    inFlight_.reset();
    if (!failure.isNull() && !done.abandoned) {
        auto lost = engineLost();
        const bool gone = co_await lost;
        if (!*alive)
            co_return;
        // Only failures with the engine present count. While it is gone, the span keeps its
        // attempts and waits at the front, however often that happens.
        if (!gone)
            ++done.attempts;
        if (done.attempts < kMaxAttempts) {
            unheard_.push_front(std::move(done));
        } else {
            warn(QStringLiteral("전사 실패 (") + audioSourceLabel(done.source) + QStringLiteral("): ") + failure);
        }
    }
    Q_EMIT unheardChanged();
}

void AsrService::settleLiveWaiters()
{
    // Both conditions matter: the last utterance has already left the queue while it is being
    // recognised.
    if (!queue_.empty() || liveBusy_)
        return;
    for (Promise<void>& w : std::exchange(liveWaiters_, {}))
        w.resolve();
}

QCoro::Task<void> AsrService::drainQueue()
{
    std::shared_ptr<bool> alive = alive_;
    // Copied, because queueWorker_ is cleared before the end and the service itself may be gone by
    // then. disposeOp waits on this promise.
    Promise<void> done = *queueWorker_;
    while (*alive && !closed_) {
        // Live speech goes first. Each round handles one item, so a new utterance waits for at
        // most the kept span in progress, not for the whole list.
        if (!queue_.empty()) {
            QueuedUtterance u = std::move(queue_.front());
            queue_.pop_front();
            if (!engineUp_) {
                // With the engine down, queued speech moves to the kept spans, so a waiting stop
                // can complete instead of hanging until the engine returns.
                keepUtterance(u.source, std::move(u.segment), u.timeBaseMs, 0);
                settleLiveWaiters();
                continue;
            }
            liveBusy_ = true;
            auto live = transcribeLive(std::move(u));
            co_await live;
            if (!*alive)
                break;
            liveBusy_ = false;
            settleLiveWaiters();
            continue;
        }
        if (engineUp_ && !unheard_.empty()) {
            auto catching = catchUpOne();
            co_await catching;
            continue;
        }
        break;
    }
    if (*alive) {
        liveBusy_ = false;
        // Cleared before the waiters resume, so that code they run can start a new worker.
        queueWorker_.reset();
        for (Promise<void>& w : std::exchange(liveWaiters_, {}))
            w.resolve();
    }
    done.resolve();
}

QCoro::Task<void> AsrService::stopOp(bool flush)
{
    // Disconnected before the first wait, so no new audio joins the run while it is being closed.
    disconnect(pcm_);
    pcm_ = {};
    // A copy, because the loop waits between sources and must not depend on the member map
    // meanwhile.
    auto states = sources_;
    for (auto& [source, state] : states) {
        // The empty job ends after the chunks queued before it, so the segmenter is at rest when
        // it is flushed below.
        auto drained = state->vadChain.run<void>([] { return nothing(); });
        co_await drained;
        // A gap normally travels with the next chunk; at the end of a run there is none, so it is
        // kept here.
        if (state->skippedSamples > 0) {
            keepRaw(source, state->skipFrom, state->skipFrom + state->skippedSamples);
            state->skippedSamples = 0;
        }
        if (streaming_) {
            // With a flush, speech still open becomes a last segment and its stream is finished;
            // without one the stream is cancelled and its partial cleared.
            std::optional<SpeechSegment> s = flush ? state->segmenter.flush() : std::nullopt;
            if (s)
                feedStreaming(state, {std::move(*s)});
            else
                dropStream(state);
            auto streamed = state->streamChain.run<void>([] { return nothing(); });
            co_await streamed;
        } else if (flush) {
            std::optional<SpeechSegment> s = state->segmenter.flush();
            if (s)
                enqueueUtterance(source, std::move(*s));
        }
    }
    sources_.clear();
    // What was queued live is recognised before the stop completes; kept spans
    // go on in the background.
    if (queueWorker_ && (!queue_.empty() || liveBusy_)) {
        Promise<void> waiter;
        liveWaiters_.push_back(waiter);
        // Also protects the caller's next step: live utterances read track_ when they are
        // published or kept, and startOp replaces it as soon as this stop returns.
        co_await waiter;
    }
    // Status texts are passed on until here, so those sent during the last recognitions still
    // arrive as warnings.
    disconnect(status_);
    status_ = {};
}

QCoro::Task<void> AsrService::disposeOp()
{
    auto stopping = stopOp(false);
    co_await stopping;
    queue_.clear();
    // Set only after the stop, so utterances already queued are still published. From here on
    // warnings and segments are silenced, and the worker leaves its loop after the item in hand.
    closed_ = true;
    if (queueWorker_) {
        Promise<void> worker = *queueWorker_;
        // The worker may still be in an engine call for a kept span; waiting for its promise
        // ensures it has left the loop before dispose completes.
        co_await worker;
    }
}

}  // namespace orv
