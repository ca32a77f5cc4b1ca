/*
 * Gives one streaming recognition worker a typed set of calls over a single owned worker handle.
 * The int from open() is the stream id that accept(), finish() and cancel() take.
 */
#pragma once

#include "app/speech/engine/engine_pack.h"
#include "app/speech/engine/vq_protocol.h"
#include "app/speech/engine/vq_worker_handle.h"

#include <memory>
#include <optional>
#include <vector>

#include <QCoro/QCoroTask>

namespace orv {

// Main side of "vq_stream_worker".
class VqStreamWorker {
public:
    static QCoro::Task<std::unique_ptr<VqStreamWorker>> spawn(VqStreamModelFiles files, int threads = 6,
                                                              VqWorkerHandle::WorkerFactory factory = {});
    // Takes sole ownership. The handle must not be null, since handle() dereferences it.
    explicit VqStreamWorker(std::unique_ptr<VqWorkerHandle> handle) : handle_(std::move(handle)) {}

    QCoro::Task<int> setHotwords(QStringList hotwords);
    QCoro::Task<int> open();
    QCoro::Task<std::optional<QString>> accept(int id, std::vector<float> samples);
    QCoro::Task<EngineTranscript> finish(int id);
    QCoro::Task<void> cancel(int id);
    QCoro::Task<void> close();
    // The reference is valid only while this object lives.
    VqWorkerHandle& handle() { return *handle_; }

private:
    std::unique_ptr<VqWorkerHandle> handle_;
};

}  // namespace orv
