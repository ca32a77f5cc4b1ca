/*
 * Turns a signal exchange with the view into one awaitable call; answer() and cancel() both end it
 * through finished().
 */
#include "app/export/lock_password_prompt.h"

#include <QCoro/QCoroSignal>
#include <QPointer>

namespace orv {

QCoro::Task<std::optional<QString>> LockPasswordPrompt::ask(QString fileName)
{
    QPointer<LockPasswordPrompt> self(this);
    Q_EMIT finished(false, QString());
    // Starts listening before requested() goes out, so an immediate answer still arrives.
    auto waiting = qCoro(this, &LockPasswordPrompt::finished);
    Q_EMIT requested(fileName);
    const auto [answered, password] = co_await std::move(waiting);
    if (!self || !answered)
        co_return std::nullopt;
    co_return password.trimmed();
}

void LockPasswordPrompt::answer(const QString& password)
{
    Q_EMIT finished(true, password);
}

void LockPasswordPrompt::cancel()
{
    Q_EMIT finished(false, QString());
}

}  // namespace orv
