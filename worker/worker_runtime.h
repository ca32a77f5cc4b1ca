#pragma once

// Worker-process side of the process-worker protocol. Each worker registers
// an entry under its name; the worker executable looks the name up in argv[1].

#include "app/core/message_value.h"

#include <QString>
#include <functional>
#include <memory>

namespace orv::worker {

// The connection to the app. reply/fail/post are thread-safe.
class Connection {
public:
    virtual ~Connection() = default;
    virtual void reply(int64_t id, const Value& value) = 0;
    virtual void fail(int64_t id, const QString& message) = 0;
    // A message not tied to a reply (stream chunks, progress).
    virtual void post(const Value& body) = 0;
};

// Called for every request on the connection's reader thread; a handler that
// must not block the reader (to see a cancel) hands work to its own thread.
// A post from the app (no reply wanted) arrives with id 0.
using RequestHandler = std::function<void(int64_t id, Value body, Connection& connection)>;

// Entry of a worker: sets up its state and returns its handler. The loop ends
// when the app closes the socket, sends a stop, or the handler calls stopWorker().
using WorkerEntry = std::function<RequestHandler(Connection& connection)>;

// For workers that answer one request at a time: the return value is the reply,
// a thrown std::exception becomes the error message (AppException: its message).
// The handler runs on a thread of its own, in arrival order (posts too, their
// result dropped); on a stop, requests not yet begun are dropped and the one
// running is finished.
using SerialHandler = std::function<Value(const Value& body, Connection& connection)>;
WorkerEntry serialWorker(std::function<SerialHandler(Connection&)> makeHandler);

// Ends the worker loop after the current request; callable from any thread.
// Replies and posts sent before it still reach the app.
void stopWorker();

struct Registration {
    Registration(const char* name, WorkerEntry entry);
};

// Runs the named worker on the given socket; returns the process exit code.
int runWorker(const QString& name, int socketFd);

}  // namespace orv::worker

// In one .cpp file per worker: ORV_REGISTER_WORKER("whisper_worker", entry);
#define ORV_WORKER_CONCAT_(a, b) a##b
#define ORV_WORKER_CONCAT(a, b) ORV_WORKER_CONCAT_(a, b)
#define ORV_REGISTER_WORKER(name, entry) \
    static const ::orv::worker::Registration ORV_WORKER_CONCAT(orvWorkerRegistration_, __LINE__){name, entry}
