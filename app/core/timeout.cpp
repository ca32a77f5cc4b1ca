/*
 * Gives tasks without a result the same time limit as tasks with one, by wrapping them to yield
 * true: a filled optional then means finished and an empty one means timed out.
 */
#include "app/core/timeout.h"

namespace orv {

QString timedOutText(const QString& step, std::chrono::milliseconds limit)
{
    // The cast cuts toward zero: 1500 ms reads "1s", and a limit below a second reads "0s".
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
    return step + QStringLiteral(" timed out after ") + QString::number(seconds) + QStringLiteral("s");
}

namespace {

QCoro::Task<bool> asTrue(QCoro::Task<void> task)
{
    co_await task;
    co_return true;
}

}  // namespace

QCoro::Task<bool> withTimeout(QCoro::Task<void> task, std::chrono::milliseconds limit, QString step,
                              LogFn log, QString prefix)
{
    const std::optional<bool> done =
        co_await withTimeout<bool>(asTrue(std::move(task)), limit, std::move(step), std::move(log),
                                   std::move(prefix));
    co_return done.has_value();
}

}  // namespace orv
