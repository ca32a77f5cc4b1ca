/*
 * Awaits a task to its end and turns whatever it throws into a warning, so no exception reaches
 * the caller.
 */
#include "app/screens/notes/models/run_logged.h"

#include "app/core/error_text.h"

#include <QDebug>

namespace orv {

QCoro::Task<void> awaitLogged(QCoro::Task<void> task, const char* what)
{
    try {
        co_await task;
    } catch (...) {
        qWarning().noquote() << "[notes]" << what << "failed:" << errorTextOf(std::current_exception());
    }
}

}  // namespace orv
