#pragma once

#include "app/speech/engine/vq_worker_handle.h"

#include <QCoro/QCoroTask>
#include <QString>

namespace orv {

// Starts the pack's offline recogniser in its own worker, as a meeting does,
// and runs it once on 0.1 s of silence, then the streaming recogniser too when
// the pack has one, so that a pack whose models do not open or do not run is
// found before it replaces a working one. Fails with
// the worker's error (VqWorkerException, EnginePackException).
QCoro::Task<void> warmUpEnginePack(QString packFile, VqWorkerHandle::WorkerFactory factory = {});

}  // namespace orv
