#pragma once

#include "app/core/app_exception.h"
#include "app/speech/asr_exception.h"
#include "app/speech/asr_result.h"
#include "app/speech/korean_normalizer.h"
#include "app/speech/whisper_backend.h"
#include "app/speech/whisper_config.h"

#include <QObject>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QCoro/QCoroTask>

namespace orv {

// A failure of the second speech engine; the facade turns it into AsrException.
ORV_DECLARE_EXCEPTION(SpeechEngineException, AppException)

// What the second engine answers for one utterance.
struct EngineText {
    QString text;
    int elapsedMs = 0;
    bool operator==(const EngineText&) const = default;
};

// The second speech engine as the facade sees it. Implementations report
// their own failures as SpeechEngineException and emit stopped() when their
// worker goes away by itself.
class LiveSpeechEngine : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~LiveSpeechEngine() override = default;

    virtual QCoro::Task<void> setHotwords(QStringList hotwords) = 0;
    virtual QCoro::Task<EngineText> transcribe(std::vector<float> samples) = 0;
    virtual bool isStreaming() const = 0;
    virtual QCoro::Task<int> openStream() = 0;
    virtual QCoro::Task<std::optional<QString>> acceptStream(int id, std::vector<float> samples) = 0;
    virtual QCoro::Task<EngineText> finishStream(int id) = 0;
    virtual QCoro::Task<void> cancelStream(int id) = 0;
    virtual QCoro::Task<void> close() = 0;

Q_SIGNALS:
    void stopped(const QString& reason);
};

// Opens the engine of an installed pack (by its root folder).
using EngineOpener = std::function<QCoro::Task<std::unique_ptr<LiveSpeechEngine>>(QString packRoot)>;

// The one door from live transcription to a recogniser: whisper in its
// worker, or the pack's engine with whisper serving voice activity only.
class EngineAsr : public QObject {
    Q_OBJECT
public:
    EngineAsr(WhisperBackend* backend, EngineOpener openEngine, QObject* parent = nullptr);
    ~EngineAsr() override;

    WhisperBackend& backend() const { return *backend_; }

    void setSelectedPack(std::optional<QString> packRoot) { selectedPack_ = std::move(packRoot); }
    const std::optional<QString>& selectedPack() const { return selectedPack_; }
    void setNormalizerOptions(TranscriptNormalizerOptions options) { normalizerOptions_ = std::move(options); }

    bool isReady() const;
    QCoro::Task<void> open(WhisperConfig config);
    QCoro::Task<AsrResult> transcribe(std::vector<float> samples);
    QCoro::Task<std::vector<float>> vadProbs(int key, std::vector<float> samples);
    bool supportsStreaming() const;
    QCoro::Task<int> openStream();
    QCoro::Task<std::optional<QString>> acceptStream(int id, std::vector<float> samples);
    QCoro::Task<AsrResult> finishStream(int id);
    QCoro::Task<void> cancelStream(int id);
    QCoro::Task<void> close();
    QCoro::Task<void> closeAndDispose();
    QCoro::Task<void> dispose();

    bool hasEngine() const { return bool(engine_); }

Q_SIGNALS:
    // For the user: worker deaths and the engine-stopped notice (queued).
    void status(const QString& text);

private:
    QCoro::Task<void> syncHotwords();
    QCoro::Task<void> closeEngine();
    void onEngineStopped(const QString& reason);
    void post(const QString& text);
    LiveSpeechEngine& requireEngine() const;

    WhisperBackend* backend_;
    EngineOpener openEngine_;
    QMetaObject::Connection backendStatus_;
    std::unique_ptr<LiveSpeechEngine> engine_;
    std::optional<QString> selectedPack_;
    std::optional<QString> openPack_;
    TranscriptNormalizerOptions normalizerOptions_;
    std::optional<QStringList> syncedHotwords_;
    bool whisperLoaded_ = false;
    bool disposed_ = false;
};

}  // namespace orv
