#include "app/speech/asr_service.h"

#include "app/core/error_text.h"
#include "app/speech/transcript_filter.h"

#include <QMetaObject>

namespace orv {

QCoro::Task<void> TranscriptionGate::wait()
{
    co_return;
}

namespace {

int64_t toMs(int64_t sample) { return sample * 1000 / 16000; }

QCoro::Task<void> nothing()
{
    co_return;
}

}  // namespace

AsrService::AsrService(EngineAsr* engine, TranscriptionGate* gate, LogFn log, QObject* parent)
    : QObject(parent), engine_(engine), gate_(gate), log_(std::move(log))
{
}

AsrService::~AsrService()
{
    *alive_ = false;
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
    QMetaObject::invokeMethod(this, [this, text] {
        if (!closed_)
            Q_EMIT warning(text);
    }, Qt::QueuedConnection);
}

QCoro::Task<void> AsrService::start(PcmFrameSource* frames, int64_t timeBaseMs, AudioSourceSet sources)
{
    QPointer<PcmFrameSource> guarded(frames);
    return opChain_.run<void>([this, guarded, timeBaseMs, sources] { return startOp(guarded, timeBaseMs, sources); });
}

QCoro::Task<void> AsrService::stop(bool flush)
{
    return opChain_.run<void>([this, flush] { return stopOp(flush); });
}

QCoro::Task<void> AsrService::dispose()
{
    return opChain_.run<void>([this] { return disposeOp(); });
}

QCoro::Task<void> AsrService::startOp(QPointer<PcmFrameSource> frames, int64_t base, AudioSourceSet sources)
{
    auto stopping = stopOp(false);
    co_await stopping;
    timeBaseMs_ = base;
    streaming_ = engine_->supportsStreaming();
    for (AudioSource source : sources) {
        auto state = std::make_shared<SourceState>();
        state->source = source;
        sources_[source] = state;
        try {
            auto reset = engine_->backend().vadReset(audioSourceIndex(source));
            co_await reset;
        } catch (const std::exception& e) {
            warn(QStringLiteral("VAD 초기화 실패 (") + audioSourceLabel(source) + QStringLiteral("): ") + errorTextOf(std::current_exception()));
        }
    }
    disconnect(status_);
    status_ = connect(engine_, &EngineAsr::status, this, [this](const QString& text) { warn(text); });
    if (frames)
        pcm_ = connect(frames.data(), &PcmFrameSource::pcmFrame, this, &AsrService::onPcm);
}

void AsrService::onPcm(const PcmFrame& frame)
{
    auto it = sources_.find(frame.source);
    if (it == sources_.end())
        return;
    std::shared_ptr<SourceState> state = it->second;
    if (state->backlog < kMaxBacklog) {
        ++state->backlog;
        runChunk(state, frame.samples);
        return;
    }
    state->skippedSamples += int64_t(frame.samples.size());
    if (!state->backlogWarned) {
        state->backlogWarned = true;
        warn(QStringLiteral("VAD가 밀려 오디오를 건너뜁니다 (") + audioSourceLabel(frame.source) + QStringLiteral(")"));
    }
}

QCoro::Task<void> AsrService::runChunk(std::shared_ptr<SourceState> state, std::vector<float> samples)
{
    std::shared_ptr<bool> alive = alive_;
    auto job = state->vadChain.run<void>([this, state, samples] { return processChunk(state, samples); });
    try {
        co_await job;
    } catch (...) {
    }
    if (!*alive)
        co_return;
    --state->backlog;
    if (state->backlog < kMaxBacklog)
        state->backlogWarned = false;
}

QCoro::Task<void> AsrService::processChunk(std::shared_ptr<SourceState> state, std::vector<float> samples)
{
    if (state->skippedSamples > 0) {
        const int64_t frames = state->chunker.closeGap(state->skippedSamples);
        state->skippedSamples = 0;
        skipGap(state, frames);
    }
    std::vector<float> whole = state->chunker.take(samples);
    if (whole.empty())
        co_return;
    const int64_t frames = int64_t(whole.size() / 512);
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
        skipGap(state, frames);
        warn(QStringLiteral("VAD 실패 (") + audioSourceLabel(state->source) + QStringLiteral("): ") + failure);
    }
}

void AsrService::skipGap(const std::shared_ptr<SourceState>& state, int64_t frames)
{
    std::optional<SpeechSegment> s = state->segmenter.skipFrames(frames);
    if (streaming_) {
        std::vector<SpeechSegment> found;
        if (s)
            found.push_back(std::move(*s));
        feedStreaming(state, std::move(found));
    } else if (s) {
        enqueueUtterance(state->source, std::move(*s));
    }
}

// ---- streaming: engine calls of one source strictly in order ----

QCoro::Task<void> AsrService::runStreamTask(std::shared_ptr<SourceState> state, std::function<QCoro::Task<void>()> task)
{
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
    runStreamTask(state, std::move(task));
}

std::shared_ptr<AsrService::StreamUtterance> AsrService::openStreamAt(const std::shared_ptr<SourceState>& state,
                                                                      int64_t start)
{
    auto stream = std::make_shared<StreamUtterance>();
    stream->startSample = start;
    stream->fedUntil = start;
    appendStreamTask(state, [this, stream] { return openTask(stream); });
    return stream;
}

void AsrService::dropStream(const std::shared_ptr<SourceState>& state)
{
    std::shared_ptr<StreamUtterance> stream = std::exchange(state->stream, nullptr);
    if (!stream)
        return;
    stream->closed = true;
    if (!closed_)
        Q_EMIT partial(AsrPartial{state->source, timeBaseMs_ + toMs(stream->startSample), std::nullopt});
    appendStreamTask(state, [this, stream] { return cancelTask(stream); });
}

void AsrService::feedStreaming(const std::shared_ptr<SourceState>& state, std::vector<SpeechSegment> found)
{
    const AudioSource source = state->source;
    for (SpeechSegment& seg : found) {
        if (state->stream && state->stream->startSample != seg.start)
            dropStream(state);
        std::shared_ptr<StreamUtterance> stream = state->stream ? state->stream : openStreamAt(state, seg.start);
        if (stream->fedUntil < seg.end) {
            const int64_t from = std::max<int64_t>(stream->fedUntil - seg.start, 0);
            std::vector<float> samples(seg.samples.begin() + std::ptrdiff_t(std::min<int64_t>(from, int64_t(seg.samples.size()))),
                                       seg.samples.end());
            stream->fedUntil = seg.end;
            if (!samples.empty())
                appendStreamTask(state, [this, source, stream, samples] { return acceptTask(source, stream, samples); });
        }
        const int64_t start = seg.start, end = seg.end, base = timeBaseMs_;
        appendStreamTask(state, [this, source, stream, start, end, base] {
            return finishTask(source, stream, start, end, base);
        });
        state->stream.reset();
    }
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
    Q_EMIT segment(LiveSegment{source, base + toMs(start), base + toMs(end), text});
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
    queue_.push_back(QueuedUtterance{source, std::move(segment), timeBaseMs_});
    if (queue_.size() > kMaxQueue) {
        const AudioSource dropped = queue_.front().source;
        queue_.pop_front();
        warn(QStringLiteral("전사 대기열이 밀려 오래된 발화를 건너뜁니다 (") + audioSourceLabel(dropped) + QStringLiteral(")"));
    }
    if (!queueWorker_) {
        queueWorker_.emplace();
        drainQueue();
    }
}

QCoro::Task<void> AsrService::drainQueue()
{
    std::shared_ptr<bool> alive = alive_;
    Promise<void> done = *queueWorker_;
    while (*alive && !queue_.empty()) {
        QueuedUtterance u = std::move(queue_.front());
        queue_.pop_front();
        const QString label = audioSourceLabel(u.source);
        QString failure;
        try {
            auto gate = gate_ ? gate_->wait() : nothing();
            co_await gate;
            if (!*alive)
                break;
            const int64_t startMs = toMs(u.segment.start);
            const int64_t endMs = toMs(u.segment.end);
            log(QStringLiteral("[AsrService] utterance ") + audioSourceName(u.source) + QLatin1Char(' ') +
                QString::number(endMs - startMs) + QStringLiteral("ms"));
            auto t = engine_->transcribe(std::move(u.segment.samples));
            const AsrResult result = co_await t;
            if (!*alive)
                break;
            if (isHallucination(result.text, result.noSpeechProbability)) {
                log(QStringLiteral("[AsrService] dropped a transcript (") + QString::number(result.text.size()) +
                    QStringLiteral(" chars, no_speech ") + QString::number(result.noSpeechProbability, 'f', 4) +
                    QStringLiteral(")"));
                continue;
            }
            if (closed_)
                continue;
            const QString text = result.text.trimmed();
            if (text.isEmpty())
                continue;
            log(QStringLiteral("[AsrService] segment ") + audioSourceName(u.source) + QLatin1Char(' ') +
                QString::number(text.size()) + QStringLiteral(" chars"));
            Q_EMIT segment(LiveSegment{u.source, u.timeBaseMs + startMs, u.timeBaseMs + endMs, text});
        } catch (...) {
            failure = errorTextOf(std::current_exception());
        }
        if (!failure.isNull() && *alive && !closed_)
            warn(QStringLiteral("전사 실패 (") + label + QStringLiteral("): ") + failure);
    }
    if (*alive)
        queueWorker_.reset();
    done.resolve();
}

QCoro::Task<void> AsrService::stopOp(bool flush)
{
    disconnect(pcm_);
    pcm_ = {};
    auto states = sources_;
    for (auto& [source, state] : states) {
        auto drained = state->vadChain.run<void>([] { return nothing(); });
        co_await drained;
        if (streaming_) {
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
    if (queueWorker_) {
        Promise<void> worker = *queueWorker_;
        co_await worker;
    }
    disconnect(status_);
    status_ = {};
}

QCoro::Task<void> AsrService::disposeOp()
{
    auto stopping = stopOp(false);
    co_await stopping;
    queue_.clear();
    closed_ = true;
}

}  // namespace orv
