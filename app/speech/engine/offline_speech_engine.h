#pragma once

#include "app/speech/speech_engine.h"

#include <memory>

namespace orv {

class VqOfflineWorker;

// An engine asked for what it cannot do; an engine failure to the facade.
ORV_DECLARE_EXCEPTION(UnsupportedError, SpeechEngineException)

// The second engine over the offline recogniser's worker: whole utterances
// only, every stream call refused with "offline engine".
class OfflineSpeechEngine : public SpeechEngine {
    Q_OBJECT
public:
    explicit OfflineSpeechEngine(std::unique_ptr<VqOfflineWorker> worker);
    ~OfflineSpeechEngine() override;

    QCoro::Task<int> setHotwords(QStringList hotwords) override;
    QCoro::Task<EngineTranscript> transcribe(std::vector<float> samples) override;
    bool isStreaming() const override { return false; }
    QCoro::Task<int> openStream() override;
    QCoro::Task<std::optional<QString>> acceptStream(int id, std::vector<float> samples) override;
    QCoro::Task<EngineTranscript> finishStream(int id) override;
    QCoro::Task<void> cancelStream(int id) override;
    QCoro::Task<void> close() override;
    VqOfflineWorker& worker() { return *worker_; }

private:
    std::unique_ptr<VqOfflineWorker> worker_;
};

}  // namespace orv
