/*
 * Declares the client for whole-recording recognition, where one transcribe call takes all samples
 * and returns the finished transcript. It owns the worker handle from spawn until destruction.
 */
#pragma once

#include "app/speech/engine/engine_pack.h"
#include "app/speech/engine/vq_protocol.h"
#include "app/speech/engine/vq_worker_handle.h"

#include <QStringList>
#include <memory>
#include <vector>

#include <QCoro/QCoroTask>

namespace orv {

// Main side of "vq_asr_worker".
class VqOfflineWorker {
public:
    // An empty factory is passed on unchanged to the handle's own spawn.
    static QCoro::Task<std::unique_ptr<VqOfflineWorker>> spawn(VqOfflineModelFiles files, int threads = 6,
                                                               VqWorkerHandle::WorkerFactory factory = {});
    // The handle must not be null, as the methods use it without a check.
    explicit VqOfflineWorker(std::unique_ptr<VqWorkerHandle> handle) : handle_(std::move(handle)) {}

    QCoro::Task<int> setHotwords(QStringList hotwords);
    // Taken by value and moved into the request, so a caller that moves its buffer in avoids a
    // copy here.
    QCoro::Task<EngineTranscript> transcribe(std::vector<float> samples);
    QCoro::Task<void> close();
    VqWorkerHandle& handle() { return *handle_; }

private:
    std::unique_ptr<VqWorkerHandle> handle_;
};

// Reads a [text, elapsed ms, [[word, start, end], ...]] reply.
EngineTranscript transcriptFromReply(const Value& reply);

}  // namespace orv
