/*
 * Runs a worker program as a child process and exchanges length-prefixed frames with it over a
 * Unix socket pair, driven by socket notifiers. start() spawns the child and completes when its
 * ready frame arrives. request() files a promise under a new id, which dispatch() settles from the
 * reply with that id. Incoming bytes pass from onReadable() to dispatch(), outgoing ones through
 * outQueue and flush(). Exit, failed start, start timeout and disposal all end in teardown(),
 * which raises generation so that callbacks of the old child find themselves outdated.
 */
#include "app/core/worker.h"

#include "app/core/message_codec.h"
#include "app/core/worker_frame.h"
#include "app/core/worker_promise.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <unordered_map>

namespace orv {

namespace {

// Reading stops after this much per wake-up so a flood of frames cannot
// starve the rest of the main thread; the notifier fires again at once.
constexpr qsizetype kReadBudget = 8 * 1024 * 1024;
// Size of the staging buffer, 262144 bytes; a frame that is larger with its header is read into
// bigFrame instead.
constexpr qsizetype kReadChunk = 256 * 1024;
// After the socket closed, how long the process gets to exit before it is killed.
constexpr int kExitGraceMs = 2000;
// After a kill, how long to wait for the exit to be seen.
constexpr int kKillWaitMs = 2000;

// Sole owner of a file descriptor: a move leaves -1 behind, so the same descriptor is not closed
// twice. 0 and up count as open.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept
    {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

}  // namespace

// State of one worker across successive children. Starting lasts until the ready frame, Running
// until the exit is seen. An exit, a failed start or a start timeout leads back to Idle, from
// where start() can launch a new child.
struct ProcessWorker::Impl {
    enum class State { Idle, Starting, Running, Disposing };

    ProcessWorker* q = nullptr;
    Options options;
    State state = State::Idle;
    // Raised by each teardown. Callbacks that captured an older number do nothing, so the start
    // timeout of one child cannot hit the next.
    int generation = 0;
    // Shared with the dispose() coroutine, which may be suspended while the worker and this Impl
    // are destroyed.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);

    // The current child and its end of the socket pair.
    QProcess* process = nullptr;
    Fd socket;
    QSocketNotifier* readNotifier = nullptr;
    QSocketNotifier* writeNotifier = nullptr;
    // Can be false while the child still runs: after end of file, a socket error or a kill, no
    // more is sent or read and only the exit is awaited.
    bool connectionOpen = false;
    bool exited = false;
    QString exitText;  // "exited" or "killed by signal N"
    QString protocolError;
    bool inProcessSignal = false;  // the process must then not be deleted directly

    // Incoming bytes: a staging buffer, or one large frame read in place.
    QByteArray inBuf;
    qsizetype inPos = 0;
    qsizetype inLen = 0;
    // Null unless a large frame is in progress, which is how onReadable() picks its target. It
    // includes the header; bigFill counts the bytes present so far.
    QByteArray bigFrame;
    qsizetype bigFill = 0;

    std::deque<QByteArray> outQueue;
    qsizetype outOffset = 0;

    // Starts at 1 because dispatch() uses 0 for a frame without an integer id, and that must match
    // no request.
    int64_t nextId = 1;
    std::unordered_map<int64_t, Promise<Value>> pending;
    std::optional<Promise<void>> starting;
    std::optional<Promise<void>> disposing;
    std::optional<Promise<void>> exitSeen;

    QString text(const char* what) const { return options.name + QString::fromUtf8(what); }

    void failPending(const QString& message)
    {
        // Emptied first: code reacting to a rejection may change pending, which must not happen
        // under this loop.
        auto taken = std::exchange(pending, {});
        for (auto& [id, promise] : taken)
            promise.reject(WorkerException(message));
    }

    QString deathText() const
    {
        // A protocol error takes precedence because it leads to a kill, and "killed by signal 9"
        // would hide the cause.
        if (!protocolError.isEmpty())
            return options.name + QStringLiteral(" died: ") + protocolError;
        return options.name + QStringLiteral(" died: ") + (exitText.isEmpty() ? QStringLiteral("exited") : exitText);
    }

    void send(const Value& envelope);
    void flush();
    void onReadable(bool drain);
    bool dispatch(const char* data, qsizetype size);
    void connectionClosed();
    void onFinished(int exitCode, QProcess::ExitStatus status);
    void onDied();
    void teardown();
    void killChild();
};

void ProcessWorker::Impl::send(const Value& envelope)
{
    // Frames for a closed connection are dropped. The promise of such a request stays in pending
    // until the exit or a disposal rejects it.
    if (!connectionOpen)
        return;
    QByteArray frame = encodeFrame(envelope);
    // A queue that was not empty is already waiting for the write notifier, so flushing is left to
    // it and frames keep their order.
    const bool idle = outQueue.empty();
    outQueue.push_back(std::move(frame));
    if (idle)
        flush();
}

// Sends until the queue is empty or the socket is full. A partly sent frame stays at the front: if
// 60 of 100 bytes are accepted, outOffset becomes 60 and the next round sends the other 40. The
// write notifier is on only while data waits, since a writable socket would otherwise keep waking
// the event loop.
void ProcessWorker::Impl::flush()
{
    while (!outQueue.empty() && connectionOpen) {
        const QByteArray& front = outQueue.front();
        // MSG_NOSIGNAL makes a write to a closed peer return an error; by default SIGPIPE would
        // end the app.
        const ssize_t n = ::send(socket.get(), front.constData() + outOffset, size_t(front.size() - outOffset),
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                writeNotifier->setEnabled(true);
                return;
            }
            // The peer is gone; its exit tells the rest.
            outQueue.clear();
            outOffset = 0;
            connectionClosed();
            return;
        }
        outOffset += n;
        if (outOffset == front.size()) {
            outQueue.pop_front();
            outOffset = 0;
        }
    }
    if (writeNotifier)
        writeNotifier->setEnabled(false);
}

// Reads until the socket is empty, the budget is spent or the connection ends. Draining lifts the
// budget, because after the child's exit the rest must be read in this one call before teardown()
// drops it.
void ProcessWorker::Impl::onReadable(bool drain)
{
    const int gen = generation;
    qsizetype budget = drain ? std::numeric_limits<qsizetype>::max() : kReadBudget;
    while (connectionOpen && generation == gen && budget > 0) {
        char* target;
        qsizetype room;
        if (!bigFrame.isNull()) {
            target = bigFrame.data() + bigFill;
            room = bigFrame.size() - bigFill;
        } else {
            // Moves the unread tail to the front: with inPos 100 and inLen 160, 60 bytes move and
            // inLen becomes 60. Frames larger than the buffer go to bigFrame, so some room is left
            // here; a recv() into no room would return 0 and pass for end of file.
            if (inPos > 0) {
                std::memmove(inBuf.data(), inBuf.constData() + inPos, size_t(inLen - inPos));
                inLen -= inPos;
                inPos = 0;
            }
            if (inBuf.size() < kReadChunk)
                inBuf.resize(kReadChunk);
            target = inBuf.data() + inLen;
            room = inBuf.size() - inLen;
        }
        const ssize_t n = ::recv(socket.get(), target, size_t(room), MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return;
            connectionClosed();
            return;
        }
        if (n == 0) {
            connectionClosed();
            return;
        }
        budget -= n;
        if (!bigFrame.isNull()) {
            bigFill += n;
            if (bigFill < bigFrame.size())
                continue;
            // Taken out before dispatch, so that the next read uses the staging buffer and the
            // bytes stay alive even if a handler causes a teardown.
            const QByteArray frame = std::exchange(bigFrame, QByteArray());
            bigFill = 0;
            if (!dispatch(frame.constData() + kFrameHeaderSize, frame.size() - kFrameHeaderSize))
                return;
            continue;
        }
        inLen += n;
        // Every whole frame in the staging buffer, decoded in place.
        while (inLen - inPos >= kFrameHeaderSize) {
            const uint32_t length = readFrameLength(inBuf.constData() + inPos);
            // Checked before a buffer is sized from it. Only the length tells where the next frame
            // starts, so reading cannot go on after a bad one.
            if (length > kMaxFrameSize) {
                protocolError = QStringLiteral("frame of %1 bytes").arg(length);
                killChild();
                return;
            }
            const qsizetype whole = kFrameHeaderSize + qsizetype(length);
            if (inLen - inPos >= whole) {
                const qsizetype at = inPos;
                inPos += whole;
                if (!dispatch(inBuf.constData() + at + kFrameHeaderSize, length))
                    return;
                if (generation != gen || !connectionOpen)
                    return;
                continue;
            }
            if (whole > inBuf.size()) {
                // Too big for the staging buffer: read the rest straight into its own buffer.
                bigFrame = QByteArray(whole, Qt::Uninitialized);
                // The part already received moves over with its header, so the payload again
                // starts at kFrameHeaderSize.
                bigFill = inLen - inPos;
                std::memcpy(bigFrame.data(), inBuf.constData() + inPos, size_t(bigFill));
                inPos = inLen = 0;
            }
            break;
        }
    }
}

// Returns false when the worker object or its connection went away meanwhile.
bool ProcessWorker::Impl::dispatch(const char* data, qsizetype size)
{
    const int gen = generation;
    Value envelope;
    try {
        // Decoding ends before any handler runs; data may point into inBuf and is not used after
        // this.
        envelope = decodeValue(data, size);
        if (!envelope.is<ValueMap>())
            throw CodecException(QStringLiteral("frame is not a map"));
    } catch (const AppException& e) {
        protocolError = QStringLiteral("bad frame (") + e.message() + QLatin1Char(')');
        killChild();
        return false;
    }
    ValueMap map = envelope.take<ValueMap>();
    // operator[] adds a null for a missing key, so absent and mistyped fields share a fallback: an
    // empty kind, which ends as an unknown frame, or id 0.
    const Value& kindValue = map[QStringLiteral("kind")];
    const QString kind = kindValue.is<QString>() ? kindValue.toString() : QString();
    const Value& idValue = map[QStringLiteral("id")];
    const int64_t id = idValue.is<int64_t>() ? idValue.toInt() : 0;
    if (kind == QLatin1String(kFrameOk) || kind == QLatin1String(kFrameErr)) {
        auto it = pending.find(id);
        if (it == pending.end())
            return true;  // late reply of a request that already failed
        // Unfiled before it is settled, so a second reply with the same id finds nothing and is
        // ignored.
        Promise<Value> promise = it->second;
        pending.erase(it);
        if (kind == QLatin1String(kFrameOk)) {
            promise.resolve(std::move(map[QStringLiteral("value")]));
        } else {
            const Value& message = map[QStringLiteral("message")];
            promise.reject(WorkerException(message.is<QString>() ? message.toString() : QStringLiteral("failed")));
        }
        return true;
    }
    if (kind == QLatin1String(kFrameMsg)) {
        // A receiver may delete the worker. self is tested first, because generation and
        // connectionOpen would be gone with it.
        QPointer<ProcessWorker> self(q);
        Q_EMIT q->message(map[QStringLiteral("value")]);
        return self && generation == gen && connectionOpen;
    }
    if (kind == QLatin1String(kFrameReady)) {
        // During a disposal the ready frame is ignored, since dispose() has already rejected the
        // start.
        if (state == State::Starting) {
            state = State::Running;
            if (starting)
                std::exchange(starting, std::nullopt)->resolve();
        }
        return true;
    }
    protocolError = QStringLiteral("unknown frame kind \"") + kind + QLatin1Char('"');
    killChild();
    return false;
}

void ProcessWorker::Impl::connectionClosed()
{
    if (!connectionOpen)
        return;
    connectionOpen = false;
    if (readNotifier)
        readNotifier->setEnabled(false);
    if (writeNotifier)
        writeNotifier->setEnabled(false);
    if (exited)
        return;
    // The worker closed its end: it is exiting. One that lingers is killed.
    const int gen = generation;
    QTimer::singleShot(kExitGraceMs, q, [this, gen] {
        if (generation == gen && !exited)
            killChild();
    });
}

// Only sends the signal and stops the traffic; the rest is cleared up once the exit is handled.
// With connectionOpen false, onFinished() also skips its final read, so nothing more is taken from
// a stream that broke the protocol.
void ProcessWorker::Impl::killChild()
{
    if (process && process->state() != QProcess::NotRunning)
        ::kill(pid_t(process->processId()), SIGKILL);
    if (readNotifier)
        readNotifier->setEnabled(false);
    connectionOpen = false;
}

void ProcessWorker::Impl::onFinished(int exitCode, QProcess::ExitStatus status)
{
    if (exited)
        return;
    // Replies the worker wrote before it went are still delivered.
    if (connectionOpen && protocolError.isEmpty()) {
        QPointer<ProcessWorker> self(q);
        const int gen = generation;
        onReadable(true);
        if (!self || generation != gen)
            return;
    }
    exited = true;
    // For a crash exit on Unix exitCode holds the signal number, so SIGKILL gives "killed by
    // signal 9".
    exitText = status == QProcess::NormalExit ? QStringLiteral("exited")
                                              : QStringLiteral("killed by signal %1").arg(exitCode);
    if (exitSeen)
        std::exchange(exitSeen, std::nullopt)->resolve();
    if (state == State::Disposing)
        return;  // the disposal finishes the rest
    onDied();
}

// The order matters: the text is built before teardown() clears its sources, the state is Idle
// before promises are rejected so that a waiting caller may start again, and died() comes last
// because its receiver may delete the worker.
void ProcessWorker::Impl::onDied()
{
    const QString message = deathText();
    teardown();
    state = State::Idle;
    if (starting)
        std::exchange(starting, std::nullopt)->reject(WorkerException(message));
    failPending(message);
    Q_EMIT q->died(message);
}

// Releases what belongs to the current child but leaves starting, pending and disposing alone;
// callers settle those with their own message.
void ProcessWorker::Impl::teardown()
{
    ++generation;
    connectionOpen = false;
    // Switched off before the socket is closed: the descriptor number can be reused at once, and a
    // live notifier would then watch something else.
    for (QSocketNotifier** n : {&readNotifier, &writeNotifier}) {
        if (*n) {
            (*n)->setEnabled(false);
            QObject::disconnect(*n, nullptr, q, nullptr);
            (*n)->deleteLater();
            *n = nullptr;
        }
    }
    socket.reset();
    if (process) {
        QObject::disconnect(process, nullptr, q, nullptr);
        if (process->state() != QProcess::NotRunning)
            ::kill(pid_t(process->processId()), SIGKILL);
        // Deleted from the event loop: teardown may run inside its own signal.
        process->deleteLater();
        process = nullptr;
    }
    inBuf = QByteArray();
    inPos = inLen = 0;
    bigFrame = QByteArray();
    bigFill = 0;
    outQueue.clear();
    outOffset = 0;
    exited = false;
    exitText.clear();
    protocolError.clear();
    exitSeen.reset();
}

ProcessWorker::ProcessWorker(Options options, QObject* parent) : Worker(parent), d(std::make_unique<Impl>())
{
    d->q = this;
    d->options = std::move(options);
}

ProcessWorker::~ProcessWorker()
{
    *d->alive = false;
    // Disconnected before the wait, which would otherwise call onFinished() on a worker being
    // destroyed. Inside the process's own signal this block is skipped and teardown() defers the
    // deletion.
    if (d->process && !d->inProcessSignal) {
        QObject::disconnect(d->process, nullptr, this, nullptr);
        if (d->process->state() != QProcess::NotRunning) {
            ::kill(pid_t(d->process->processId()), SIGKILL);
            // Reaps the killed child right away; it is gone within milliseconds.
            d->process->waitForFinished(kKillWaitMs);
        }
        delete d->process;
        d->process = nullptr;
    }
    d->teardown();
    const QString message = d->text(" disposed");
    if (d->starting)
        d->starting->reject(WorkerException(message));
    d->failPending(message);
    if (d->disposing)
        d->disposing->resolve();
}

QString ProcessWorker::name() const { return d->options.name; }

// Still running while a broken connection awaits the exit: requests made then
// are kept and fail with the death message once the exit is seen.
bool ProcessWorker::isRunning() const { return d->state == Impl::State::Running; }

qint64 ProcessWorker::processId() const
{
    return d->process && d->process->state() != QProcess::NotRunning ? d->process->processId() : 0;
}

QCoro::Task<void> ProcessWorker::start()
{
    switch (d->state) {
    case Impl::State::Running:
        co_return;
    case Impl::State::Disposing:
        throw WorkerException(d->text(" disposing"));
    case Impl::State::Starting: {
        // A copy, because d->starting is emptied before it is settled. Copies share the outcome,
        // so this caller finishes along with the first.
        Promise<void> started = *d->starting;
        co_await started;
        co_return;
    }
    case Impl::State::Idle:
        break;
    }

    const QString program = d->options.executable.isEmpty() ? workerExecutablePath() : d->options.executable;
    const QFileInfo info(program);
    if (!info.isFile() || !info.isExecutable())
        throw WorkerException(d->text(" cannot start: ") + program + QStringLiteral(" is not an executable"));

    int fds[2];
    // Close-on-exec from creation, so that another program started meanwhile inherits neither end.
    // A stray copy would hold back the end of file that reports a closed peer.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        throw WorkerException(d->text(" cannot start: socketpair: ") + QString::fromLocal8Bit(std::strerror(errno)));
    Fd mine(fds[0]);
    Fd theirs(fds[1]);
    ::fcntl(mine.get(), F_SETFL, ::fcntl(mine.get(), F_GETFL) | O_NONBLOCK);

    // Has no parent, as the destructor or teardown() decides when it is deleted.
    auto* process = new QProcess();
    process->setProgram(program);
    // The child learns its descriptor by number, which fork and exec preserve; extraArguments
    // follow the name and this number.
    QStringList args{d->options.name, QString::number(theirs.get())};
    args += d->options.extraArguments;
    process->setArguments(args);
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    process->setStandardInputFile(QProcess::nullDevice());
    const int childFd = theirs.get();
    process->setChildProcessModifier([childFd] {
        // Only the child keeps its end across exec; the parent's copies stay close-on-exec.
        ::fcntl(childFd, F_SETFD, 0);
        // The worker must not outlive the app.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    });

    // State, promise and handlers are in place before process->start(), which can report a failure
    // from within the call.
    d->state = Impl::State::Starting;
    Promise<void> started;
    d->starting = started;
    d->process = process;
    d->socket = std::move(mine);
    d->connectionOpen = true;
    d->exited = false;
    const int gen = d->generation;
    Impl* impl = d.get();

    // impl goes away with the worker, so the flag is reset only if self survived.
    connect(process, &QProcess::finished, this, [impl](int exitCode, QProcess::ExitStatus status) {
        QPointer<ProcessWorker> self(impl->q);
        impl->inProcessSignal = true;
        impl->onFinished(exitCode, status);
        if (self)
            impl->inProcessSignal = false;
    });
    // A program that fails to start never emits finished, so the start is ended here; a crash is
    // left to the handler above. The error text is read before teardown() clears the process
    // pointer.
    connect(process, &QProcess::errorOccurred, this, [impl, gen](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart || impl->generation != gen)
            return;
        const QString message = impl->text(" cannot start: ") + impl->process->errorString();
        impl->teardown();
        impl->state = Impl::State::Idle;
        if (impl->starting)
            std::exchange(impl->starting, std::nullopt)->reject(WorkerException(message));
    });

    d->readNotifier = new QSocketNotifier(d->socket.get(), QSocketNotifier::Read);
    d->writeNotifier = new QSocketNotifier(d->socket.get(), QSocketNotifier::Write);
    d->writeNotifier->setEnabled(false);
    connect(d->readNotifier, &QSocketNotifier::activated, this, [impl] { impl->onReadable(false); });
    connect(d->writeNotifier, &QSocketNotifier::activated, this, [impl] { impl->flush(); });

    process->start();
    // Closed only after the fork has copied it. If the parent kept this end open, the child's exit
    // would not show as end of file.
    theirs.reset();

    QTimer::singleShot(d->options.startTimeout, this, [impl, gen] {
        if (impl->generation != gen || impl->state != Impl::State::Starting)
            return;
        // Whole seconds, rounded down: 1500 ms would read as 1s.
        const QString message = impl->text(" did not start within ") +
                                QString::number(std::chrono::duration_cast<std::chrono::seconds>(
                                                    impl->options.startTimeout)
                                                    .count()) +
                                QStringLiteral("s");
        impl->teardown();
        impl->state = Impl::State::Idle;
        if (impl->starting)
            std::exchange(impl->starting, std::nullopt)->reject(WorkerException(message));
    });

    co_await started;
}

QCoro::Task<Value> ProcessWorker::request(Value body)
{
    if (!isRunning())
        throw WorkerException(d->text(" not running"));
    const int64_t id = d->nextId++;
    Promise<Value> reply;
    // Filed before sending, so that a failure set off by the send finds the request in pending.
    d->pending.emplace(id, reply);
    ValueMap envelope;
    envelope.emplace(QStringLiteral("kind"), Value(kFrameReq));
    envelope.emplace(QStringLiteral("id"), Value(id));
    envelope.emplace(QStringLiteral("value"), std::move(body));
    try {
        d->send(Value(std::move(envelope)));
    } catch (...) {
        // If encoding throws, nothing was queued and no reply would ever remove the entry.
        d->pending.erase(id);
        throw;
    }
    co_return co_await reply;
}

// The envelope has no id, so no reply can refer to it. Without a running worker the body is
// dropped silently.
void ProcessWorker::post(Value body)
{
    if (!isRunning())
        return;
    ValueMap envelope;
    envelope.emplace(QStringLiteral("kind"), Value(kFramePost));
    envelope.emplace(QStringLiteral("value"), std::move(body));
    d->send(Value(std::move(envelope)));
}

// Asks the child to stop and bounds the wait. Later callers join the first disposal, and their own
// timeout is not used. Replies that arrive before the exit still settle their requests; the
// remaining ones are rejected as disposed.
QCoro::Task<void> ProcessWorker::dispose(std::chrono::milliseconds timeout)
{
    if (d->disposing) {
        Promise<void> joined = *d->disposing;
        co_await joined;
        co_return;
    }
    if (d->state == Impl::State::Idle)
        co_return;

    auto alive = d->alive;
    Promise<void> finished;
    d->disposing = finished;
    const bool wasStarting = d->state == Impl::State::Starting;
    d->state = Impl::State::Disposing;
    const QString message = d->text(" disposed");
    if (wasStarting && d->starting)
        std::exchange(d->starting, std::nullopt)->reject(WorkerException(message));

    if (d->process && !d->exited) {
        Promise<void> exitSeen;
        d->exitSeen = exitSeen;
        ValueMap stop;
        stop.emplace(QStringLiteral("kind"), Value(kFrameStop));
        // Goes behind frames already queued, so earlier requests and posts are sent first.
        d->send(Value(std::move(stop)));
        Impl* impl = d.get();
        const int gen = d->generation;
        // Past the bound the worker is killed; its exit is then awaited a little longer.
        QTimer::singleShot(timeout, this, [impl, gen] {
            if (impl->generation == gen && !impl->exited)
                impl->killChild();
        });
        // Ends the wait even when no exit is seen: with a timeout of 3000 ms the kill comes after
        // 3 s and the wait ends after 5 s. It holds its own copy of the promise, so a later
        // disposal is not affected.
        QTimer::singleShot(timeout + std::chrono::milliseconds(kKillWaitMs), this, [exitSeen]() mutable {
            exitSeen.resolve();
        });
        co_await exitSeen;
        if (!*alive)
            co_return;
    }

    // Kills a child that still has not exited. The state is Idle and disposing is empty before
    // finished resolves, so a caller that waited can start the worker again.
    d->teardown();
    d->state = Impl::State::Idle;
    d->failPending(message);
    d->disposing.reset();
    finished.resolve();
}

}  // namespace orv
