#pragma once

// Main side of one second-engine worker: numbered calls with progress, one
// result or error each; a lost worker fails every pending call and reports
// the reason once on status(); close() asks the worker to close, waits at
// most 10 s and then kills it.

#include "app/core/app_exception.h"
#include "app/core/message_value.h"
#include "app/core/worker.h"
#include "app/speech/speech_engine.h"

#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <map>
#include <memory>

#include <QCoro/QCoroTask>

namespace orv {

// A second-engine failure: the facade reports it like any engine failure.
ORV_DECLARE_EXCEPTION(VqWorkerException, SpeechEngineException)

class VqWorkerHandle : public QObject {
    Q_OBJECT
public:
    using WorkerFactory = std::function<std::unique_ptr<Worker>(const QString& name)>;
    using ProgressFn = std::function<void(const Value&)>;
    static constexpr std::chrono::milliseconds kCloseTimeout{10000};

    // Starts the worker and hands it its argument list; fails with
    // VqWorkerException carrying the worker's start-failure text or its death.
    // Without a factory the worker is a process of the worker executable.
    static QCoro::Task<std::unique_ptr<VqWorkerHandle>> spawn(QString name, Value arguments, WorkerFactory factory = {});
    ~VqWorkerHandle() override;

    QCoro::Task<Value> call(QString method, Value arguments = {}, ProgressFn progress = {});
    // Never fails; a second call returns at once.
    QCoro::Task<void> close();

    const QString& name() const { return name_; }
    bool isClosed() const;
    int64_t lastCallId() const;
    qint64 processId() const;  // 0 unless a process worker runs
    void setCloseTimeout(std::chrono::milliseconds limit) { closeTimeout_ = limit; }

Q_SIGNALS:
    // The reason the worker was lost; at most once.
    void status(const QString& reason);

private:
    struct Shared;
    VqWorkerHandle(QString name, std::unique_ptr<Worker> worker);
    void onMessage(const Value& body);
    void onDied(const QString& reason);

    QString name_;
    std::unique_ptr<Worker> worker_;
    std::shared_ptr<Shared> shared_;
    std::chrono::milliseconds closeTimeout_ = kCloseTimeout;
};

}  // namespace orv
