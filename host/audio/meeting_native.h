#pragma once

#include "app/core/message_value.h"
#include "app/core/method_channel.h"
#include "app/meeting/meeting_channel_contract.h"
#include "host/audio/capture_engine.h"
#include "host/audio/dispatch_queue.h"
#include "host/audio/level_meter.h"
#include "host/audio/pcm_stream.h"
#include "host/audio/permission_probe.h"
#include "host/audio/process_activity.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QWindow>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>

namespace orv::host {

// The host's half of the meeting channel. It owns the channel, the PCM event
// stream, the host's four audio work queues, the capture engines and the level
// meter; other host services (HUD, hot key, player, files) plug their method
// handlers in with setMethodHandler. Made once at start-up, kept for the life
// of the process; used from the main thread.
class MeetingNative : public std::enable_shared_from_this<MeetingNative> {
public:
    // Answers one call; throws PlatformException for an error triple.
    using Handler = std::function<QCoro::Task<Value>(Value arguments)>;

    struct Options {
        SoundServer soundServer;
        // Longest wait for "startCapture" before it gives up and stops what started.
        std::chrono::milliseconds startTimeout{10000};
        std::chrono::milliseconds shutdownTimeout{2000};
        std::shared_ptr<PermissionProbe> probe;  // default: a probe of soundServer
        ActivityFactory activities;              // default: the login manager's idle inhibitor
        HostLog log;                             // default: the Qt log
    };

    static std::shared_ptr<MeetingNative> create(Messenger& messenger, Options options);
    static std::shared_ptr<MeetingNative> create(Messenger& messenger) { return create(messenger, Options{}); }
    ~MeetingNative();
    MeetingNative(const MeetingNative&) = delete;
    MeetingNative& operator=(const MeetingNative&) = delete;

    // Installs or replaces the handler of one method of the channel contract.
    // Returns false (and installs nothing) for a name the contract does not list.
    bool setMethodHandler(const QString& method, Handler handler);
    // Steps run first by shutdown on the main thread (hide the HUD, drop the hot key).
    void addShutdownStep(std::function<void()> step);
    // Dispatches one call; a name without handler gets MissingPluginException.
    QCoro::Task<Value> handle(MethodCall call);
    // A call to the app whose reply is not read ("onHotkey", "onHudAction").
    void invokeOnApp(const QString& method, Value arguments = {});

    // Stops capture (waiting at most the shutdown timeout) after the shutdown steps.
    void shutdown();

    void setWindow(QWindow* window) { window_ = window; }
    std::shared_ptr<LevelMeter> meter() const { return meter_; }
    DispatchQueue& audioQueue() { return *audioQueue_; }
    DispatchQueue& convertQueue() { return *convertQueue_; }
    DispatchQueue& fileQueue() { return *fileQueue_; }
    DispatchQueue& encodeQueue() { return *encodeQueue_; }
    const MethodChannel& channel() const { return channel_; }

    // Read on the audio queue; for tests and diagnostics.
    bool capturing();
    bool holdsWorkActivity() const { return bool(workActivity_); }

    static QString systemAudioDeniedMessage();

private:
    MeetingNative(Messenger& messenger, Options options);
    void installBuiltins();

    QCoro::Task<Value> permissions();
    QCoro::Task<Value> requestPermission(PermissionProbe::Source source);
    QCoro::Task<Value> openPrivacySettings(Value arguments);
    QCoro::Task<Value> startCapture(Value arguments);
    QCoro::Task<Value> stopCapture();
    QCoro::Task<Value> backgroundWork(Value arguments);
    QCoro::Task<Value> activateApp();

    // On the audio queue.
    MeetingChannelContract::CaptureReply startCaptureNow(MeetingChannelContract::CaptureSources wanted);
    // keepTail: what was captured before the stop still reaches the app (a
    // stop); without, it is dropped (a restart, the bridge going away).
    void stopAudio(bool keepTail);
    SampleHandler sampleHandler(const QString& source);
    void log(const QString& line) const;

    Options options_;
    Messenger* messenger_;
    MethodChannel channel_;
    std::shared_ptr<PcmStream> pcm_;
    std::unique_ptr<DispatchQueue> audioQueue_;
    std::unique_ptr<DispatchQueue> convertQueue_;
    std::unique_ptr<DispatchQueue> fileQueue_;
    std::unique_ptr<DispatchQueue> encodeQueue_;
    std::unique_ptr<SystemTap> tap_;
    std::unique_ptr<MicRecorder> mic_;
    std::unique_ptr<ProcessActivity> captureActivity_;
    std::unique_ptr<ProcessActivity> workActivity_;
    std::shared_ptr<LevelMeter> meter_;
    QPointer<QWindow> window_;
    std::map<QString, Handler> handlers_;
    std::vector<std::function<void()>> shutdownSteps_;
    std::shared_ptr<std::atomic_bool> alive_;
};

// Makes the process's one bridge on the messenger, keeps it for the life of the
// process and stops capture when the application quits. Call once from the
// host's start-up, after the main window exists.
MeetingNative& installMeetingBridge(Messenger& messenger, QWindow* window = nullptr);
// The bridge made by installMeetingBridge, or null before it ran.
MeetingNative* meetingBridge();

}  // namespace orv::host
