/*
 * Turns a worker's request and message channel into numbered calls. spawn() starts the worker and
 * sends the start request before handing out the handle; call() then numbers each request, and
 * onMessage() uses that number to route progress to the right callback. Death and closing are
 * recorded in a state block shared with the running calls, which decides how a pending call words
 * its failure.
 */
#include "app/speech/engine/vq_worker_handle.h"

#include "app/core/timeout.h"
#include "app/speech/engine/vq_protocol.h"

#include <QPointer>

namespace orv {

namespace p = vq_protocol;

// Held by shared_ptr so that a suspended call() can still read and clean it up after the handle is
// destroyed.
struct VqWorkerHandle::Shared {
    bool closed = false;
    // Set only by onDied(); it separates a worker that died from one that was closed on purpose.
    bool lost = false;
    // Starts at 1 because spawn() uses 0 for the start request.
    int64_t nextId = 1;
    std::map<int64_t, ProgressFn> progress;
};

namespace {

// After "close" (answered or not) the worker is killed at once.
constexpr std::chrono::milliseconds kKillWait{0};

// Lets close() go on to the kill even when the close request itself fails.
QCoro::Task<void> swallow(QCoro::Task<Value> task)
{
    try {
        co_await task;
    } catch (...) {
    }
}

// Built outside the coroutines: g++ 12 miscompiles brace lists inside them.
Value requestBody(int64_t id, const QString& method, Value arguments)
{
    ValueList body;
    body.push_back(Value(id));
    body.push_back(Value(method));
    body.push_back(std::move(arguments));
    return Value(std::move(body));
}

std::unique_ptr<Worker> makeWorker(const QString& name, const VqWorkerHandle::WorkerFactory& factory)
{
    if (factory)
        return factory(name);
    ProcessWorker::Options options;
    options.name = name;
    return std::make_unique<ProcessWorker>(options);
}

}  // namespace

VqWorkerHandle::VqWorkerHandle(QString name, std::unique_ptr<Worker> worker)
    : name_(std::move(name)), worker_(std::move(worker)), shared_(std::make_shared<Shared>())
{
    connect(worker_.get(), &Worker::message, this, &VqWorkerHandle::onMessage);
    connect(worker_.get(), &Worker::died, this, &VqWorkerHandle::onDied);
}

VqWorkerHandle::~VqWorkerHandle() = default;

QCoro::Task<std::unique_ptr<VqWorkerHandle>> VqWorkerHandle::spawn(QString name, Value arguments, WorkerFactory factory)
{
    std::unique_ptr<VqWorkerHandle> handle(new VqWorkerHandle(name, makeWorker(name, factory)));
    // The failure is carried out of the handlers as text because co_await is not allowed inside a
    // catch block.
    QString failure;
    try {
        co_await handle->worker_->start();
        auto started = handle->worker_->request(requestBody(0, p::kStart, std::move(arguments)));
        co_await started;
    } catch (const AppException& e) {
        failure = e.message();
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    if (!failure.isEmpty()) {
        // Marked closed before the kill, so onDied() ignores a death caused by dispose().
        handle->shared_->closed = true;
        co_await handle->worker_->dispose(kKillWait);
        throw VqWorkerException(failure);
    }
    co_return handle;
}

QCoro::Task<Value> VqWorkerHandle::call(QString method, Value arguments, ProgressFn progress)
{
    std::shared_ptr<Shared> shared = shared_;
    if (shared->closed)
        throw VqWorkerException(QStringLiteral("worker closed"));
    const int64_t id = shared->nextId++;
    // Registered before the request is sent, so that even the earliest progress message finds its
    // callback.
    if (progress)
        shared->progress[id] = std::move(progress);
    auto request = worker_->request(requestBody(id, method, std::move(arguments)));
    QString failure;
    Value result;
    try {
        result = co_await request;
    } catch (const AppException& e) {
        failure = e.message();
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    // Only the shared state is touched from here on: the handle may be gone.
    shared->progress.erase(id);
    if (!failure.isEmpty()) {
        // A call cut off by a deliberate close reports "worker closed"; after a death the
        // request's own error text is passed on.
        if (shared->closed && !shared->lost)
            throw VqWorkerException(QStringLiteral("worker closed"));
        throw VqWorkerException(failure);
    }
    co_return result;
}

QCoro::Task<void> VqWorkerHandle::close()
{
    if (shared_->closed)
        co_return;
    // closed must still be false here, because call() refuses to send anything once it is set.
    co_await withTimeout(swallow(call(p::kClose)), closeTimeout_, QStringLiteral("close"), {});
    shared_->closed = true;
    co_await worker_->dispose(kKillWait);
}

bool VqWorkerHandle::isClosed() const
{
    return shared_->closed;
}

int64_t VqWorkerHandle::lastCallId() const
{
    // Gives 0 before the first call; after three calls nextId is 4 and the result is 3.
    return shared_->nextId - 1;
}

qint64 VqWorkerHandle::processId() const
{
    if (auto* p = qobject_cast<ProcessWorker*>(worker_.get()))
        return p->processId();
    return 0;
}

void VqWorkerHandle::onMessage(const Value& body)
{
    if (!body.is<ValueList>())
        return;
    const ValueList& l = body.toList();
    // A progress body is [id, progress tag, payload]. Other shapes are dropped, and the size check
    // keeps l[2] in range.
    if (l.size() < 3 || !l[0].is<int64_t>() || !(l[1] == Value(p::kProgress)))
        return;
    auto it = shared_->progress.find(l[0].toInt());
    if (it != shared_->progress.end()) {
        ProgressFn fn = it->second;  // the callback may end the call
        fn(l[2]);
    }
}

void VqWorkerHandle::onDied(const QString& reason)
{
    // A death after closing is expected and emits no status.
    if (shared_->closed)
        return;
    shared_->closed = true;
    shared_->lost = true;
    Q_EMIT status(reason);
}

}  // namespace orv
