#pragma once

#include <QObject>
#include <QString>
#include <optional>

namespace orv {

// The start-up stages as the start-up screen sees them.
enum class StartupStage { preflight, modelCheck, needsOnboarding, engineLoad, warmup, ready, error };

// What the start-up screen reads of the start-up controller; the controller
// (or a test double) notifies `changed` after every change.
class StartupSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual StartupStage stage() const = 0;
    virtual std::optional<StartupStage> failedStage() const = 0;
    virtual QString errorText() const = 0;
    virtual bool running() const = 0;
    // Runs the start-up sequence again, or joins the run in progress.
    virtual void start() = 0;
    // Back to the first-run setup when no run is in progress.
    virtual void reselectModel() = 0;

Q_SIGNALS:
    void changed();
};

}  // namespace orv
