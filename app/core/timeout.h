#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>

namespace orv {

using LogFn = std::function<void(const QString&)>;

// "<step> timed out after <whole seconds>s"
QString timedOutText(const QString& step, std::chrono::milliseconds limit);

// Awaits the task for at most the limit. On time-out logs
// prefix + timedOutText(step, limit) and returns nullopt; the task's work is
// not interrupted. A failure of the task reaches the caller.
template <typename T>
QCoro::Task<std::optional<T>> withTimeout(QCoro::Task<T> task, std::chrono::milliseconds limit,
                                          QString step, LogFn log, QString prefix = {});
// Returns false on time-out.
QCoro::Task<bool> withTimeout(QCoro::Task<void> task, std::chrono::milliseconds limit, QString step,
                              LogFn log, QString prefix = {});

}  // namespace orv

#include "app/core/timeout_impl.h"
