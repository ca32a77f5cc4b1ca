#pragma once

#include "app/core/audio_source.h"
#include "app/core/serial_queue.h"
#include "app/core/timeout.h"
#include "app/core/worker_promise.h"
#include "app/speech/asr_partial.h"
#include "app/speech/engine_asr.h"
#include "app/speech/live_segment.h"
#include "app/speech/pcm_chunker.h"
#include "app/speech/pcm_frame.h"
#include "app/speech/speech_segment.h"
#include "app/speech/vad_segmenter.h"

#include <QObject>
#include <QPointer>
#include <deque>
#include <map>
#include <memory>

#include <QCoro/QCoroTask>

namespace orv {

// Awaited before each queued utterance; the app's lets every wait through.
class TranscriptionGate {
public:
    virtual ~TranscriptionGate() = default;
    virtual QCoro::Task<void> wait();
};

// Live transcription of a running meeting: voice activity per source from the
// whisper worker, utterances queued (at most 6) for the recogniser, lines
// published with times from the meeting's start. Main thread only.
class AsrService : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxBacklog = 100;  // PCM frames waiting for voice activity, per source
    static constexpr size_t kMaxQueue = 6;

    AsrService(EngineAsr* engine, TranscriptionGate* gate, LogFn log, QObject* parent = nullptr);
    ~AsrService() override;

    QCoro::Task<void> start(PcmFrameSource* frames, int64_t timeBaseMs, AudioSourceSet sources);
    QCoro::Task<void> stop(bool flush = true);
    QCoro::Task<void> dispose();

    bool closed() const { return closed_; }
    size_t queued() const { return queue_.size(); }

Q_SIGNALS:
    void segment(const orv::LiveSegment& segment);   // synchronous
    void partial(const orv::AsrPartial& partial);    // synchronous
    void warning(const QString& text);               // queued

private:
    struct StreamUtterance {
        int64_t startSample = 0;
        int64_t fedUntil = 0;
        std::optional<int> streamId;
        bool closed = false;
    };
    struct SourceState {
        AudioSource source;
        std::shared_ptr<StreamUtterance> stream;
        SerialQueue streamChain;
        PcmChunker chunker;
        VadSegmenter segmenter;
        SerialQueue vadChain;
        int backlog = 0;
        bool backlogWarned = false;
        int64_t skippedSamples = 0;
    };
    struct QueuedUtterance {
        AudioSource source;
        SpeechSegment segment;
        int64_t timeBaseMs;
    };

    QCoro::Task<void> startOp(QPointer<PcmFrameSource> frames, int64_t base, AudioSourceSet sources);
    QCoro::Task<void> stopOp(bool flush);
    QCoro::Task<void> disposeOp();
    void onPcm(const PcmFrame& frame);
    QCoro::Task<void> runChunk(std::shared_ptr<SourceState> state, std::vector<float> samples);
    QCoro::Task<void> processChunk(std::shared_ptr<SourceState> state, std::vector<float> samples);
    void skipGap(const std::shared_ptr<SourceState>& state, int64_t frames);
    void enqueueUtterance(AudioSource source, SpeechSegment segment);
    void feedStreaming(const std::shared_ptr<SourceState>& state, std::vector<SpeechSegment> found);
    std::shared_ptr<StreamUtterance> openStreamAt(const std::shared_ptr<SourceState>& state, int64_t start);
    void dropStream(const std::shared_ptr<SourceState>& state);
    void appendStreamTask(const std::shared_ptr<SourceState>& state, std::function<QCoro::Task<void>()> task);
    QCoro::Task<void> runStreamTask(std::shared_ptr<SourceState> state, std::function<QCoro::Task<void>()> task);
    QCoro::Task<void> openTask(std::shared_ptr<StreamUtterance> stream);
    QCoro::Task<void> acceptTask(AudioSource source, std::shared_ptr<StreamUtterance> stream, std::vector<float> samples);
    QCoro::Task<void> finishTask(AudioSource source, std::shared_ptr<StreamUtterance> stream, int64_t start,
                                 int64_t end, int64_t base);
    QCoro::Task<void> cancelTask(std::shared_ptr<StreamUtterance> stream);
    QCoro::Task<void> drainQueue();
    void warn(const QString& text);
    void log(const QString& line) const;

    EngineAsr* engine_;
    TranscriptionGate* gate_;
    LogFn log_;
    SerialQueue opChain_;
    std::map<AudioSource, std::shared_ptr<SourceState>> sources_;
    QMetaObject::Connection pcm_;
    QMetaObject::Connection status_;
    std::deque<QueuedUtterance> queue_;
    std::optional<Promise<void>> queueWorker_;
    int64_t timeBaseMs_ = 0;
    bool streaming_ = false;
    bool closed_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace orv
