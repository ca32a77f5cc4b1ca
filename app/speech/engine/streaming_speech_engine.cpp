/*
 * Runs the speech engine interface over a streaming worker, forwarding calls and relaying the
 * worker's status signal until the engine is closed. Whole recordings go through the same open,
 * accept and finish steps as live audio, so both use the worker's stream ids.
 */
#include "app/speech/engine/streaming_speech_engine.h"

#include "app/speech/engine/vq_stream_worker.h"

namespace orv {

namespace {

// A cancel that fails as well is dropped, so the caller still sees why accept failed.
QCoro::Task<void> cancelQuietly(VqStreamWorker& worker, int id)
{
    try {
        co_await worker.cancel(id);
    } catch (...) {
    }
}

}  // namespace

StreamingSpeechEngine::StreamingSpeechEngine(std::unique_ptr<VqStreamWorker> worker) : worker_(std::move(worker))
{
    connect(&worker_->handle(), &VqWorkerHandle::status, this, &SpeechEngine::status);
}

StreamingSpeechEngine::~StreamingSpeechEngine() = default;

QCoro::Task<int> StreamingSpeechEngine::setHotwords(QStringList hotwords)
{
    co_return co_await worker_->setHotwords(std::move(hotwords));
}

QCoro::Task<EngineTranscript> StreamingSpeechEngine::transcribe(std::vector<float> samples)
{
    const int id = co_await worker_->open();
    std::exception_ptr failure;
    try {
        // Any text that accept returns is dropped here; the transcript comes from finish alone.
        co_await worker_->accept(id, std::move(samples));
    } catch (...) {
        // Kept for later because a handler cannot co_await the cancel.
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
    // A deliberate close is not the engine stopping by itself.
    disconnect(&worker_->handle(), &VqWorkerHandle::status, this, &SpeechEngine::status);
    // Runs after the disconnect, so a status sent while the worker shuts down is not passed on.
    co_await worker_->close();
}

}  // namespace orv
