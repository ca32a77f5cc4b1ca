/*
 * Runs recognition and voice activity in a separate worker by turning each engine call into a
 * message with an operation name and awaiting the reply. load starts the worker when none is
 * running, while the other calls fail at once without one. Worker errors are reworded by translate
 * and reach callers as AsrException. The pending promise in disposing_ and the count in disposals_
 * let every failure path tell a requested shutdown from a crash.
 */
#include "app/speech/whisper_backend.h"

#include "app/core/timeout.h"
#include "app/core/worker_promise.h"
#include "app/speech/whisper_protocol.h"

#include <QMetaObject>
#include <stdexcept>

namespace orv {

namespace wp = whisper_protocol;

namespace {

const QString kDiedPrefix = QStringLiteral("asr worker died: ");

Value body(const QString& op, ValueMap fields = {})
{
    // emplace keeps an entry that is already there, so the fields passed in must not hold the
    // operation key themselves.
    fields.emplace(wp::kOp, Value(op));
    return Value(std::move(fields));
}

// A free coroutine: after a time-out the request may outlive the caller's frame.
QCoro::Task<void> askDispose(Worker* worker)
{
    co_await worker->request(body(whisper_protocol::kDispose));
}

}  // namespace

WhisperBackend::WhisperBackend(QObject* parent, WorkerFactory factory) : WhisperEngine(parent)
{
    if (factory) {
        worker_ = factory();
    } else {
        ProcessWorker::Options options;
        options.name = wp::kWorkerName;
        worker_ = std::make_unique<ProcessWorker>(std::move(options));
    }
    // A death also arrives as a signal, so loaded_ is cleared even when no request is pending to
    // report it.
    connect(worker_.get(), &Worker::died, this, &WhisperBackend::onWorkerDied);
}

WhisperBackend::~WhisperBackend() = default;

bool WhisperBackend::isRunning() const { return worker_->isRunning(); }

qint64 WhisperBackend::workerProcessId() const
{
    const auto* p = qobject_cast<const ProcessWorker*>(worker_.get());
    // A factory may supply another kind of Worker, which has no process id to give.
    return p ? p->processId() : 0;
}

void WhisperBackend::postStatus(const QString& text)
{
    // Queued, so listeners run from the event loop and not in the middle of the call that found
    // the trouble.
    QMetaObject::invokeMethod(this, [this, text] { Q_EMIT status(text); }, Qt::QueuedConnection);
}

// The worker kit names the worker in its messages; these are the backend's own texts.
// A worker that ends while a disposal runs (or ran since the request) was asked
// to: what it leaves pending is "backend disposed", not a death.
QString WhisperBackend::translate(const QString& message, int disposals) const
{
    const QString name = worker_->name();
    const bool died = message.startsWith(name + QStringLiteral(" died: "));
    if (message.startsWith(name + QStringLiteral(" disposed"))
        || (died && (disposing_ || disposals != disposals_)))
        return QStringLiteral("backend disposed");
    // The 7 characters skipped after the name are " died: ", so "whisper_worker died: exit 1"
    // becomes "asr worker died: exit 1".
    if (died)
        return kDiedPrefix + message.mid(name.size() + 7);
    if (message == name + QStringLiteral(" not running"))
        return QStringLiteral("engine not loaded");
    return message;
}

void WhisperBackend::onWorkerDied(const QString& message)
{
    loaded_ = false;
    if (disposing_)
        return;  // a worker that ends during disposal was asked to
    postStatus(translate(message, disposals_));
}

QCoro::Task<void> WhisperBackend::ensureStarted()
{
    if (worker_->isRunning())
        co_return;
    // Taken before the wait: a disposal that starts and ends during it leaves disposing_ empty
    // again, and only the changed count still shows it.
    const int disposals = disposals_;
    QString failure;
    try {
        co_await worker_->start();
    } catch (const WorkerException& e) {
        failure = e.message();
    }
    if (failure.isEmpty())
        co_return;
    if (disposing_ || disposals != disposals_)
        throw AsrException(QStringLiteral("backend disposed"));
    loaded_ = false;
    // A start can fail by the worker's death or for another reason; both texts end up with the
    // same prefix.
    const QString text = failure.startsWith(worker_->name() + QStringLiteral(" died: "))
                             ? translate(failure, disposals)
                             : kDiedPrefix + failure;
    postStatus(text);
    throw AsrException(text);
}

QCoro::Task<Value> WhisperBackend::request(Value message)
{
    if (!worker_->isRunning())
        throw AsrException(QStringLiteral("engine not loaded"));
    const int disposals = disposals_;
    QString failure;
    try {
        co_return co_await worker_->request(std::move(message));
    } catch (const WorkerException& e) {
        failure = translate(e.message(), disposals);
    }
    throw AsrException(failure);
}

QCoro::Task<void> WhisperBackend::load(WhisperConfig config)
{
    if (disposing_)
        throw AsrException(QStringLiteral("backend disposing"));
    co_await ensureStarted();
    ValueMap fields;
    fields.emplace(wp::kConfig, config.toValue());
    co_await request(body(wp::kLoad, std::move(fields)));
    // Set only after the worker has answered, so a failed start or load leaves the engine
    // unloaded.
    loaded_ = true;
}

QCoro::Task<AsrResult> WhisperBackend::transcribe(std::vector<float> samples)
{
    ValueMap fields;
    fields.emplace(wp::kPcm, Value(std::move(samples)));
    // Without an override the field is left out, and the worker uses the thread count it was
    // loaded with.
    if (callThreads_ > 0)
        fields.emplace(wp::kThreads, Value(int64_t(callThreads_)));
    const Value reply = co_await request(body(wp::kTranscribe, std::move(fields)));
    co_return AsrResult{reply[wp::kText].toString(), int(reply[wp::kElapsedMs].toInt()),
                        reply[wp::kNoSpeech].toDouble()};
}

QCoro::Task<void> WhisperBackend::vadReset(int key)
{
    ValueMap fields;
    fields.emplace(wp::kKey, Value(int64_t(key)));
    co_await request(body(wp::kVadReset, std::move(fields)));
}

QCoro::Task<std::vector<float>> WhisperBackend::vadProbs(int key, std::vector<float> samples)
{
    // With the window of 512, 1024 samples pass and 1000 are refused, since 488 are left over.
    if (samples.size() % wp::kVadWindow != 0) {
        throw std::invalid_argument(QStringLiteral("pcm length %1 is not a multiple of %2")
                                        .arg(samples.size())
                                        .arg(wp::kVadWindow)
                                        .toStdString());
    }
    ValueMap fields;
    fields.emplace(wp::kKey, Value(int64_t(key)));
    fields.emplace(wp::kPcm, Value(std::move(samples)));
    Value reply = co_await request(body(wp::kVadProbs, std::move(fields)));
    co_return reply.take<std::vector<float>>();
}

QCoro::Task<void> WhisperBackend::dispose()
{
    if (disposing_) {
        // Copied, because the first caller resets disposing_ before it resolves the promise.
        Promise<void> joined = *disposing_;
        co_await joined;
        co_return;
    }
    disposing_ = std::make_unique<Promise<void>>();
    Promise<void> done = *disposing_;
    co_await shutdown();
    // Cleared before the waiters are woken, so one that calls load straight away is not turned
    // down as "backend disposing".
    disposing_.reset();
    done.resolve();
}

QCoro::Task<void> WhisperBackend::shutdown()
{
    bool timedOut = false;
    if (worker_->isRunning()) {
        try {
            // withTimeout yields false when the limit passes; a reply that fails inside the limit
            // leaves timedOut false.
            timedOut = !co_await withTimeout(askDispose(worker_.get()), kShutdownTimeout,
                                             QStringLiteral("asr dispose"), nullptr);
        } catch (...) {
            // A failed or lost reply still ends in the teardown below.
        }
    }
    if (timedOut)
        postStatus(QStringLiteral("asr worker killed after shutdown timeout (whisper context not freed)"));
    try {
        // After a time-out the worker has already had its 5 seconds, so it gets no further grace.
        co_await worker_->dispose(timedOut ? std::chrono::milliseconds(0) : kShutdownTimeout);
    } catch (...) {
    }
    // Counted once it is over: whatever was asked before or while it ran
    // fails with "backend disposed", even when the worker's end reaches it
    // only after the disposal.
    ++disposals_;
    loaded_ = false;
}

}  // namespace orv
