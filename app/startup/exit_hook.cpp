/*
 * Swallows the application's Quit event and runs one time-limited shutdown in its place, then ends
 * the event loop through the exit action. The event filter and direct callers meet in requestExit,
 * where they share one promise. runExit turns a failure or a timeout into a log line, calls the
 * exit action either way and resolves that promise last.
 */
#include "app/startup/exit_hook.h"

#include "app/core/error_text.h"

#include <QCoreApplication>
#include <QDebug>
#include <QEvent>

namespace orv {

namespace {

QCoro::Task<void> callDispose(std::function<QCoro::Task<void>()> disposeOnce)
{
    auto task = disposeOnce();
    co_await task;
}

}  // namespace

ExitHook::ExitHook(Deps deps, QObject* parent) : QObject(parent), d_(std::move(deps))
{
    if (!d_.clock)
        d_.clock = &systemClock();
    if (!d_.log)
        d_.log = [](const QString& line) { qDebug().noquote() << line; };
    if (!d_.exit)
        d_.exit = [] { QCoreApplication::exit(0); };
}

ExitHook::~ExitHook() = default;

QCoro::Task<void> ExitHook::nothingToDispose()
{
    co_return;
}

void ExitHook::install(QCoreApplication* app)
{
    if (app)
        app->installEventFilter(this);
}

bool ExitHook::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Quit && watched == QCoreApplication::instance() && !exited_) {
        requestExit();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

QCoro::Task<void> ExitHook::requestExit()
{
    if (!run_) {
        // Stored before runExit is called: that coroutine runs at once up to its first suspension,
        // and a request arriving meanwhile must find the promise.
        run_.emplace();
        runExit(*run_);
    }
    Promise<void> done = *run_;
    co_await done;
}

QCoro::Task<void> ExitHook::runExit(Promise<void> done)
{
    std::weak_ptr<int> alive = life_;
    Clock& clock = *d_.clock;
    LogFn log = d_.log;
    std::function<void()> exit = d_.exit;
    QString failure;
    try {
        auto dispose = callDispose(d_.disposeOnce);
        auto bounded = finishesWithin(clock, std::move(dispose), d_.limit);
        const bool finished = co_await bounded;
        if (!finished)
            failure = timedOutText(QStringLiteral("dispose"), d_.limit);
    } catch (...) {
        failure = errorTextOf(std::current_exception());
    }
    if (!failure.isEmpty() && log)
        log(QStringLiteral("[main] dispose on exit failed or timed out: ") + failure);
    // Set ahead of the exit action, so a Quit event arriving from then on passes the filter;
    // skipped when the hook died during the wait.
    if (!alive.expired())
        exited_ = true;
    exit();
    done.resolve();
}

}  // namespace orv
