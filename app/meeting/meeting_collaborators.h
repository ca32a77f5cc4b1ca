#pragma once

#include "app/core/app_exception.h"
#include "app/core/worker_promise.h"
#include "app/llm/provisioning/provisioning_exception.h"

#include <QString>
#include <functional>
#include <optional>

#include <QCoro/QCoroTask>

namespace orv {

// What the controller reads of the settings.
struct MeetingSettings {
    bool captureMic = true;
    bool captureSystem = true;
    QString meetingLanguage = QStringLiteral("ko");
    QString meetingHotkey = QStringLiteral("opt_cmd_j");
    bool operator==(const MeetingSettings&) const = default;
};

using SettingsLoader = std::function<QCoro::Task<MeetingSettings>()>;

struct ModelProgress {
    int64_t received = 0;
    int64_t total = 0;
    bool operator==(const ModelProgress&) const = default;
};

struct PreparedSpeechModels {
    QString whisperModelPath;  // empty when not needed
    QString vadModelPath;
    // The faster live model, when this machine was measured too slow for the
    // catalog's whisper model and it is on disk; empty otherwise.
    QString liveWhisperModelPath;
};

// Makes the speech models available before a meeting (downloading when needed).
class SpeechModelPreparer {
public:
    virtual ~SpeechModelPreparer() = default;
    // Ends with SpeechModelPrepCancelled once cancel is resolved.
    virtual QCoro::Task<PreparedSpeechModels> prepare(Promise<void> cancel,
                                                      std::function<void(ModelProgress)> progress,
                                                      bool whisperModelNeeded) = 0;
    // Keeps a whisper model's live recognition time over audio time on this
    // machine; the next preparation chooses the model after the figures.
    // Never waits: a live model still to fetch comes beside the work.
    virtual void recordLiveSpeed(const QString& whisperModelPath, double ratio)
    {
        (void)whisperModelPath;
        (void)ratio;
    }
    // The live model's path when the figures choose it and it is on disk; "" otherwise.
    virtual QString chosenLiveModel() { return {}; }
};

// Before a start: whether an engine pack is installed (and selected); may throw
// MeetingPlatformException with the user's text.
using VoiceEngineCheck = std::function<QCoro::Task<bool>(MeetingSettings, std::optional<QString> plannedId)>;
using RecordAudioHook = std::function<bool(const MeetingSettings&)>;

}  // namespace orv
