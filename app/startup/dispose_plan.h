#pragma once

#include "app/startup/clock.h"
#include "app/core/timeout.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace orv {

// One named step of the shutdown and the line it runs on. Steps of one line
// run together; the next line starts when all of them have ended.
struct DisposeStep {
    QString name;
    int line = 0;
    std::optional<std::chrono::milliseconds> limit;
    bool operator==(const DisposeStep&) const = default;
};

// The shutdown in its fixed order: memory, refiner, meeting|notes|graph,
// events, closeActive, unload, documents|knowledge, graphDispose, engine,
// db.close (always last).
const std::vector<DisposeStep>& disposeSteps();

// The actions of the shutdown, filed under the step names above. Services add
// theirs at construction; several actions under one name run in parallel as
// that one step. A step without actions is passed over.
class DisposePlan {
public:
    using Action = std::function<QCoro::Task<void>()>;

    // Throws std::invalid_argument for a name that is not a step. The label
    // says whose shutdown the action is ("MeetingMemory.dispose").
    void add(const QString& step, Action action);
    void add(const QString& step, const QString& label, Action action);
    bool has(const QString& step) const;
    // The labels of the step's actions, in the order added.
    QStringList actionsOf(const QString& step) const;

    // Runs every step in order. A failure is logged as
    //   [ServiceLocator] dispose step "<name>" failed: <error>
    // a step that reaches its limit ends without a word; in both cases the
    // next step runs and the step's work goes on unobserved.
    // Never fails. trace receives "<name>" as each step starts.
    QCoro::Task<void> run(Clock& clock, LogFn log, std::function<void(const QString&)> trace = {}) const;

    // One step: the action awaited, any failure logged and swallowed.
    static QCoro::Task<void> runDisposeStep(QString name, Action action, LogFn log);

private:
    std::map<QString, std::vector<Action>> actions_;
    std::map<QString, QStringList> labels_;
};

}  // namespace orv
