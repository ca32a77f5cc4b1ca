/*
 * Finds a worker by name and runs its message loop on a socket until the stream ends, a stop is
 * asked for or a frame is malformed. The calling thread reads length-prefixed frames and hands
 * each request or post to the worker's handler. For a serial worker that only queues a job, which
 * a second thread runs and answers, so both threads may write and share one locked connection. A
 * stop request is a global flag plus a shutdown of the read side, which ends a blocked read but
 * lets last replies out.
 */
#include "worker/worker_runtime.h"

#include "app/core/app_exception.h"
#include "app/core/error_text.h"
#include "app/core/message_codec.h"
#include "app/core/worker_frame.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace orv::worker {

namespace {

// A local static, so the map exists on first use even when a Registration in another source file
// runs earlier during static initialisation.
std::map<QString, WorkerEntry>& registry()
{
    static std::map<QString, WorkerEntry> entries;
    return entries;
}

// The socket of the running worker, or -1 outside runWorker. Atomic because stopWorker() may be
// called from the runner's thread while the reader's thread sets it.
std::atomic<int> activeFd{-1};
std::atomic<bool> stopRequested{false};

void logLine(const QString& name, const QString& text)
{
    std::fprintf(stderr, "[%s] %s\n", qPrintable(name), qPrintable(text));
    std::fflush(stderr);
}

class SocketConnection final : public Connection {
public:
    explicit SocketConnection(int fd) : fd_(fd) {}

    // Answers one request by its id, from whichever thread finished it.
    void reply(int64_t id, const Value& value) override
    {
        if (id == 0)
            return;  // a post wants no answer
        ValueMap m;
        m.emplace(QStringLiteral("kind"), Value(kFrameOk));
        m.emplace(QStringLiteral("id"), Value(id));
        m.emplace(QStringLiteral("value"), value);
        write(Value(std::move(m)));
    }

    void fail(int64_t id, const QString& message) override
    {
        if (id == 0)
            return;
        ValueMap m;
        m.emplace(QStringLiteral("kind"), Value(kFrameErr));
        m.emplace(QStringLiteral("id"), Value(id));
        m.emplace(QStringLiteral("message"), Value(message));
        write(Value(std::move(m)));
    }

    // Sends a message the app didn't ask for; it carries no id, so a body that belongs to a
    // request must name it itself.
    void post(const Value& body) override
    {
        ValueMap m;
        m.emplace(QStringLiteral("kind"), Value(kFrameMsg));
        m.emplace(QStringLiteral("value"), body);
        write(Value(std::move(m)));
    }

    void sendReady()
    {
        ValueMap m;
        m.emplace(QStringLiteral("kind"), Value(kFrameReady));
        write(Value(std::move(m)));
    }

    // Blocking: waits for exactly size bytes. False at the end of the stream.
    bool readExact(char* data, size_t size)
    {
        while (size > 0) {
            // recv may deliver less than asked: of 10 bytes it may give 4, after which the loop
            // asks for the other 6.
            const ssize_t n = ::recv(fd_, data, size, 0);
            if (n < 0 && errno == EINTR)
                continue;
            // 0 is an orderly end, which is also what a shutdown by stopWorker() produces; a real
            // error is treated the same way.
            if (n <= 0)
                return false;
            data += n;
            size -= size_t(n);
        }
        return true;
    }

private:
    void write(const Value& envelope)
    {
        QByteArray frame;
        try {
            // Encoded before the lock is taken, so a large value doesn't hold up the other thread,
            // and a value that can't be encoded is logged with no part of it sent.
            frame = encodeFrame(envelope);
        } catch (const AppException& e) {
            logLine(QStringLiteral("worker"), e.toString());
            return;
        }
        // Held for the whole frame: send may take it in pieces, and a frame from the other thread
        // must not land between them.
        std::lock_guard lock(writeMutex_);
        // After a failed send the stream may end in the middle of a frame, so nothing more may
        // follow it.
        if (broken_)
            return;
        const char* p = frame.constData();
        size_t left = size_t(frame.size());
        while (left > 0) {
            const ssize_t n = ::send(fd_, p, left, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                broken_ = true;  // the app is gone; the reader sees the end too
                return;
            }
            p += n;
            left -= size_t(n);
        }
    }

    int fd_;
    std::mutex writeMutex_;
    bool broken_ = false;
};

// Runs a SerialHandler on its own thread so the reader keeps seeing stops.
class SerialRunner {
public:
    SerialRunner(SerialHandler handler, Connection& connection)
        : handler_(std::move(handler)), connection_(connection), thread_([this] { loop(); })
    {
    }

    // Drops the queued jobs unanswered, then waits for the one in progress, which still sends its
    // reply. A handler that never returns would block here.
    ~SerialRunner()
    {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            jobs_.clear();
        }
        wake_.notify_all();
        thread_.join();
    }

    // Called on the reader's thread and never waits for a running handler.
    void enqueue(int64_t id, Value body)
    {
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back({id, std::move(body)});
        }
        wake_.notify_one();
    }

private:
    struct Job {
        int64_t id;
        Value body;
    };

    void loop()
    {
        for (;;) {
            Job job;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return stopping_ || stopRequested || !jobs_.empty(); });
                // After stopWorker() nothing more is begun, queued or not.
                if (stopping_ || stopRequested)
                    return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            // Runs without the lock, so new jobs can be queued while a long one is working. Any
            // exception becomes an error reply and the thread goes on with the next job.
            try {
                Value result = handler_(job.body, connection_);
                connection_.reply(job.id, result);
            } catch (...) {
                const QString message = errorMessageOf(std::current_exception());
                // Id 0 marks a post, whose sender expects no answer, so the error can only be
                // logged.
                if (job.id == 0)
                    logLine(QStringLiteral("worker"), message);
                else
                    connection_.fail(job.id, message);
            }
        }
    }

    SerialHandler handler_;
    Connection& connection_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    bool stopping_ = false;
    // Must stay the last member: the thread starts in the constructor and uses the mutex, queue
    // and flags at once, so they have to be constructed before it.
    std::thread thread_;
};

}  // namespace

WorkerEntry serialWorker(std::function<SerialHandler(Connection&)> makeHandler)
{
    return [makeHandler = std::move(makeHandler)](Connection& connection) -> RequestHandler {
        // std::function needs a copyable callable and the runner isn't copyable, hence the shared
        // pointer. When the last copy of the handler goes, the runner's destructor joins its
        // thread.
        auto runner = std::make_shared<SerialRunner>(makeHandler(connection), connection);
        return [runner](int64_t id, Value body, Connection&) { runner->enqueue(id, std::move(body)); };
    };
}

// May be called from inside a handler: it only sets the flag and ends the reads, without waiting
// for any thread. The current request still gets its reply.
void stopWorker()
{
    stopRequested = true;
    // A serial runner waiting for work must see it too; it checks on its next turn.
    // Wakes the reader; the write side stays open for the last replies.
    const int fd = activeFd.load();
    if (fd >= 0)
        ::shutdown(fd, SHUT_RD);
}

// Runs during static initialisation, before main. Two workers with one name would make the lookup
// ambiguous, so the process aborts at once.
Registration::Registration(const char* name, WorkerEntry entry)
{
    const QString key = QString::fromUtf8(name);
    if (!registry().emplace(key, std::move(entry)).second) {
        logLine(key, QStringLiteral("registered twice"));
        std::abort();
    }
}

// The exit code tells how it ended: 0 for a stop or the end of the stream, 2 for an unknown name,
// 3 for a frame that breaks the protocol, 4 when the worker's entry threw.
int runWorker(const QString& name, int socketFd)
{
    auto it = registry().find(name);
    if (it == registry().end()) {
        logLine(name, QStringLiteral("no such worker"));
        return 2;
    }
    stopRequested = false;
    activeFd = socketFd;
    // Declared outside the block below so that it outlives the handler, whose runner may still be
    // writing a reply while it is torn down.
    SocketConnection connection(socketFd);
    int exitCode = 0;
    {
        RequestHandler handler;
        try {
            handler = it->second(connection);
        } catch (...) {
            logLine(name, QStringLiteral("start failed: ") + errorMessageOf(std::current_exception()));
            activeFd = -1;
            return 4;
        }
        // Sent only once the handler exists, so the app never sees "ready" from a worker that
        // failed to start.
        connection.sendReady();

        QByteArray body;
        while (!stopRequested) {
            char header[kFrameHeaderSize];
            if (!connection.readExact(header, sizeof header))
                break;
            const uint32_t length = readFrameLength(header);
            // Tested before the buffer is resized, so a corrupt length can't cause a huge
            // allocation. The stream can't be resynchronised after it, hence the exit.
            if (length > kMaxFrameSize) {
                logLine(name, QStringLiteral("frame of %1 bytes refused").arg(length));
                exitCode = 3;
                break;
            }
            body.resize(qsizetype(length));
            if (!connection.readExact(body.data(), length))
                break;
            Value envelope;
            try {
                envelope = decodeValue(body);
                if (!envelope.is<ValueMap>())
                    throw CodecException(QStringLiteral("frame is not a map"));
            } catch (const AppException& e) {
                logLine(name, e.toString());
                exitCode = 3;
                break;
            }
            ValueMap map = envelope.take<ValueMap>();
            const Value& kind = map[QStringLiteral("kind")];
            // A missing kind, or one that isn't text, becomes an empty string and is refused below
            // as unknown.
            const QString kindText = kind.is<QString>() ? kind.toString() : QString();
            if (kindText == QLatin1String(kFrameStop))
                break;
            // Stays 0 for a post. A request must therefore bring a positive id; with 0 it would be
            // taken for a post and never answered.
            int64_t id = 0;
            if (kindText == QLatin1String(kFrameReq)) {
                const Value& idValue = map[QStringLiteral("id")];
                if (!idValue.is<int64_t>() || idValue.toInt() <= 0) {
                    logLine(name, QStringLiteral("request without a valid id"));
                    exitCode = 3;
                    break;
                }
                id = idValue.toInt();
            } else if (kindText != QLatin1String(kFramePost)) {
                logLine(name, QStringLiteral("unknown frame kind \"%1\"").arg(kindText));
                exitCode = 3;
                break;
            }
            try {
                // A serial worker only queues here, so its handler's errors are reported by the
                // runner; the catch serves handlers that do their work directly on this thread.
                handler(id, std::move(map[QStringLiteral("value")]), connection);
            } catch (...) {
                const QString message = errorMessageOf(std::current_exception());
                if (id == 0)
                    logLine(name, message);
                else
                    connection.fail(id, message);
            }
        }
        // The handler goes first: a serial worker finishes its current request here.
    }
    // Cleared after the handler is gone, because its last request may still call stopWorker();
    // from here on that leaves the socket alone.
    activeFd = -1;
    return exitCode;
}

}  // namespace orv::worker
