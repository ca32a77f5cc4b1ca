#pragma once

// The second speech engine behind the live facade: EngineAsr sees only
// LiveSpeechEngine and SpeechEngineException, never the worker's types.

#include "app/speech/engine/speech_engine.h"
#include "app/speech/engine/vq_worker_handle.h"
#include "app/speech/engine_asr.h"

#include <memory>

namespace orv {

class LiveEngineAdapter : public LiveSpeechEngine {
    Q_OBJECT
public:
    explicit LiveEngineAdapter(std::unique_ptr<SpeechEngine> engine, QObject* parent = nullptr);
    ~LiveEngineAdapter() override;

    QCoro::Task<void> setHotwords(QStringList hotwords) override;
    QCoro::Task<EngineText> transcribe(std::vector<float> samples) override;
    bool isStreaming() const override { return engine_->isStreaming(); }
    QCoro::Task<int> openStream() override;
    QCoro::Task<std::optional<QString>> acceptStream(int id, std::vector<float> samples) override;
    QCoro::Task<EngineText> finishStream(int id) override;
    QCoro::Task<void> cancelStream(int id) override;
    QCoro::Task<void> close() override;

    SpeechEngine& engine() const { return *engine_; }

private:
    std::unique_ptr<SpeechEngine> engine_;
};

// Opens the engine of the pack file packRoot (its root form, ending in "!",
// is taken too). Start failures raise SpeechEngineException.
QCoro::Task<std::unique_ptr<LiveSpeechEngine>> openLiveEngine(QString packRoot, VqWorkerHandle::WorkerFactory factory = {});

// The opener EngineAsr is given; a factory replaces the worker process (tests).
EngineOpener liveEngineOpener(VqWorkerHandle::WorkerFactory factory = {});

}  // namespace orv
