#pragma once

#include "app/core/app_exception.h"
#include "app/core/audio_source.h"
#include "app/meeting/meeting_enums.h"
#include "app/core/message_value.h"
#include "app/core/method_channel.h"
#include "app/speech/pcm_frame.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <chrono>
#include <map>
#include <optional>
#include <vector>

#include <QCoro/QCoroTask>

namespace orv {

// A failed host call or capture precondition; text form "MeetingPlatformException: <message>".
ORV_DECLARE_EXCEPTION(MeetingPlatformException, AppException)

// The state whose name equals the value, else the default.
PermissionState parsePermissionState(const Value& value, PermissionState fallback);

struct CapturePermissions {
    PermissionState mic = PermissionState::notDetermined;
    PermissionState system = PermissionState::unknown;
    // The microphone only when granted; system audio when granted or unknown.
    bool allows(AudioSource source) const;
    bool operator==(const CapturePermissions&) const = default;
};

struct CaptureStartResult {
    AudioSourceSet started;
    std::map<AudioSource, QString> errors;
    bool operator==(const CaptureStartResult&) const = default;
};

// What the floating card shows; the app only varies the status.
struct HudState {
    QString mode = QStringLiteral("listening");
    QString status;
    QString query;
    QString answer;
    QStringList sources;
    bool operator==(const HudState&) const = default;
    Value toValue() const;
};

// What the host answers "registerHotkey" with besides 0 (success).
inline constexpr int kHotkeyUnavailable = -1;  // no X11 display and no shortcut portal
inline constexpr int kHotkeyNoAnswer = -2;
inline constexpr int kHotkeyRefused = -3;  // the desktop's portal did not bind it
inline constexpr int kHotkeyUnknownKey = -50;
inline constexpr int kHotkeyTaken = -9878;  // another program holds the combination

struct HotkeyOption {
    QString id;
    QString label;
    int keyCode = 0;
    int modifiers = 0;
    bool operator==(const HotkeyOption&) const = default;
    static const std::vector<HotkeyOption>& all();
    // Unknown ids give the first option.
    static HotkeyOption byId(const QString& id);
};

struct PlayerState {
    bool playing = false;
    int64_t positionMs = 0;
    bool operator==(const PlayerState&) const = default;
};

// The app's client of the host's meeting bridge. Replies are read with their
// defaults; host errors become MeetingPlatformException. Main thread only.
class MeetingChannel : public PcmFrameSource {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kPermissionWait{120'000};

    explicit MeetingChannel(Messenger* messenger = nullptr, QObject* parent = nullptr);
    ~MeetingChannel() override;

    QCoro::Task<Value> invoke(QString method, Value arguments = {});

    QCoro::Task<CapturePermissions> permissions();
    QCoro::Task<PermissionState> requestMicrophone();
    QCoro::Task<PermissionState> requestSystemAudio();
    QCoro::Task<void> openPrivacySettings(AudioSource source);
    // since: where the run's first sample belongs (ms since the epoch); the
    // host puts silence ahead of a source that comes up later.
    QCoro::Task<CaptureStartResult> startCapture(AudioSourceSet sources, std::optional<int64_t> since = {});
    QCoro::Task<void> stopCapture();
    QCoro::Task<void> showHud(HudState state);
    QCoro::Task<void> hideHud();
    QCoro::Task<int> registerHotkey(HotkeyOption option);
    QCoro::Task<void> unregisterHotkey();
    QCoro::Task<QStringList> pickAudioFiles();
    QCoro::Task<int64_t> convertAudio(QString input, QString output);
    QCoro::Task<int64_t> encodeAudio(QString input, QString output);
    QCoro::Task<int64_t> playerLoad(QString path);
    QCoro::Task<void> playerPlay();
    QCoro::Task<void> playerPause();
    QCoro::Task<void> playerUnload();
    QCoro::Task<void> playerSeek(int64_t positionMs);
    QCoro::Task<void> playerRate(double rate);
    QCoro::Task<PlayerState> playerState();
    QCoro::Task<void> shareFile(QString path, bool mail, QStringList recipients = {}, QString subject = {},
                                QString body = {});
    QCoro::Task<std::optional<QString>> saveFilePanel(QString suggestedName);
    QCoro::Task<void> setBackgroundWork(bool active);
    QCoro::Task<void> activateApp();

    // Starts the PCM delivery (pcmFrame) on first use; later calls do nothing.
    void ensurePcm();
    // Installs the handler of incoming calls on first use.
    void ensureHandler();

    // Reply mapping, public for tests.
    static CaptureStartResult readCaptureReply(const Value& reply);
    static CapturePermissions readPermissions(const Value& reply);
    // A PCM event as a frame; ValueTypeError when "pcm" is not a float list.
    static PcmFrame readPcmEvent(const Value& event);

Q_SIGNALS:
    void pcmError(const QString& text);
    void hotkeyPressed();
    void hudAction(orv::HudAction action);

private:
    QCoro::Task<PermissionState> requestPermission(QString method, PermissionState fallback);

    Messenger* messenger_;
    MethodChannel channel_;
    EventChannel pcm_;
    int pcmSubscription_ = -1;
    bool handlerInstalled_ = false;
};

}  // namespace orv
