#pragma once

#include "app/speech/speech_engine.h"

#include <memory>

namespace orv {

class VqStreamWorker;

// The second engine over the streaming recogniser's worker.
class StreamingSpeechEngine : public SpeechEngine {
    Q_OBJECT
public:
    explicit StreamingSpeechEngine(std::unique_ptr<VqStreamWorker> worker);
    ~StreamingSpeechEngine() override;

    QCoro::Task<int> setHotwords(QStringList hotwords) override;
    // One stream: all samples in one call, then finish. A failed accept
    // cancels the stream so the worker does not keep it.
    QCoro::Task<EngineTranscript> transcribe(std::vector<float> samples) override;
    bool isStreaming() const override { return true; }
    QCoro::Task<int> openStream() override;
    QCoro::Task<std::optional<QString>> acceptStream(int id, std::vector<float> samples) override;
    QCoro::Task<EngineTranscript> finishStream(int id) override;
    QCoro::Task<void> cancelStream(int id) override;
    QCoro::Task<void> close() override;
    VqStreamWorker& worker() { return *worker_; }

private:
    std::unique_ptr<VqStreamWorker> worker_;
};

}  // namespace orv
