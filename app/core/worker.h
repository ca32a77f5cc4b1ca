#pragma once

#include "app/core/app_exception.h"
#include "app/core/message_value.h"

#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>

#include <QCoro/QCoroTask>

namespace orv {

// A worker failed a request: it died, was disposed, or its handler threw.
// For a death the message names the worker ("whisper_worker died: exited").
ORV_DECLARE_EXCEPTION(WorkerException, AppException)

// Main-thread side of a worker that shares no memory with the app: requests
// are numbered, answered by id, and fail together when the worker dies.
class Worker : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~Worker() override = default;

    virtual QString name() const = 0;
    // Starts the worker when it is not running; concurrent calls share one start.
    // Throws WorkerException when it cannot start, or "<name> disposing" during a disposal.
    // Requests made before start() completed fail with "<name> not running".
    virtual QCoro::Task<void> start() = 0;
    virtual bool isRunning() const = 0;
    // Sends one request; the reply value, or WorkerException with the handler's
    // message, or with the death message when the worker dies first.
    virtual QCoro::Task<Value> request(Value body) = 0;
    // Fire-and-forget message (for example a cancel while a request runs).
    virtual void post(Value body) = 0;
    // Idempotent; asks the worker to stop, waits at most the timeout, then kills
    // it. Every pending request fails. Calls during a running disposal join it.
    virtual QCoro::Task<void> dispose(std::chrono::milliseconds timeout) = 0;

Q_SIGNALS:
    // A message the worker sent on its own (stream chunks, progress).
    void message(const orv::Value& body);
    // The worker ended without being disposed: "<name> died: exited", "... killed by signal 9"
    // (also when it ends before it was ready, in which case start() fails with the same text).
    void died(const QString& message);
};

// Runs the handler on a thread of its own, one request at a time.
class ThreadWorker : public Worker {
    Q_OBJECT
public:
    // The handler runs on the worker thread; it may post messages through the given poster.
    using Poster = std::function<void(Value)>;
    using Handler = std::function<Value(const Value& request, const Poster& post)>;

    ThreadWorker(QString name, Handler handler, QObject* parent = nullptr);
    ~ThreadWorker() override;

    QString name() const override;
    QCoro::Task<void> start() override;
    bool isRunning() const override;
    QCoro::Task<Value> request(Value body) override;
    void post(Value body) override;
    QCoro::Task<void> dispose(std::chrono::milliseconds timeout) override;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// Runs a worker in a child process: the worker executable started with the
// worker's name, connected by a socket pair carrying length-prefixed frames of
// encoded message values.
class ProcessWorker : public Worker {
    Q_OBJECT
public:
    struct Options {
        QString name;                 // worker name, e.g. "whisper_worker"
        QString executable;           // empty: workerExecutablePath()
        QStringList extraArguments;   // appended after the name
        std::chrono::milliseconds startTimeout{10000};  // until the worker's entry is set up
    };

    explicit ProcessWorker(Options options, QObject* parent = nullptr);
    ~ProcessWorker() override;  // kills a running child

    QString name() const override;
    QCoro::Task<void> start() override;
    bool isRunning() const override;
    QCoro::Task<Value> request(Value body) override;
    void post(Value body) override;
    QCoro::Task<void> dispose(std::chrono::milliseconds timeout) override;
    qint64 processId() const;  // 0 when not running

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// The worker executable: $ORVANE_WORKER_EXE, else "orvane-worker" beside the
// running executable.
QString workerExecutablePath();

}  // namespace orv
