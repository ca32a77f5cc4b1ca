#pragma once

#include "app/startup/clock.h"
#include "app/core/timeout.h"
#include "app/core/worker_promise.h"

#include <QObject>
#include <chrono>
#include <functional>
#include <optional>

class QCoreApplication;

namespace orv {

// The answer to every request to quit. The window's close and the
// termination signals both end in the application's Quit event; the hook
// holds that event back, runs the services' shutdown for at most 26 s and
// then leaves the event loop itself. A second request while it runs joins
// the first. Whatever the shutdown does, the application exits.
class ExitHook : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kLimit{26'000};

    struct Deps {
        // ServiceLocator::disposeOnce.
        std::function<QCoro::Task<void>()> disposeOnce;
        Clock* clock = nullptr;  // the system clock when null
        LogFn log;               // the debug console when empty
        // Leaves the event loop; QCoreApplication::exit(0) when empty.
        std::function<void()> exit;
        std::chrono::milliseconds limit = kLimit;
    };

    explicit ExitHook(Deps deps, QObject* parent = nullptr);
    ~ExitHook() override;

    // Catches the application's Quit events from now on.
    void install(QCoreApplication* app);

    // Starts the shutdown once; every call completes when the application
    // has been told to exit.
    QCoro::Task<void> requestExit();
    bool exiting() const { return run_.has_value(); }
    bool exited() const { return exited_; }
    // A shutdown that has nothing to do.
    static QCoro::Task<void> nothingToDispose();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QCoro::Task<void> runExit(Promise<void> done);

    Deps d_;
    std::optional<Promise<void>> run_;
    bool exited_ = false;
    std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

}  // namespace orv
