/*
 * Turns termination signals and the closing of the last real window into one orderly quit of the
 * Qt event loop. The signal handler only writes the signal number to a pipe; a socket notifier
 * wakes the main thread, where readSignal starts a watchdog, runs the hooks and quits. Window
 * events are watched through an application-wide filter and judged once they have been delivered.
 * Both paths, and other quits that emit aboutToQuit, meet in runTerminationHooks, guarded by
 * terminated_.
 */
#include "host/services/app_lifecycle.h"

#include <QGuiApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <QWindow>
#include <QtDebug>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace orv::host {
namespace {

int gSignalPipe[2] = {-1, -1};
std::atomic<bool> gTerminating{false};

// Runs in signal context, so it is limited to an atomic exchange, write and _exit. A second
// SIGTERM (15) exits with 143.
void onSignal(int sig)
{
    if (gTerminating.exchange(true)) {
        // Asked twice: the user wants out now.
        _exit(128 + sig);
    }
    const unsigned char byte = static_cast<unsigned char>(sig);
    [[maybe_unused]] ssize_t n = ::write(gSignalPipe[1], &byte, 1);
}

void startWatchdog()
{
    std::thread([] {
        std::this_thread::sleep_for(AppLifecycle::kForceExitAfter);
        _exit(1);
    }).detach();
}

}  // namespace

AppLifecycle::AppLifecycle(QGuiApplication& app, QObject* parent) : QObject(parent), app_(app)
{
    // Qt counts tool windows as windows; the floating card must not keep the
    // program alive once the main window is gone, so the rule is ours.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    app_.installEventFilter(this);
    // The pipe is made once per process and reused. Non-blocking mode lets readSignal's loop end
    // when the pipe is empty and keeps the handler from blocking when it is full.
    if (gSignalPipe[0] < 0 && ::pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        qWarning() << "[MeetingNative] no signal pipe; SIGTERM ends the program without clean-up";
    if (gSignalPipe[0] >= 0) {
        notifier_ = std::make_unique<QSocketNotifier>(gSignalPipe[0], QSocketNotifier::Read);
        connect(notifier_.get(), &QSocketNotifier::activated, this, &AppLifecycle::readSignal);
        struct sigaction sa {};
        sa.sa_handler = onSignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        for (int sig : {SIGTERM, SIGINT, SIGHUP})
            sigaction(sig, &sa, nullptr);
    }
    connect(&app_, &QCoreApplication::aboutToQuit, this, &AppLifecycle::runTerminationHooks);
}

AppLifecycle::~AppLifecycle()
{
    // Default handling comes back before the notifier goes; otherwise a signal would land in a
    // pipe nobody reads.
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        sigaction(sig, &sa, nullptr);
    notifier_.reset();
}

void AppLifecycle::addTerminationHook(std::function<void()> hook)
{
    hooks_.push_back(std::move(hook));
}

void AppLifecycle::runTerminationHooks()
{
    if (terminated_)
        return;
    // Set before the loop, so a hook that re-enters here does not start the hooks again.
    terminated_ = true;
    for (auto& hook : hooks_)
        if (hook)
            hook();
}

bool AppLifecycle::eventFilter(QObject* watched, QEvent* event)
{
    if ((event->type() == QEvent::Close || event->type() == QEvent::Hide) && watched->isWindowType()) {
        auto* window = static_cast<QWindow*>(watched);
        // Deferred to the next event loop pass, because the window may still be visible while this
        // event is being delivered.
        if (window->isTopLevel())
            QTimer::singleShot(0, this, &AppLifecycle::quitIfNoWindowLeft);
    }
    return QObject::eventFilter(watched, event);
}

void AppLifecycle::quitIfNoWindowLeft()
{
    if (terminated_)
        return;
    for (QWindow* w : QGuiApplication::topLevelWindows()) {
        const Qt::WindowType type = w->type();
        if (w->isVisible() && !w->transientParent() && type != Qt::Tool && type != Qt::ToolTip
            && type != Qt::Popup && type != Qt::SplashScreen)
            return;
    }
    QCoreApplication::quit();
}

void AppLifecycle::readSignal()
{
    unsigned char byte = 0;
    while (::read(gSignalPipe[0], &byte, 1) == 1) {
        Q_EMIT signalReceived(int(byte));
        // Started before the hooks, since a hanging hook blocks this thread and only another one
        // can then end the process.
        startWatchdog();
        runTerminationHooks();
        QCoreApplication::quit();
    }
}

}  // namespace orv::host
