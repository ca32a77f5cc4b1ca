/*
 * Declares the client for the diarisation worker, which takes either a file path or samples in
 * memory and yields speaker turns. An instance comes from spawn, serves calls through the handle
 * it owns, and is ended with close.
 */
#pragma once

#include "app/speech/engine/engine_pack.h"
#include "app/speech/engine/speaker_turn.h"
#include "app/speech/engine/vq_worker_handle.h"

#include <functional>
#include <memory>
#include <vector>

#include <QCoro/QCoroTask>

namespace orv {

// Main side of "vq_diar_worker".
class VqDiarWorker {
public:
    using FractionFn = std::function<void(double)>;
    using SpeechFn = std::function<void(std::vector<SpeakerTurn>)>;

    static QCoro::Task<std::unique_ptr<VqDiarWorker>> spawn(VqDiarModelFiles files, int threads = 4, bool coreML = true,
                                                            VqWorkerHandle::WorkerFactory factory = {});
    // Takes sole ownership of the handle, which must not be null: every method dereferences it
    // unchecked.
    explicit VqDiarWorker(std::unique_ptr<VqWorkerHandle> handle) : handle_(std::move(handle)) {}

    // Progress: the diariser's fraction; once, the speech regions (speaker 0).
    QCoro::Task<std::vector<SpeakerTurn>> diarizeFile(QString path, FractionFn onFraction = {}, SpeechFn onSpeech = {});
    // Same callbacks and result as diarizeFile, but the audio itself travels in the request.
    QCoro::Task<std::vector<SpeakerTurn>> diarize(std::vector<float> samples, FractionFn onFraction = {}, SpeechFn onSpeech = {});
    QCoro::Task<void> close();
    // The reference is valid only while this object lives.
    VqWorkerHandle& handle() { return *handle_; }

private:
    std::unique_ptr<VqWorkerHandle> handle_;
};

// Reads a list of [start, end, speaker] lists.
std::vector<SpeakerTurn> parseSpeakerTurns(const Value& value);

}  // namespace orv
