#pragma once

#include "app/database/app_settings.h"
#include "app/screens/settings/models/settings_services.h"

#include <QObject>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <memory>
#include <optional>

namespace orv {

class SettingsStore;

// The settings page: the page's copy of the stored record, the staged rows
// (model, sampling, prompt) that wait for "저장", the immediate rows that
// store their one field at once, the model cache and the voice-engine
// section's download and install.
class SettingsViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The composition root makes the settings view model.")
    Q_PROPERTY(bool loaded READ loaded NOTIFY changed)
    Q_PROPERTY(bool saving READ saving NOTIFY changed)
    // The shown value of every row by its key (see rowValue).
    Q_PROPERTY(QVariantMap values READ values NOTIFY changed)
    // The prompt field's text as last loaded.
    Q_PROPERTY(QString loadedPrompt READ loadedPrompt NOTIFY promptLoaded)
    Q_PROPERTY(QVariantList modelItems READ modelItems NOTIFY changed)
    Q_PROPERTY(QVariantList templateItems READ templateItems NOTIFY changed)
    Q_PROPERTY(QVariantList hotkeyItems READ hotkeyItems CONSTANT)
    Q_PROPERTY(QString hotkeyHint READ hotkeyHint NOTIFY changed)
    // Voice engine.
    Q_PROPERTY(bool recognitionInstalled READ recognitionInstalled NOTIFY engineChanged)
    Q_PROPERTY(bool diarizationInstalled READ diarizationInstalled NOTIFY engineChanged)
    Q_PROPERTY(bool canDownloadPack READ canDownloadPack CONSTANT)
    Q_PROPERTY(QString engineSummary READ engineSummary NOTIFY engineChanged)
    // The speaker-separated transcript needs a pack that separates speakers;
    // without one its switch shows off, cannot be turned on, and says why.
    Q_PROPERTY(bool refineAvailable READ refineAvailable NOTIFY engineChanged)
    Q_PROPERTY(QString refineSubtitle READ refineSubtitle NOTIFY engineChanged)
    Q_PROPERTY(QString correctionSubtitle READ correctionSubtitle NOTIFY engineChanged)
    // The first row: what recognises meetings now.
    Q_PROPERTY(QString asrDescription READ asrDescription NOTIFY engineChanged)
    Q_PROPERTY(QString asrEngineText READ asrEngineText NOTIFY engineChanged)
    // A meeting cannot start: the row's text takes the error colour.
    Q_PROPERTY(bool asrMissing READ asrMissing NOTIFY engineChanged)
    Q_PROPERTY(QString downloadLabel READ downloadLabel NOTIFY engineChanged)
    // -1 when idle, else 0..1.
    Q_PROPERTY(double engineProgress READ engineProgress NOTIFY engineChanged)
    Q_PROPERTY(QString engineProgressText READ engineProgressText NOTIFY engineChanged)
    Q_PROPERTY(bool downloadRunning READ downloadRunning NOTIFY engineChanged)
    // The whisper model, for a build that cannot download the pack.
    Q_PROPERTY(bool whisperKnown READ whisperKnown NOTIFY engineChanged)
    Q_PROPERTY(bool whisperInstalled READ whisperInstalled NOTIFY engineChanged)
    Q_PROPERTY(QString whisperDescription READ whisperDescription NOTIFY engineChanged)
    Q_PROPERTY(double whisperProgress READ whisperProgress NOTIFY engineChanged)
    Q_PROPERTY(QString whisperProgressText READ whisperProgressText NOTIFY engineChanged)

public:
    static const QString kDefaultPrompt;

    SettingsViewModel(SettingsStore& store, SettingsServices& services, QObject* parent = nullptr);
    ~SettingsViewModel() override;

    bool loaded() const { return copy_.has_value(); }
    bool saving() const { return saving_; }
    QVariantMap values() const;
    // The shown value of one row: the dropdowns give the value they show
    // (a model that is not installed, an unknown template or note style
    // give the empty text's value), the switches a bool, the sliders a number.
    QVariant rowValue(const QString& key) const;
    QString loadedPrompt() const { return loadedPrompt_; }
    QVariantList modelItems() const;
    QVariantList templateItems() const;
    QVariantList hotkeyItems() const;
    QString hotkeyHint() const;
    // The page's copy; none before the first load.
    const std::optional<AppSettings>& pageCopy() const { return copy_; }
    std::optional<QString> savedModelId() const { return savedModelId_; }

    bool recognitionInstalled() const { return recognition_; }
    bool diarizationInstalled() const { return diarization_; }
    bool canDownloadPack() const;
    QString engineSummary() const;
    bool refineAvailable() const { return diarization_; }
    QString refineSubtitle() const;
    // The AI correction follows the speaker-separated transcript only where one is made.
    QString correctionSubtitle() const;
    QString asrDescription() const;
    QString asrEngineText() const;
    bool asrMissing() const { return !recognition_ && canDownloadPack(); }
    QString downloadLabel() const
    {
        return recognition_ ? QStringLiteral("다시 받기") : QStringLiteral("음성 엔진 받기 (약 5GB)");
    }
    double engineProgress() const { return engineProgress_.value_or(-1); }
    QString engineProgressText() const;
    bool downloadRunning() const { return bool(downloadToken_); }
    bool whisperKnown() const { return whisper_.has_value(); }
    bool whisperInstalled() const { return whisper_ && whisper_->installed; }
    QString whisperDescription() const;
    double whisperProgress() const { return whisperProgress_.value_or(-1); }
    QString whisperProgressText() const;

    // The label of a hot-key option as this desktop writes it.
    static QString hotkeyLabel(const QString& optionId);

    // Reads the stored record into the page (on every new page).
    Q_INVOKABLE void load();
    // Reads the stored templates again (each time the page shows), so one
    // made on a note page since appears in "자동 요약 템플릿".
    Q_INVOKABLE void refreshTemplates();
    // A staged row: the model, "temperature", "top-k" or "top-p".
    Q_INVOKABLE void setStaged(const QString& key, const QVariant& value);
    // An immediate row by its key: stored at once.
    Q_INVOKABLE void setOption(const QString& key, const QVariant& value);
    // "저장" with the prompt field's text.
    Q_INVOKABLE void save(const QString& promptText);
    Q_INVOKABLE void clearModelCache();
    Q_INVOKABLE void downloadEngine();
    Q_INVOKABLE void cancelEngineDownload();
    Q_INVOKABLE void installEngineFromFile();
    Q_INVOKABLE void downloadWhisper();
    Q_INVOKABLE void cancelWhisperDownload();

    // The tasks behind the buttons, for tests that await them.
    QCoro::Task<void> loading();
    QCoro::Task<void> readingTemplates();
    QCoro::Task<void> settingOption(QString key, QVariant value);
    QCoro::Task<void> saveNow(std::function<AppSettings(const AppSettings&)> update, bool hotkey, bool refresh);
    QCoro::Task<void> saveStaged(QString promptText);
    QCoro::Task<void> clearingModelCache();
    QCoro::Task<void> downloadingEngine();
    QCoro::Task<void> installingEngineFromFile();
    QCoro::Task<void> downloadingWhisper();

Q_SIGNALS:
    void changed();
    void engineChanged();
    void promptLoaded();
    // A snack bar of 4 s.
    void message(const QString& text);

private:
    void refreshEngine();
    void setEngineProgress(std::optional<double> progress);

    SettingsStore& store_;
    SettingsServices& services_;
    std::optional<AppSettings> copy_;
    std::optional<QString> savedModelId_;
    QString loadedPrompt_;
    QVector<SettingsChoice> templates_;
    bool saving_ = false;
    bool recognition_ = false;
    bool diarization_ = false;
    std::optional<double> engineProgress_;
    QString engineStatus_ = QStringLiteral("설치 중");
    std::shared_ptr<JobToken> downloadToken_;
    std::optional<WhisperModelInfo> whisper_;
    std::optional<double> whisperProgress_;
    std::shared_ptr<JobToken> whisperToken_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace orv
