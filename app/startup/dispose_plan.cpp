/*
 * Runs registered shutdown actions in the fixed order of a step table. run() starts the steps that
 * share a line number together and moves on when each has ended or used up its limit. A failure
 * inside a step ends as a log entry in runDisposeStep(), so later steps still run.
 */
#include "app/startup/dispose_plan.h"

#include "app/core/app_exception.h"
#include "app/core/error_text.h"

#include <stdexcept>

namespace orv {

using std::chrono::seconds;

const std::vector<DisposeStep>& disposeSteps()
{
    static const std::vector<DisposeStep> steps = {
        {QStringLiteral("memory"), 1, std::nullopt},
        {QStringLiteral("refiner"), 2, std::nullopt},
        {QStringLiteral("meeting"), 3, seconds(12)},
        {QStringLiteral("notes"), 3, seconds(4)},
        {QStringLiteral("graph"), 3, seconds(4)},
        {QStringLiteral("events"), 4, std::nullopt},
        {QStringLiteral("closeActive"), 5, std::nullopt},
        {QStringLiteral("unload"), 6, std::nullopt},
        {QStringLiteral("documents"), 7, seconds(6)},
        {QStringLiteral("knowledge"), 7, seconds(8)},
        {QStringLiteral("graphDispose"), 8, std::nullopt},
        {QStringLiteral("engine"), 9, seconds(3)},
        {QStringLiteral("db.close"), 10, std::nullopt},
    };
    return steps;
}

namespace {

bool isStep(const QString& name)
{
    for (const auto& s : disposeSteps())
        if (s.name == name)
            return true;
    return false;
}

// Holds the action in this coroutine's frame until its task ends, so the captures of a coroutine
// lambda stay alive.
QCoro::Task<void> callAction(DisposePlan::Action action)
{
    auto task = action();
    co_await task;
}

// The actions of one step, together.
QCoro::Task<void> runActions(std::vector<DisposePlan::Action> actions)
{
    std::vector<QCoro::Task<void>> tasks;
    // An action that throws before returning a task must not keep the rest from starting; the
    // first such failure is kept.
    std::exception_ptr syncFailure;
    for (auto& a : actions) {
        try {
            tasks.push_back(a());
        } catch (...) {
            if (!syncFailure)
                syncFailure = std::current_exception();
        }
    }
    auto all = whenAll(std::move(tasks));
    co_await all;
    // Reached only when no task failed: a failure inside a task leaves through whenAll above and
    // takes precedence.
    if (syncFailure)
        std::rethrow_exception(syncFailure);
}

QCoro::Task<void> runOne(Clock& clock, DisposeStep entry, std::vector<DisposePlan::Action> actions, LogFn log)
{
    DisposePlan::Action joined = [actions]() { return runActions(actions); };
    auto step = DisposePlan::runDisposeStep(entry.name, joined, log);
    if (!entry.limit) {
        co_await step;
        co_return;
    }
    // A step past its limit ends quietly; its work goes on in the background.
    auto bounded = finishesWithin(clock, std::move(step), *entry.limit);
    co_await bounded;
}

}  // namespace

void DisposePlan::add(const QString& step, Action action)
{
    add(step, QString(), std::move(action));
}

void DisposePlan::add(const QString& step, const QString& label, Action action)
{
    // Checked before either map changes. run() looks up table names only, so an action under
    // another name would never run.
    if (!isStep(step))
        throw std::invalid_argument("no dispose step named " + step.toStdString());
    actions_[step].push_back(std::move(action));
    labels_[step] << label;
}

QStringList DisposePlan::actionsOf(const QString& step) const
{
    auto it = labels_.find(step);
    return it == labels_.end() ? QStringList() : it->second;
}

bool DisposePlan::has(const QString& step) const
{
    auto it = actions_.find(step);
    return it != actions_.end() && !it->second.empty();
}

QCoro::Task<void> DisposePlan::runDisposeStep(QString name, Action action, LogFn log)
{
    std::exception_ptr failure;
    try {
        auto task = callAction(std::move(action));
        co_await task;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && log)
        log(QStringLiteral("[ServiceLocator] dispose step \"") + name + QStringLiteral("\" failed: ") + errorTextOf(failure));
}

// Reads actions_ again after each wait, so the plan and the clock must outlive the run.
QCoro::Task<void> DisposePlan::run(Clock& clock, LogFn log, std::function<void(const QString&)> trace) const
{
    const auto& steps = disposeSteps();
    size_t i = 0;
    while (i < steps.size()) {
        const int line = steps[i].line;
        std::vector<QCoro::Task<void>> running;
        // Advances i for the outer loop too: starting at 2 it takes meeting, notes and graph and
        // leaves i at 5.
        for (; i < steps.size() && steps[i].line == line; ++i) {
            auto it = actions_.find(steps[i].name);
            if (it == actions_.end() || it->second.empty())
                continue;
            if (trace)
                trace(steps[i].name);
            running.push_back(runOne(clock, steps[i], it->second, log));
        }
        auto all = whenAll(std::move(running));
        co_await all;
    }
}

}  // namespace orv
