/*
 * Tries out a pack by running its models: the offline recogniser on one buffer of silence, then,
 * if the pack has streaming entries, the streaming one through open, accept and finish. A worker
 * whose run fails is still closed before the error goes on, and the offline worker is closed
 * before the streaming one is spawned. The transcripts are dropped, since only success or the
 * exception matters.
 */
#include "app/speech/engine/engine_pack_warmup.h"

#include "app/speech/engine/engine_pack.h"
#include "app/speech/engine/vq_offline_worker.h"
#include "app/speech/engine/vq_stream_worker.h"

#include <exception>
#include <vector>

namespace orv {

QCoro::Task<void> warmUpEnginePack(QString packFile, VqWorkerHandle::WorkerFactory factory)
{
    const EnginePackRoot root(packFile);
    // The factory is copied here because the streaming spawn further down needs it again; that
    // last use may move it.
    auto spawning = VqOfflineWorker::spawn(root.offlineFiles(), 1, factory);
    std::unique_ptr<VqOfflineWorker> worker = co_await spawning;
    std::exception_ptr failure;
    try {
        // The recogniser skips anything shorter than 0.1 s without running its models.
        auto running = worker->transcribe(std::vector<float>(1600, 0.0f));
        co_await std::move(running);
    } catch (...) {
        // co_await is not allowed inside a catch handler, so the error is kept and rethrown once
        // the worker has been closed.
        failure = std::current_exception();
    }
    co_await worker->close();
    if (failure)
        std::rethrow_exception(failure);
    // A pack with streaming entries is run live by the streaming recogniser.
    if (root.hasStreaming()) {
        auto spawningStream = VqStreamWorker::spawn(root.streamFiles(), 1, std::move(factory));
        std::unique_ptr<VqStreamWorker> stream = co_await spawningStream;
        try {
            auto opening = stream->open();
            const int id = co_await opening;
            auto accepting = stream->accept(id, std::vector<float>(1600, 0.0f));
            co_await std::move(accepting);
            auto finishing = stream->finish(id);
            co_await std::move(finishing);
        } catch (...) {
            failure = std::current_exception();
        }
        co_await stream->close();
        if (failure)
            std::rethrow_exception(failure);
    }
}

}  // namespace orv
