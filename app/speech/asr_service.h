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
#include <functional>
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
// published with times from the meeting's start. What the recogniser could not
// take live (an overflowing queue, audio while the engine loads or restarts, a
// failed call) is kept as a span of the stored track and recognised, in order,
// whenever the recogniser has nothing live to do. Main thread only.
class AsrService : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxBacklog = 100;  // PCM frames waiting for voice activity, per source
    static constexpr size_t kMaxQueue = 6;

    static constexpr int kCatchUpVadKey = 2;   // voice activity of kept spans, apart from the live streams
    static constexpr int kMaxAttempts = 3;     // a kept span that fails this often with a working engine is given up

    // Samples [from, to) of a source's stored track (sample 0 is the meeting's start).
    using TrackReader = std::function<std::vector<float>(AudioSource source, int64_t from, int64_t to)>;
    struct RunTrack {
        QString meetingId;
        TrackReader read;  // none: nothing is stored, kept utterances stay in memory
    };

    AsrService(EngineAsr* engine, TranscriptionGate* gate, LogFn log, QObject* parent = nullptr);
    ~AsrService() override;

    // engineReady false: the recogniser is still loading; audio waits on the
    // track until resumeEngine.
    QCoro::Task<void> start(PcmFrameSource* frames, int64_t timeBaseMs, AudioSourceSet sources, RunTrack track = {},
                            bool engineReady = true);
    QCoro::Task<void> stop(bool flush = true);
    QCoro::Task<void> dispose();

    // The recogniser is gone (crashed, restarting): audio from now on waits on the track.
    void suspendEngine();
    // The recogniser is back: live work goes on and the kept spans are recognised.
    void resumeEngine();
    bool engineUp() const { return engineUp_; }
    // Kept spans not recognised yet, of one meeting or of all.
    int unheardCount(const QString& meetingId = {}) const;
    // Forgets the kept spans of a meeting (all when empty) that can no longer be recognised.
    void dropUnheard(const QString& meetingId = {});

    bool closed() const { return closed_; }
    size_t queued() const { return queue_.size(); }
    // Audio waits for voice activity, or an utterance or a kept span is being recognised.
    bool recognising() const;

Q_SIGNALS:
    void segment(const orv::LiveSegment& segment);   // synchronous
    void partial(const orv::AsrPartial& partial);    // synchronous
    void warning(const QString& text);               // queued
    // The kept spans changed (one added, recognised or given up).
    void unheardChanged();
    // One recognition ended: the audio's length and the time it took (synchronous).
    void recognised(qint64 audioMs, qint64 elapsedMs);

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
        int64_t received = 0;        // samples of this run so far, skipped ones included
        int64_t skippedSamples = 0;
        int64_t skipFrom = 0;        // run position of the first skipped sample
    };
    struct QueuedUtterance {
        AudioSource source;
        SpeechSegment segment;
        int64_t timeBaseMs;
    };
    struct Gap {
        int64_t from = 0;
        int64_t count = 0;
    };
    // A stretch of a stored track without a line: one utterance (cut) or audio
    // that voice activity has not seen yet. Positions are track samples.
    struct UnheardSpan {
        QString meetingId;
        TrackReader read;
        AudioSource source = AudioSource::system;
        int64_t from = 0;
        int64_t to = 0;
        bool cut = false;
        std::vector<float> samples;  // only when there is no track to read again
        int attempts = 0;
        bool abandoned = false;  // dropped while being recognised
    };

    QCoro::Task<void> startOp(QPointer<PcmFrameSource> frames, int64_t base, AudioSourceSet sources, RunTrack track,
                              bool up);
    QCoro::Task<void> stopOp(bool flush);
    QCoro::Task<void> disposeOp();
    void onPcm(const PcmFrame& frame);
    QCoro::Task<void> runChunk(std::shared_ptr<SourceState> state, std::vector<float> samples, Gap gap);
    QCoro::Task<void> processChunk(std::shared_ptr<SourceState> state, std::vector<float> samples, Gap gap);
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
    void startQueueWorker();
    QCoro::Task<void> transcribeLive(QueuedUtterance u);
    QCoro::Task<void> catchUpOne();
    QCoro::Task<std::vector<UnheardSpan>> cutSpan(const UnheardSpan& span);
    QCoro::Task<bool> engineLost();
    void publish(AudioSource source, int64_t startMs, int64_t endMs, const AsrResult& result, const QString& meetingId,
                 const QString& tag);
    void keepRaw(AudioSource source, int64_t runFrom, int64_t runTo);
    void keepUtterance(AudioSource source, SpeechSegment segment, int64_t timeBaseMs, int attempts);
    void keep(UnheardSpan span);
    void settleLiveWaiters();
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
    std::deque<UnheardSpan> unheard_;         // in track order
    std::optional<UnheardSpan> inFlight_;     // the kept span being recognised
    std::vector<Promise<void>> liveWaiters_;  // stops waiting for the live queue
    bool liveBusy_ = false;
    RunTrack track_;
    bool engineUp_ = true;
    std::optional<Promise<void>> queueWorker_;
    int64_t timeBaseMs_ = 0;
    bool streaming_ = false;
    bool closed_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace orv
