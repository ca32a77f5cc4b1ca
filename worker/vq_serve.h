#pragma once

// Worker side of the engine worker protocol, for the worker executable's
// vq_* entries: one request at a time, "start" first, "close" last.

#include "app/core/message_value.h"
#include "worker/worker_runtime.h"

#include <QString>
#include <functional>

namespace orv::vq {

using Progress = std::function<void(const Value&)>;

struct ServeOps {
    // Loads the models from the argument list; a failure ends the worker and
    // reaches the app as failurePrefix + the error's text form.
    std::function<void(const Value& arguments)> open;
    // A method; unknown names raise ArgumentError "unknown op <name>".
    std::function<Value(const QString& method, const Value& arguments, const Progress& progress)> handle;
    std::function<void()> close;
    QString failurePrefix;
};

worker::WorkerEntry serve(std::function<ServeOps()> makeOps);

}  // namespace orv::vq
