/*
 * Picks and starts the engine for a pack: streaming if the pack has those entries, offline
 * otherwise. openEngine makes the choice, and one of two helpers spawns the worker and moves it
 * into the engine object that owns it from then on. openLiveEngine adds the path handling and
 * turns worker and pack errors into SpeechEngineException.
 */
#include "app/speech/engine/live_engine_opener.h"

#include "app/speech/engine/offline_speech_engine.h"
#include "app/speech/engine/streaming_speech_engine.h"
#include "app/speech/engine/vq_offline_worker.h"
#include "app/speech/engine/vq_stream_worker.h"

namespace orv {

namespace {

// The file set and factory are taken by value, so the coroutine frame owns them while the spawn is
// awaited.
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

// Not a coroutine: root ends with this call, but the helpers receive their own file sets. An error
// from hasStreaming is thrown by the call itself, not through the task.
QCoro::Task<std::unique_ptr<SpeechEngine>> openEngine(EnginePackRoot root, VqWorkerHandle::WorkerFactory factory)
{
    if (root.hasStreaming())
        return openStreaming(root.streamFiles(), std::move(factory));
    return openOffline(root.offlineFiles(), std::move(factory));
}

QCoro::Task<std::unique_ptr<SpeechEngine>> openLiveEngine(QString packRoot, VqWorkerHandle::WorkerFactory factory)
{
    QString packFile = packRoot;
    if (packFile.endsWith(QLatin1Char('!')))
        packFile.chop(1);
    std::unique_ptr<SpeechEngine> engine;
    // Both the call and the await are covered, since openEngine can throw before it returns a
    // task.
    try {
        auto opening = openEngine(EnginePackRoot(packFile), std::move(factory));
        engine = co_await opening;
    } catch (const VqWorkerException& e) {
        throw SpeechEngineException(e.message());
    } catch (const EnginePackException& e) {
        throw SpeechEngineException(e.toString());
    }
    if (!engine)
        throw SpeechEngineException(QStringLiteral("no engine"));
    co_return std::move(engine);
}

// The closure keeps its factory and passes a copy on each call, so one opener can be used many
// times.
EngineOpener liveEngineOpener(VqWorkerHandle::WorkerFactory factory)
{
    // Not a coroutine itself: the task must not refer to this closure.
    return [factory = std::move(factory)](QString packRoot) { return openLiveEngine(std::move(packRoot), factory); };
}

}  // namespace orv
