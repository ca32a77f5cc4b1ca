#pragma once

#include <QObject>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

class QGuiApplication;
class QSocketNotifier;

namespace orv::host {

// The program's end: it quits when its last window closes (tool windows such
// as the HUD card do not keep it running), and on SIGTERM,
// SIGINT or SIGHUP it runs the termination hooks (capture stopped, hot key
// released, HUD hidden) on the main thread and leaves the event loop. Every way
// out passes through the hooks exactly once. A second signal while the hooks
// run, or hooks that hang past kForceExitAfter, end the process at once.
class AppLifecycle : public QObject {
    Q_OBJECT
public:
    // Past the app's own 26 s disposal bound, so that bound always ends first.
    static constexpr std::chrono::milliseconds kForceExitAfter{28000};

    explicit AppLifecycle(QGuiApplication& app, QObject* parent = nullptr);
    ~AppLifecycle() override;

    // Hooks run in the order added; each should return within 2 s.
    void addTerminationHook(std::function<void()> hook);
    // Runs the hooks now unless they already ran.
    void runTerminationHooks();
    bool terminated() const { return terminated_; }

Q_SIGNALS:
    void signalReceived(int signal);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void readSignal();
    void quitIfNoWindowLeft();

    QGuiApplication& app_;
    std::vector<std::function<void()>> hooks_;
    std::unique_ptr<QSocketNotifier> notifier_;
    bool terminated_ = false;
};

}  // namespace orv::host
