/*
 * Sends transcription either to the whisper backend or to the engine of the selected pack, while
 * voice activity goes to the backend in both cases. open() first closes what was running, then
 * loads the backend fully or for voice activity only, and in the second case opens the engine. Hot
 * words are brought up to date before a transcription or a new stream starts. Engine failures
 * leave the transcription and stream calls as AsrException, and status texts reach listeners
 * through the event loop.
 */
#include "app/speech/engine_asr.h"

#include <QMetaObject>
#include <QTextStream>
#include <algorithm>
#include <limits>

namespace orv {

namespace {

const QString& notReadyText()
{
    static const QString t = QStringLiteral("음성 인식이 준비되지 않았습니다");
    return t;
}

// The engine's computing time fits the result's int.
AsrResult asrResultOf(const TranscriptNormalizerOptions& options, const EngineTranscript& t)
{
    // Clamped before the narrowing cast: 3000000000 becomes 2147483647 and -5 becomes 0.
    const int64_t ms = std::clamp<int64_t>(t.elapsedMs, 0, std::numeric_limits<int>::max());
    return AsrResult{normalizeTranscript(options, t.text), int(ms), 0.0};
}

void console(const QString& line)
{
    QTextStream(stderr) << "[EngineAsr] " << line << Qt::endl;
}

}  // namespace

EngineAsr::EngineAsr(WhisperEngine* backend, EngineOpener openEngine, QObject* parent)
    : QObject(parent), backend_(backend), openEngine_(std::move(openEngine))
{
    // The connection is kept so that dispose() can cut it while this object still exists.
    backendStatus_ = connect(backend_, &WhisperEngine::status, this, [this](const QString& text) { post(text); });
}

EngineAsr::~EngineAsr()
{
    disconnect(backendStatus_);
}

// disposed_ is tested twice: once when posting and again when the queued call runs, since
// dispose() may have finished in between.
void EngineAsr::post(const QString& text)
{
    if (disposed_)
        return;
    QMetaObject::invokeMethod(this, [this, text] {
        if (!disposed_)
            Q_EMIT status(text);
    }, Qt::QueuedConnection);
}

// Compares what is open with what is selected. Changing the pack after open() therefore makes this
// false until open() runs again, and a backend loaded for voice activity only does not count as
// ready once the selection is cleared.
bool EngineAsr::isReady() const
{
    if (!backend_->loaded())
        return false;
    if (!selectedPack_)
        return !engine_ && whisperLoaded_;
    return engine_ && openPack_ && *openPack_ == *selectedPack_;
}

QCoro::Task<void> EngineAsr::open(WhisperConfig config)
{
    auto closing = close();
    co_await closing;
    if (!selectedPack_) {
        auto load = backend_->load(config);
        co_await load;
        whisperLoaded_ = true;
        co_return;
    }
    // With a pack selected, only the voice activity model path and the language come from the
    // caller's config; the other values set here are fixed.
    WhisperConfig vadOnly;
    vadOnly.whisperModelPath = QString();
    vadOnly.vadModelPath = config.vadModelPath;
    vadOnly.language = config.language;
    vadOnly.useGpu = true;
    vadOnly.flashAttention = true;
    vadOnly.threads = 4;
    auto load = backend_->load(vadOnly);
    co_await load;
    // Copied because the selection may change while the engine opens; openPack_ must name the pack
    // that was really opened.
    const QString pack = *selectedPack_;
    bool failed = false;
    QString failure;
    try {
        if (!openEngine_)
            throw SpeechEngineException(QStringLiteral("no engine opener"));
        auto opening = openEngine_(pack);
        std::unique_ptr<SpeechEngine> engine = co_await opening;
        if (!engine)
            throw SpeechEngineException(QStringLiteral("no engine"));
        engine_ = std::move(engine);
        openPack_ = pack;
        // Forgets the list given to an earlier engine, so the next syncHotwords() compares against
        // nothing sent.
        syncedHotwords_.reset();
        connect(engine_.get(), &SpeechEngine::status, this, &EngineAsr::onEngineStopped);
    } catch (const AppException& e) {
        failed = true;
        failure = e.toString();
    } catch (const std::exception& e) {
        failed = true;
        failure = QString::fromUtf8(e.what());
    }
    // Handled outside the catch blocks because co_await is not allowed in them. The backend is
    // disposed too, so a failed open does not leave voice activity running alone.
    if (failed) {
        auto disposing = backend_->dispose();
        co_await disposing;
        console(QStringLiteral("engine open failed: ") + failure);
        throw AsrException(QStringLiteral("음성 인식을 시작할 수 없습니다. 설정 > 음성 엔진을 확인해 주세요"));
    }
}

void EngineAsr::onEngineStopped(const QString& reason)
{
    // Ignores a stop signal from an engine that is no longer the current one.
    if (!engine_ || sender() != engine_.get())
        return;
    disconnect(engine_.get(), nullptr, this, nullptr);
    // The engine is the sender of the running signal, so deleting it here directly would destroy
    // it in the middle of its own emit.
    engine_.release()->deleteLater();
    openPack_.reset();
    console(QStringLiteral("engine stopped: ") + reason);
    post(QStringLiteral("음성 인식이 멈췄습니다. 녹음을 다시 시작해 주세요"));
}

SpeechEngine& EngineAsr::requireEngine() const
{
    if (!engine_)
        throw AsrException(notReadyText());
    return *engine_;
}

// Sends the list only when it differs from the last one accepted. A first empty list is not sent,
// but going from one word to none is, so that the engine drops the old word.
QCoro::Task<void> EngineAsr::syncHotwords()
{
    const QStringList list = normalizerOptions_.hotwords;
    if (syncedHotwords_ && *syncedHotwords_ == list)
        co_return;
    if (syncedHotwords_ || !list.isEmpty()) {
        auto set = requireEngine().setHotwords(list);
        co_await set;
    }
    // Reached only after setHotwords() succeeded; a failed attempt is repeated on the next call.
    syncedHotwords_ = list;
}

QCoro::Task<AsrResult> EngineAsr::transcribe(std::vector<float> samples)
{
    if (!engine_) {
        auto t = backend_->transcribe(std::move(samples));
        AsrResult r = co_await t;
        co_return r;
    }
    try {
        auto sync = syncHotwords();
        co_await sync;
        // The engine is looked up again because it may have stopped while the hot words were being
        // sent.
        auto t = requireEngine().transcribe(std::move(samples));
        const EngineTranscript r = co_await t;
        co_return asrResultOf(normalizerOptions_, r);
    } catch (const SpeechEngineException& e) {
        throw AsrException(e.message());
    }
}

QCoro::Task<std::vector<float>> EngineAsr::vadProbs(int key, std::vector<float> samples)
{
    return backend_->vadProbs(key, std::move(samples));
}

bool EngineAsr::supportsStreaming() const
{
    return engine_ && engine_->isStreaming();
}

QCoro::Task<int> EngineAsr::openStream()
{
    // Fails with AsrException before any work when no engine is open.
    requireEngine();
    try {
        auto sync = syncHotwords();
        co_await sync;
        auto t = requireEngine().openStream();
        const int id = co_await t;
        co_return id;
    } catch (const SpeechEngineException& e) {
        throw AsrException(e.message());
    }
}

QCoro::Task<std::optional<QString>> EngineAsr::acceptStream(int id, std::vector<float> samples)
{
    requireEngine();
    try {
        auto t = requireEngine().acceptStream(id, std::move(samples));
        std::optional<QString> partial = co_await t;
        co_return partial;
    } catch (const SpeechEngineException& e) {
        throw AsrException(e.message());
    }
}

QCoro::Task<AsrResult> EngineAsr::finishStream(int id)
{
    requireEngine();
    try {
        auto t = requireEngine().finishStream(id);
        const EngineTranscript r = co_await t;
        // Uses the normalizer options in force when the result arrives, not those at the time the
        // stream was opened.
        co_return asrResultOf(normalizerOptions_, r);
    } catch (const SpeechEngineException& e) {
        throw AsrException(e.message());
    }
}

// Best effort: a missing engine or a failing cancel is ignored.
QCoro::Task<void> EngineAsr::cancelStream(int id)
{
    if (!engine_)
        co_return;
    try {
        auto t = engine_->cancelStream(id);
        co_await t;
    } catch (...) {
    }
}

QCoro::Task<void> EngineAsr::closeEngine()
{
    // Moved out before the first await, so calls made during the shutdown already see no engine.
    std::unique_ptr<SpeechEngine> old = std::move(engine_);
    openPack_.reset();
    if (!old)
        co_return;
    // Disconnected first, so a stop signal during the shutdown does not tell the user that
    // recognition broke off.
    disconnect(old.get(), nullptr, this, nullptr);
    auto closing = old->close();
    co_await closing;
}

// Keeps the selected pack, so open() can follow directly.
QCoro::Task<void> EngineAsr::close()
{
    auto closing = closeEngine();
    co_await closing;
    if (backend_->loaded()) {
        auto disposing = backend_->dispose();
        co_await disposing;
    }
    whisperLoaded_ = false;
}

QCoro::Task<void> EngineAsr::closeAndDispose()
{
    auto closing = close();
    co_await closing;
    // Runs even if the backend was not loaded, a case close() skips.
    auto disposing = backend_->dispose();
    co_await disposing;
}

// Closes the engine but leaves the backend to its owner. Afterwards no status is emitted,
// including texts already queued.
QCoro::Task<void> EngineAsr::dispose()
{
    auto closing = closeEngine();
    co_await closing;
    disconnect(backendStatus_);
    disposed_ = true;
}

}  // namespace orv
