/*
 * Gives live transcription one interface over two recognisers. setSelectedPack() only records the
 * choice; open() acts on it, and isReady() tells whether the open state still matches. The stream
 * calls need an open engine, which supportsStreaming() also checks, while transcribe() falls back
 * to the backend when there is none.
 */
#pragma once

#include "app/speech/asr_exception.h"
#include "app/speech/asr_result.h"
#include "app/speech/korean_normalizer.h"
#include "app/speech/speech_engine.h"
#include "app/speech/whisper_config.h"
#include "app/speech/whisper_engine.h"

#include <QObject>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

#include <QCoro/QCoroTask>

namespace orv {

// The one door from live transcription to a recogniser: whisper in its
// worker, or the pack's engine with whisper serving voice activity only.
class EngineAsr : public QObject {
    Q_OBJECT
public:
    // The backend is borrowed and must outlive its use here.
    EngineAsr(WhisperEngine* backend, EngineOpener openEngine, QObject* parent = nullptr);
    ~EngineAsr() override;

    WhisperEngine& backend() const { return *backend_; }

    void setSelectedPack(std::optional<QString> packRoot) { selectedPack_ = std::move(packRoot); }
    const std::optional<QString>& selectedPack() const { return selectedPack_; }
    // New hot words reach an open engine at the next transcribe() or openStream(), not at once.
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

    // Turns false when the engine stops by itself, not only after a close.
    bool hasEngine() const { return bool(engine_); }

Q_SIGNALS:
    // For the user: worker deaths and the engine-stopped notice (queued).
    void status(const QString& text);

private:
    QCoro::Task<void> syncHotwords();
    QCoro::Task<void> closeEngine();
    void onEngineStopped(const QString& reason);
    void post(const QString& text);
    SpeechEngine& requireEngine() const;

    WhisperEngine* backend_;
    EngineOpener openEngine_;
    QMetaObject::Connection backendStatus_;
    std::unique_ptr<SpeechEngine> engine_;
    std::optional<QString> selectedPack_;
    // The pack engine_ was opened from; empty whenever no engine is held.
    std::optional<QString> openPack_;
    TranscriptNormalizerOptions normalizerOptions_;
    // The last list the engine accepted. No value means nothing was sent yet, which differs from
    // an empty list.
    std::optional<QStringList> syncedHotwords_;
    // True only after a full load without a pack; a load for voice activity leaves it false.
    bool whisperLoaded_ = false;
    bool disposed_ = false;
};

}  // namespace orv
