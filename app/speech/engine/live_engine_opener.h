#pragma once

// Opening the second engine of a live meeting from the installed pack.

#include "app/speech/engine/engine_pack.h"
#include "app/speech/engine/vq_worker_handle.h"
#include "app/speech/speech_engine.h"

#include <memory>

#include <QCoro/QCoroTask>

namespace orv {

// Streaming when the pack holds the streaming entries, else offline. Start
// failures are the worker's VqWorkerException.
QCoro::Task<std::unique_ptr<SpeechEngine>> openEngine(EnginePackRoot root, VqWorkerHandle::WorkerFactory factory = {});

// Opens the engine of the pack file packRoot (its root form, ending in "!",
// is taken too); every start failure is a SpeechEngineException.
QCoro::Task<std::unique_ptr<SpeechEngine>> openLiveEngine(QString packRoot, VqWorkerHandle::WorkerFactory factory = {});

// The opener EngineAsr is given; a factory replaces the worker process (tests).
EngineOpener liveEngineOpener(VqWorkerHandle::WorkerFactory factory = {});

}  // namespace orv
