#pragma once

#include "app/core/job_token.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <QVector>
#include <functional>
#include <memory>
#include <optional>

namespace orv {

// One choice of a dropdown: the stored value and the label shown.
struct SettingsChoice {
    QString value;
    QString label;
    bool operator==(const SettingsChoice&) const = default;
};

// The whisper model of the catalog as the voice-engine section shows it.
struct WhisperModelInfo {
    QString name;
    qint64 sizeBytes = 0;
    bool installed = false;
    bool operator==(const WhisperModelInfo&) const = default;
};

// What the settings screens run on besides the settings store, glossary and
// contacts: the model, the meeting controller, the engine pack, the host.
class SettingsServices {
public:
    using Progress = std::function<void(qint64 done, qint64 total)>;
    virtual ~SettingsServices() = default;

    // The catalog's language models whose file is installed (id, name).
    virtual QVector<SettingsChoice> installedModels() const = 0;
    // The stored summary templates (id, title) in creation order.
    virtual QCoro::Task<QVector<SettingsChoice>> storedTemplates() = 0;

    virtual void setThemeMode(const QString& appearance) = 0;
    // Registers the hot key of that option id again.
    virtual QCoro::Task<void> applyHotkey(QString optionId) = 0;
    // Re-reads capture permissions and sources; not awaited.
    virtual void refreshCapture() = 0;
    virtual QCoro::Task<void> graphSettingsChanged() = 0;
    virtual QCoro::Task<void> meetingMemoryChanged() = 0;

    // The model reload after "저장" with another model, in this order.
    virtual QCoro::Task<void> newChat() = 0;
    virtual QCoro::Task<void> unloadModel() = 0;
    virtual QCoro::Task<void> startModel() = 0;
    virtual QCoro::Task<void> clearModelCache() = 0;

    // The speech-engine pack.
    virtual bool packHasRecognizer() const = 0;
    virtual bool packHasDiarizer() const = 0;
    // Whether the build has a model server to download the pack from.
    virtual bool canDownloadPack() const = 0;
    // A cancelled token ends the task without an outcome worth showing.
    virtual QCoro::Task<void> downloadPack(Progress progress, std::shared_ptr<JobToken> cancel) = 0;
    // Checks the file before it replaces the installed pack.
    virtual QCoro::Task<void> installPackFromFile(QString file, Progress progress) = 0;
    // The host's open panel; empty when cancelled.
    virtual QCoro::Task<QStringList> pickFiles() = 0;

    // The whisper model that recognises meetings without a pack.
    virtual std::optional<WhisperModelInfo> whisperModel() const = 0;
    virtual QCoro::Task<void> downloadWhisper(Progress progress, std::shared_ptr<JobToken> cancel) = 0;

    // Rebuilds the running meeting's hot words after a glossary change.
    virtual QCoro::Task<void> refreshLiveHotwords() = 0;
};

}  // namespace orv

namespace orv {

// What the help and support page reads and runs.
class SupportServices {
public:
    virtual ~SupportServices() = default;
    virtual QString dataDir() const = 0;
    virtual QString logsDir() const = 0;
    // Whether a backend is configured: notes and recordings are then synced.
    virtual bool hasBackend() const = 0;
    virtual QCoro::Task<bool> updaterAvailable() = 0;
    virtual void checkForUpdate() = 0;
    virtual void openPath(const QString& path) = 0;
    virtual void copyText(const QString& text) = 0;

    // The diagnostics' facts.
    virtual QCoro::Task<std::optional<QString>> modelId() = 0;
    virtual QString llmStatusName() const = 0;
    virtual bool packInstalled() const = 0;
    virtual bool refinerAvailable() const = 0;
    virtual QCoro::Task<int> noteCount() = 0;
    virtual QString systemVersion() const = 0;

    virtual bool meetingRecordingOrPaused() const = 0;
    // Stops the knowledge helper and keeps it from starting at login.
    virtual QCoro::Task<void> removeHelper() = 0;
    // A request to quit that the application may still refuse.
    virtual void quit() = 0;
};

}  // namespace orv
