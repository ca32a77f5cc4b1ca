#pragma once

#include "app/core/audio_source.h"
#include "app/meeting/meeting_event.h"
#include "app/meeting/meeting_phase.h"
#include "app/core/serial_queue.h"
#include "app/core/timeout.h"
#include "app/core/worker_promise.h"
#include "app/meeting/meeting_channel.h"
#include "app/llm/provisioning/live_speed.h"
#include "app/meeting/meeting_collaborators.h"
#include "app/meeting/meeting_hud.h"
#include "app/meeting/meeting_permissions.h"
#include "app/meeting/meeting_recorder.h"
#include "app/meeting/meeting_store.h"
#include "app/meeting/segment_writer.h"
#include "app/meeting/source_monitor.h"
#include "app/speech/asr_service.h"
#include "app/speech/engine_asr.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include <QCoro/QCoroTask>

namespace orv {

// The one owner of a meeting's recording on the app side: runs start, pause,
// resume and stop as steps of one serial chain, drives the host capture, the
// live transcription, the tracks and the meeting row; the lines, the sources,
// the card and hot key, and the permissions have helpers of their own. Main
// thread only.
class MeetingController : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kStopBudget{7000};
    static constexpr std::chrono::milliseconds kStopCaptureCap{3000};
    static constexpr std::chrono::milliseconds kAsrStopCap{5000};
    static constexpr std::chrono::milliseconds kSegmentsCap{2000};
    static constexpr std::chrono::milliseconds kDisposeAfterStop{4000};
    static constexpr std::chrono::milliseconds kDisposeAfterAbort{5000};
    static constexpr std::chrono::milliseconds kDisposeAtShutdown{3000};
    static constexpr std::chrono::milliseconds kShutdownStop{6000};
    static constexpr std::chrono::milliseconds kTick{500};
    static constexpr int64_t kSilenceMs = SourceMonitor::kSilenceMs;
    static constexpr int kMaxRestarts = 3;  // engine restarts per meeting before recording goes on without it
    static constexpr int64_t kRestartNoticeMs = 10000;  // how long the restart stays told once it is over

    struct Deps {
        EngineAsr* engine = nullptr;
        TranscriptionGate* gate = nullptr;
        LogFn log;
        SpeechModelPreparer* models = nullptr;
        MeetingChannel* channel = nullptr;
        MeetingRecorder* recorder = nullptr;
        MeetingStore* store = nullptr;
        SettingsLoader settings;
        VoiceEngineCheck checkVoiceEngine;
        RecordAudioHook recordAudio;
        // The recognised audio one live speed measurement is taken over, and
        // the machine's CPU time that tells whether other programs were busy.
        int64_t liveSpeedSampleMs = kLiveSpeedSampleMs;
        LiveSpeedMeter::CpuFn cpuLoad = readCpuSample;
    };

    explicit MeetingController(Deps deps, QObject* parent = nullptr);
    ~MeetingController() override;

    QCoro::Task<void> requestStart(std::optional<QString> folderId = std::nullopt,
                                   std::optional<QString> plannedId = std::nullopt);
    QCoro::Task<void> stop();
    QCoro::Task<void> pause();
    QCoro::Task<void> resume();
    QCoro::Task<void> attach();
    QCoro::Task<void> shutdown();
    void dispose();
    QCoro::Task<void> requestPermission(AudioSource source);
    QCoro::Task<void> openPrivacySettings(AudioSource source);
    QCoro::Task<void> refreshPermissions();
    QCoro::Task<void> applyHotkey(HotkeyOption option);
    std::chrono::milliseconds elapsed() const;

    // Observable state.
    MeetingPhase phase() const { return phase_; }
    const std::optional<QString>& errorText() const { return errorText_; }
    const std::optional<QString>& meetingId() const { return meetingId_; }
    const std::optional<QDateTime>& startedAt() const { return startedAt_; }
    const AudioSourceSet& activeSources() const { return activeSources_; }
    std::map<AudioSource, QString> notices() const;
    const std::map<AudioSource, double>& levels() const { return sources_.levels(); }
    const std::map<AudioSource, AsrPartial>& partialBySource() const { return partials_; }
    const std::optional<CapturePermissions>& permissions() const { return permissions_.permissions(); }
    const AudioSourceSet& enabledSources() const { return permissions_.enabledSources(); }
    const std::optional<AudioSource>& pendingPermission() const { return permissions_.pending(); }
    const std::optional<ModelProgress>& modelProgress() const { return modelProgress_; }
    bool hudVisible() const { return hud_.visible(); }
    const std::optional<QString>& setupNotice() const { return hud_.setupNotice(); }
    bool attachFailed() const { return attachFailed_; }
    std::optional<HudState> hudState() const;
    // What the user should know about the recogniser during a meeting: it is
    // loading, restarting after a crash, or catching up with audio it missed.
    std::optional<QString> speechNotice() const;
    // Recognised lines the database refused and that wait to be stored.
    std::optional<QString> linesNotice() const;
    int unsavedLines() const { return segments_.unsavedCount(); }
    AsrService& asr() { return *asr_; }
    // Whether that meeting (of this run) was recognised live by the faster
    // live model rather than the catalog's.
    bool recognisedByLiveModel(const QString& meetingId) const;

Q_SIGNALS:
    void changed();
    void meetingEvent(const orv::MeetingEvent& event);
    void showAppRequested();

private:
    QCoro::Task<void> enqueue(std::function<QCoro::Task<void>()> op);
    QCoro::Task<void> startOp(std::optional<QString> plannedId, std::optional<QString> folderId);
    QCoro::Task<void> startSteps(std::optional<QString> plannedId, std::optional<QString> folderId,
                                 std::optional<QString>* createdId);
    QCoro::Task<void> startCapture(QString meetingId, AudioSourceSet sources, int64_t offsetMs, bool engineReady);
    QCoro::Task<void> openEngine(WhisperConfig config);
    QCoro::Task<void> restartEngineOp(QString meetingId, QString reason);
    void onUnheardChanged();
    void onRecognised(qint64 audioMs, qint64 elapsedMs);
    QCoro::Task<void> endAfterCatchUp(QString meetingId);
    QCoro::Task<void> releaseIdleEngine();
    void giveUpCatchUp();
    QCoro::Task<void> finishRecording(std::optional<QString> reason);
    void onRecorderFailure(const RecorderFailure& failure);
    QCoro::Task<void> stopAfterWriteFailure(QString meetingId, QString text);
    QCoro::Task<void> writePendingEnd();
    int64_t endTimeOf(const QString& meetingId) const;
    QCoro::Task<void> pauseOp();
    QCoro::Task<void> resumeOp();
    QCoro::Task<void> abort(std::optional<QString> meetingId, QString text, bool quiet = false);
    QCoro::Task<void> shutdownSequence();
    QCoro::Task<void> shutdownStopOp();
    QCoro::Task<void> attachSteps();
    QCoro::Task<void> runStep(QString name, QCoro::Task<void> op, std::chrono::milliseconds limit);
    QCoro::Task<void> stopCaptureWithin(const QElapsedTimer& watch);
    QCoro::Task<void> drainAsrWithin(const QElapsedTimer& watch);
    QCoro::Task<void> hideHud();
    void onPartial(const AsrPartial& partial);
    void onEngineStatus(const QString& text);
    void onPcmFrame(const PcmFrame& frame);
    void onLevelTick();
    void onHotkey();
    void onHudAction(HudAction action);
    void setPhase(MeetingPhase phase, std::optional<QString> text = std::nullopt);
    void notify();
    void updateHud();
    void throwIfQuitting() const;
    void cancelPcm();
    void cancelStart();
    static std::chrono::milliseconds budget(const QElapsedTimer& watch, std::chrono::milliseconds cap);
    void log(const QString& line) const;

    Deps d_;
    SerialQueue chain_;
    SegmentWriter segments_;
    SourceMonitor sources_;
    MeetingHud hud_;
    MeetingPermissions permissions_;
    std::unique_ptr<AsrService> asr_;

    MeetingPhase phase_ = MeetingPhase::idle;
    std::optional<QString> errorText_;
    std::optional<QString> meetingId_;
    std::optional<QDateTime> startedAt_;
    AudioSourceSet activeSources_;
    std::map<AudioSource, AsrPartial> partials_;
    std::optional<ModelProgress> modelProgress_;
    bool attachFailed_ = false;

    // The recogniser of the meeting: its configuration (for restarts) and state.
    enum class EngineState { up, loading, restarting, failed };
    std::optional<WhisperConfig> engineConfig_;
    EngineState engineState_ = EngineState::up;
    // Each live load's speed on this machine, measured while it recognises;
    // the preparer keeps the figures and chooses the model of the next start.
    QString liveModelPath_;
    std::set<QString> liveRecognised_;
    bool measuring_ = false;
    LiveSpeedMeter meter_;
    int restarts_ = 0;
    bool restarted_ = false;
    QDateTime restartedAt_;
    // Ended meetings whose kept audio is still being recognised; each ends for
    // the work after a meeting once its last span has a line.
    std::set<QString> endPending_;

    std::optional<Promise<void>> startCancel_;
    bool recordAudio_ = false;
    std::optional<RecorderFailure> writeFailure_;
    // Sources whose track stopped taking writes while the meeting goes on.
    AudioSourceSet stoppedTracks_;
    // A meeting whose end could not be written at its stop.
    struct PendingEnd {
        QString meetingId;
        int64_t endMs = 0;
        std::optional<QString> reason;
    };
    std::optional<PendingEnd> pendingEnd_;
    QMetaObject::Connection pcm_;
    QTimer tick_;
    bool attached_ = false;
    bool disposed_ = false;
    bool quitting_ = false;
    std::optional<Promise<void>> shutdownDone_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace orv
