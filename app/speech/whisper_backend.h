#pragma once

#include "app/core/worker.h"
#include "app/speech/asr_exception.h"
#include "app/speech/asr_result.h"
#include "app/speech/whisper_config.h"
#include "app/speech/whisper_engine.h"

#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QCoro/QCoroTask>

namespace orv {

template <typename T> class Promise;

// Main-thread side of the whisper worker: a process of the worker executable
// that loads sk_whisper by name. Requests are numbered and answered by id; a
// worker death fails everything pending with "asr worker died: ..." and the
// next load starts a new worker.
class WhisperBackend : public WhisperEngine {
    Q_OBJECT
public:
    using WorkerFactory = std::function<std::unique_ptr<Worker>()>;
    static constexpr std::chrono::milliseconds kShutdownTimeout{5000};

    // Without a factory the worker is ProcessWorker "whisper_worker".
    explicit WhisperBackend(QObject* parent = nullptr, WorkerFactory factory = {});
    ~WhisperBackend() override;

    // Starts the worker if needed and loads; AsrException "backend disposing" during a disposal.
    QCoro::Task<void> load(WhisperConfig config) override;
    QCoro::Task<AsrResult> transcribe(std::vector<float> samples) override;
    QCoro::Task<void> vadReset(int key) override;
    // One probability per 512 samples; the count must be a multiple of 512
    // (std::invalid_argument before anything is sent).
    QCoro::Task<std::vector<float>> vadProbs(int key, std::vector<float> samples) override;
    // Shuts the worker down within the time limit; calls during a running disposal join it.
    QCoro::Task<void> dispose() override;

    bool loaded() const override { return loaded_; }
    void setCallThreads(int threads) override { callThreads_ = threads; }
    bool isRunning() const;
    // The worker process's id, 0 when none runs (tests kill it).
    qint64 workerProcessId() const;

private:
    QCoro::Task<void> ensureStarted();
    QCoro::Task<Value> request(Value body);
    QCoro::Task<void> shutdown();
    QString translate(const QString& workerMessage, int disposals) const;
    void postStatus(const QString& text);
    void onWorkerDied(const QString& workerMessage);

    std::unique_ptr<Worker> worker_;
    std::unique_ptr<Promise<void>> disposing_;
    bool loaded_ = false;
    int callThreads_ = 0;
    int disposals_ = 0;
};

}  // namespace orv
