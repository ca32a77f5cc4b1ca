/*
 * Offers the offline worker as a SpeechEngine: hot words and whole utterances are forwarded to the
 * worker, and its status signal is passed on until close. The stream calls fail with
 * UnsupportedError.
 */
#include "app/speech/engine/offline_speech_engine.h"

#include "app/speech/engine/vq_offline_worker.h"

namespace orv {

OfflineSpeechEngine::OfflineSpeechEngine(std::unique_ptr<VqOfflineWorker> worker) : worker_(std::move(worker))
{
    connect(&worker_->handle(), &VqWorkerHandle::status, this, &SpeechEngine::status);
}

// Defined here because the header only forward-declares VqOfflineWorker, and unique_ptr needs the
// complete type to delete it.
OfflineSpeechEngine::~OfflineSpeechEngine() = default;

QCoro::Task<int> OfflineSpeechEngine::setHotwords(QStringList hotwords)
{
    co_return co_await worker_->setHotwords(std::move(hotwords));
}

QCoro::Task<EngineTranscript> OfflineSpeechEngine::transcribe(std::vector<float> samples)
{
    co_return co_await worker_->transcribe(std::move(samples));
}

QCoro::Task<int> OfflineSpeechEngine::openStream()
{
    throw UnsupportedError(QStringLiteral("offline engine"));
    // Never reached, but a co_return makes this function a coroutine, so the error arrives when
    // the task is awaited and not at the call. The other stream methods do the same.
    co_return 0;
}

QCoro::Task<std::optional<QString>> OfflineSpeechEngine::acceptStream(int, std::vector<float>)
{
    throw UnsupportedError(QStringLiteral("offline engine"));
    co_return std::nullopt;
}

QCoro::Task<EngineTranscript> OfflineSpeechEngine::finishStream(int)
{
    throw UnsupportedError(QStringLiteral("offline engine"));
    co_return EngineTranscript{};
}

QCoro::Task<void> OfflineSpeechEngine::cancelStream(int)
{
    throw UnsupportedError(QStringLiteral("offline engine"));
    co_return;
}

QCoro::Task<void> OfflineSpeechEngine::close()
{
    // A deliberate close is not the engine stopping by itself.
    disconnect(&worker_->handle(), &VqWorkerHandle::status, this, &SpeechEngine::status);
    co_await worker_->close();
}

}  // namespace orv
