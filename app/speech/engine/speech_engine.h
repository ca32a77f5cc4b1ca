#pragma once

// The second speech engine as the facade sees it, over one worker.

#include "app/core/app_exception.h"
#include "app/speech/engine/engine_pack.h"
#include "app/speech/engine/vq_protocol.h"
#include "app/speech/engine/vq_worker_handle.h"

#include <QObject>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

#include <QCoro/QCoroTask>

namespace orv {

class VqOfflineWorker;
class VqStreamWorker;

ORV_DECLARE_EXCEPTION(UnsupportedError, AppException)

class SpeechEngine : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~SpeechEngine() override = default;

    virtual QCoro::Task<int> setHotwords(QStringList hotwords) = 0;
    virtual QCoro::Task<EngineTranscript> transcribe(std::vector<float> samples) = 0;
    virtual bool isStreaming() const = 0;
    virtual QCoro::Task<int> openStream() = 0;
    virtual QCoro::Task<std::optional<QString>> acceptStream(int id, std::vector<float> samples) = 0;
    virtual QCoro::Task<EngineTranscript> finishStream(int id) = 0;
    virtual QCoro::Task<void> cancelStream(int id) = 0;
    virtual QCoro::Task<void> close() = 0;

Q_SIGNALS:
    // The reason the engine's worker was lost.
    void status(const QString& reason);
};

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

// The live meeting's engine from a pack root: streaming when the pack holds
// the streaming entries, else offline.
QCoro::Task<std::unique_ptr<SpeechEngine>> openEngine(EnginePackRoot root, VqWorkerHandle::WorkerFactory factory = {});

}  // namespace orv
