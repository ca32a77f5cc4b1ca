/*
 * Puts one engine interface over two kinds of worker: an offline one that takes whole recordings
 * and a streaming one that is fed through numbered streams. Calls pass straight to the owned
 * worker as awaited tasks, and the worker's status signal is passed on as the engine's own. A
 * stream runs from open through accept to finish or cancel, with the id that open gave; the
 * offline engine refuses these calls. The entry function picks the engine from what the pack
 * holds.
 */
#include "app/speech/engine/speech_engine.h"

#include "app/speech/engine/vq_offline_worker.h"
#include "app/speech/engine/vq_stream_worker.h"

namespace orv {

OfflineSpeechEngine::OfflineSpeechEngine(std::unique_ptr<VqOfflineWorker> worker) : worker_(std::move(worker))
{
    // Uses the member because the parameter has already been moved from; the worker must not be
    // null.
    connect(&worker_->handle(), &VqWorkerHandle::status, this, &SpeechEngine::status);
}

// Defined here because the header only forward-declares the worker, and unique_ptr needs the full
// type to delete it.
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
    // Not reached, but it makes the function a coroutine, so the error is thrown when the task is
    // awaited and not at the call.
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
    co_await worker_->close();
}

StreamingSpeechEngine::StreamingSpeechEngine(std::unique_ptr<VqStreamWorker> worker) : worker_(std::move(worker))
{
    connect(&worker_->handle(), &VqWorkerHandle::status, this, &SpeechEngine::status);
}

StreamingSpeechEngine::~StreamingSpeechEngine() = default;

QCoro::Task<int> StreamingSpeechEngine::setHotwords(QStringList hotwords)
{
    co_return co_await worker_->setHotwords(std::move(hotwords));
}

namespace {

// Swallows a failed cancel so that it cannot replace the accept error the caller is about to
// rethrow.
QCoro::Task<void> cancelQuietly(VqStreamWorker& worker, int id)
{
    try {
        co_await worker.cancel(id);
    } catch (...) {
    }
}

}  // namespace

QCoro::Task<EngineTranscript> StreamingSpeechEngine::transcribe(std::vector<float> samples)
{
    const int id = co_await worker_->open();
    // co_await is not allowed inside a catch block, so the error is held here and the cancel runs
    // after it.
    std::exception_ptr failure;
    try {
        co_await worker_->accept(id, std::move(samples));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        co_await cancelQuietly(*worker_, id);
        std::rethrow_exception(failure);
    }
    co_return co_await worker_->finish(id);
}

QCoro::Task<int> StreamingSpeechEngine::openStream()
{
    co_return co_await worker_->open();
}

QCoro::Task<std::optional<QString>> StreamingSpeechEngine::acceptStream(int id, std::vector<float> samples)
{
    co_return co_await worker_->accept(id, std::move(samples));
}

QCoro::Task<EngineTranscript> StreamingSpeechEngine::finishStream(int id)
{
    co_return co_await worker_->finish(id);
}

QCoro::Task<void> StreamingSpeechEngine::cancelStream(int id)
{
    co_await worker_->cancel(id);
}

QCoro::Task<void> StreamingSpeechEngine::close()
{
    co_await worker_->close();
}

namespace {

QCoro::Task<std::unique_ptr<SpeechEngine>> openStreaming(VqStreamModelFiles files, VqWorkerHandle::WorkerFactory factory)
{
    auto spawning = VqStreamWorker::spawn(std::move(files), 6, std::move(factory));
    auto worker = co_await spawning;
    co_return std::make_unique<StreamingSpeechEngine>(std::move(worker));
}

QCoro::Task<std::unique_ptr<SpeechEngine>> openOffline(VqOfflineModelFiles files, VqWorkerHandle::WorkerFactory factory)
{
    auto spawning = VqOfflineWorker::spawn(std::move(files), 6, std::move(factory));
    auto worker = co_await spawning;
    co_return std::make_unique<OfflineSpeechEngine>(std::move(worker));
}

}  // namespace

// Not a coroutine itself: it reads the root before returning, and the files and factory move into
// the helper's own parameters.
QCoro::Task<std::unique_ptr<SpeechEngine>> openEngine(EnginePackRoot root, VqWorkerHandle::WorkerFactory factory)
{
    if (root.hasStreaming())
        return openStreaming(root.streamFiles(), std::move(factory));
    return openOffline(root.offlineFiles(), std::move(factory));
}

}  // namespace orv
