/*
 * Puts a SpeechEngine behind the live facade. Calls go to the wrapped engine, its worker and
 * unsupported-call errors come back as SpeechEngineException, and its transcripts are reduced to
 * the facade's text and time. The engine's status signal is relayed as stopped until close unhooks
 * it. openLiveEngine opens a pack's engine and hands it to an adapter, and liveEngineOpener turns
 * that call into a callable that can be kept.
 */
#include "app/speech/engine/live_engine_adapter.h"

#include "app/speech/engine/engine_pack.h"

#include <algorithm>
#include <limits>

namespace orv {

namespace {

// The time is clamped as a 64-bit value before the cast, so the narrowing cannot wrap: -5 becomes
// 0, and 3000000000 becomes 2147483647 where int has 32 bits.
EngineText toEngineText(const EngineTranscript& t)
{
    const int64_t ms = std::clamp<int64_t>(t.elapsedMs, 0, std::numeric_limits<int>::max());
    return EngineText{t.text, int(ms)};
}

}  // namespace

// The engine's own failures, and an offline engine asked for streams, are the
// facade's engine failure; anything else is a fault and passes unchanged.
#define ORV_AS_ENGINE_FAILURE                                                    \
    catch (const VqWorkerException& e) { throw SpeechEngineException(e.message()); } \
    catch (const UnsupportedError& e) { throw SpeechEngineException(e.message()); }

LiveEngineAdapter::LiveEngineAdapter(std::unique_ptr<SpeechEngine> engine, QObject* parent)
    : LiveSpeechEngine(parent), engine_(std::move(engine))
{
    // The engine is dereferenced here, so the adapter must be built with a non-null one.
    connect(engine_.get(), &SpeechEngine::status, this, &LiveSpeechEngine::stopped);
}

LiveEngineAdapter::~LiveEngineAdapter() = default;

QCoro::Task<void> LiveEngineAdapter::setHotwords(QStringList hotwords)
{
    // The await has to stay inside the try: a failure of the engine's task is rethrown at the
    // co_await, not at the call that created the task.
    try {
        auto t = engine_->setHotwords(std::move(hotwords));
        co_await t;
    }
    ORV_AS_ENGINE_FAILURE
}

QCoro::Task<EngineText> LiveEngineAdapter::transcribe(std::vector<float> samples)
{
    try {
        auto t = engine_->transcribe(std::move(samples));
        const EngineTranscript r = co_await t;
        co_return toEngineText(r);
    }
    ORV_AS_ENGINE_FAILURE
}

QCoro::Task<int> LiveEngineAdapter::openStream()
{
    try {
        auto t = engine_->openStream();
        const int id = co_await t;
        co_return id;
    }
    ORV_AS_ENGINE_FAILURE
}

// An empty optional from the engine is passed on as it is, so the caller can tell it from a
// partial text that is empty.
QCoro::Task<std::optional<QString>> LiveEngineAdapter::acceptStream(int id, std::vector<float> samples)
{
    try {
        auto t = engine_->acceptStream(id, std::move(samples));
        std::optional<QString> partial = co_await t;
        co_return partial;
    }
    ORV_AS_ENGINE_FAILURE
}

QCoro::Task<EngineText> LiveEngineAdapter::finishStream(int id)
{
    try {
        auto t = engine_->finishStream(id);
        const EngineTranscript r = co_await t;
        co_return toEngineText(r);
    }
    ORV_AS_ENGINE_FAILURE
}

QCoro::Task<void> LiveEngineAdapter::cancelStream(int id)
{
    try {
        auto t = engine_->cancelStream(id);
        co_await t;
    }
    ORV_AS_ENGINE_FAILURE
}

QCoro::Task<void> LiveEngineAdapter::close()
{
    // A deliberate close is not the engine stopping by itself.
    disconnect(engine_.get(), &SpeechEngine::status, this, &LiveSpeechEngine::stopped);
    auto t = engine_->close();
    co_await t;
}

#undef ORV_AS_ENGINE_FAILURE

QCoro::Task<std::unique_ptr<LiveSpeechEngine>> openLiveEngine(QString packRoot, VqWorkerHandle::WorkerFactory factory)
{
    QString packFile = packRoot;
    // One trailing "!" is dropped to get the file path: "speech/engine.tpk!" becomes
    // "speech/engine.tpk", and a path without it stays as it is.
    if (packFile.endsWith(QLatin1Char('!')))
        packFile.chop(1);
    std::unique_ptr<SpeechEngine> engine;
    try {
        auto opening = openEngine(EnginePackRoot(packFile), std::move(factory));
        engine = co_await opening;
    } catch (const VqWorkerException& e) {
        throw SpeechEngineException(e.message());
    } catch (const EnginePackException& e) {
        throw SpeechEngineException(e.toString());
    }
    // Has to come before the adapter is built, because its constructor uses the engine at once.
    if (!engine)
        throw SpeechEngineException(QStringLiteral("no engine"));
    std::unique_ptr<LiveSpeechEngine> live = std::make_unique<LiveEngineAdapter>(std::move(engine));
    co_return std::move(live);
}

EngineOpener liveEngineOpener(VqWorkerHandle::WorkerFactory factory)
{
    // Not a coroutine itself: the task must not refer to this closure.
    return [factory = std::move(factory)](QString packRoot) { return openLiveEngine(std::move(packRoot), factory); };
}

}  // namespace orv
