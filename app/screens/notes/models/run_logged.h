#pragma once

#include <QCoro/QCoroTask>

namespace orv {

// Runs a view's action to its end without a waiter; a failure is logged
// under the tag ("[notes] trash selection failed: …").
QCoro::Task<void> awaitLogged(QCoro::Task<void> task, const char* what);

}  // namespace orv
