/*
 * Exercises shutdown at two levels: the locator's dispose plan, given extra actions that record,
 * hang or throw, and the exit hook, which puts one limit around a whole shutdown and then leaves
 * the program. The locator tests build it, let it settle, add their actions and only then call
 * disposeOnce(). Hangs are ended by moving a manual clock, so they cost no real waiting; the last
 * two tests use the real clock and a running event loop instead.
 */
#include "app/startup/exit_hook.h"
#include "tests/app/startup/locator_fixture.h"

#include <QEvent>
#include <QTimer>

namespace orv::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// The gate is a by-value parameter, so the suspended coroutine keeps its own copy and does not
// depend on the caller's variable.
QCoro::Task<void> never(Promise<void> gate)
{
    co_await gate;
}

// The name is written before the suspension, so the journal shows the order in which steps begin,
// not the order in which they finish.
QCoro::Task<void> record(Journal journal, QString what)
{
    *journal << what;
    co_await later();
}

// Fails only after a suspension, so the exception arrives through the awaited task and not from
// the call that created it.
QCoro::Task<void> throwLater()
{
    co_await later();
    throw std::runtime_error("late failure");
}

// Turns the end of a task into a flag that waitUntil can poll. The flag stays false if the task
// throws, and the bool must outlive the returned task because only its address is kept.
QCoro::Task<void> track(QCoro::Task<void> task, bool* done)
{
    co_await task;
    *done = true;
}

// Adds actions to the plan of the fixture's locator; the journal and the manual clock used below
// are the fixture's too.
class DisposeTest : public LocatorFixture {
protected:
    // Every step but the two built-in ones writes its name.
    void recordAll()
    {
        // The lambda copies the journal pointer and the name, because it runs during the shutdown,
        // long after this loop variable is gone. "events" and "db.close" get no action, so the
        // journal never names them; the tests look at their effects or at the trace.
        for (const auto& s : disposeSteps())
            if (s.name != QLatin1String("events") && s.name != QLatin1String("db.close"))
                locator->disposePlan().add(s.name, [j = journal, n = s.name] { return record(j, n); });
    }
    Promise<void> hang;  // never resolved
};

// The journal gives the order of the added actions, while the trace is needed for "db.close",
// which writes no journal entry.
TEST_F(DisposeTest, StepsRunInOrderAndTheDatabaseClosesLast)
{
    make();
    settle();
    recordAll();
    bool dbOpenAtEngine = false;
    // A second action under a taken name joins the first instead of replacing it, which is why
    // both "engine" and "engine2" are expected. It also samples the database while the engine step
    // runs, to show that later steps can still use it.
    locator->disposePlan().add(QStringLiteral("engine"), [this, &dbOpenAtEngine] {
        dbOpenAtEngine = !database->isClosed();
        return record(journal, QStringLiteral("engine2"));
    });
    runTask(locator->disposeOnce());
    EXPECT_EQ(*journal, (QStringList{"memory", "refiner", "meeting", "notes", "graph", "closeActive", "unload",
                                     "documents", "knowledge", "graphDispose", "engine", "engine2"}));
    EXPECT_EQ(locator->disposeTrace().last(), QStringLiteral("db.close"));
    EXPECT_TRUE(dbOpenAtEngine);
    EXPECT_TRUE(database->isClosed());
    EXPECT_TRUE(brief->disposed);
    // The event subscription ended: a late event runs nothing.
    EXPECT_FALSE(bool(controller->listener));
    EXPECT_TRUE(logLines.isEmpty()) << logLines.join('\n').toStdString();
}

// Pins the limit of "meeting" from both sides: after 11 seconds the next step must still be
// waiting, after 12 it must have run.
TEST_F(DisposeTest, HangingStepEndsQuietlyAtItsLimitAndTheNextStepRuns)
{
    make();
    settle();
    recordAll();
    bool hanging = false;
    locator->disposePlan().add(QStringLiteral("meeting"), [this, &hanging] {
        hanging = true;
        return never(hang);
    });
    bool done = false;
    // The shutdown is started without runTask, which would wait for its end and leave no chance to
    // move the clock.
    auto run = track(locator->disposeOnce(), &done);
    // The limit counts from the step's start, so the clock moves only then.
    ASSERT_TRUE(waitUntil([&] { return hanging; }));
    EXPECT_FALSE(journal->contains(QStringLiteral("events")));
    clock.advance(seconds(11));
    // Gives anything already due a chance to run, so the check that follows does not pass merely
    // because the event loop had no turn.
    pumpEvents();
    EXPECT_FALSE(journal->contains(QStringLiteral("closeActive")));
    clock.advance(seconds(1));
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_TRUE(journal->contains(QStringLiteral("closeActive")));
    // Running out of time is no failure: nothing is logged for it.
    EXPECT_TRUE(logLines.isEmpty()) << logLines.join('\n').toStdString();
    EXPECT_EQ(locator->disposeTrace().last(), QStringLiteral("db.close"));
    EXPECT_TRUE(database->isClosed());
}

// Traced on the manual clock: "notes" starts at 0 and is given up by 4 seconds; "documents" and
// "knowledge" then start together at 4. At 10 the first has used its time, and at 12 the second
// has used its eight seconds, so only then may "graphDispose" follow.
TEST_F(DisposeTest, ParallelLineEndsWhenItsLongestStepDoes)
{
    make();
    settle();
    QStringList started;
    for (const QString name : {QStringLiteral("notes"), QStringLiteral("knowledge"), QStringLiteral("documents")})
        locator->disposePlan().add(name, [this, &started, name] {
            started << name;
            return never(hang);
        });
    locator->disposePlan().add(QStringLiteral("closeActive"), [this] { return record(journal, QStringLiteral("closeActive")); });
    locator->disposePlan().add(QStringLiteral("graphDispose"), [this] { return record(journal, QStringLiteral("graphDispose")); });
    bool done = false;
    auto run = track(locator->disposeOnce(), &done);
    // Each limit counts from its step's start, so the clock moves only once
    // the steps it is meant for are running.
    ASSERT_TRUE(waitUntil([&] { return started.contains(QStringLiteral("notes")); }));
    clock.advance(seconds(4));
    // Both remaining steps hang and the clock stands still here, so reaching three started steps
    // proves that they run side by side; in sequence the second would wait for the first one's
    // limit.
    ASSERT_TRUE(waitUntil([&] { return started.size() == 3; }));
    EXPECT_TRUE(journal->contains(QStringLiteral("closeActive")));
    clock.advance(seconds(6));
    pumpEvents();
    // "documents" ran out of time, "knowledge" still has two seconds.
    EXPECT_FALSE(journal->contains(QStringLiteral("graphDispose")));
    EXPECT_FALSE(done);
    clock.advance(seconds(2));
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_TRUE(journal->contains(QStringLiteral("graphDispose")));
    EXPECT_TRUE(logLines.isEmpty()) << logLines.join('\n').toStdString();
}

// Covers both ways a step can fail, in the call itself and later in its task; each must be logged
// under the step's name with the exception's text.
TEST_F(DisposeTest, ThrowingStepsAreLoggedByNameAndTheNextStepRuns)
{
    make();
    settle();
    recordAll();
    // Without a co_await or co_return this lambda is an ordinary function, so it throws before any
    // task exists. The plan has to guard the call as well as the await.
    locator->disposePlan().add(QStringLiteral("closeActive"),
                               []() -> QCoro::Task<void> { throw std::runtime_error("chat gone"); });
    locator->disposePlan().add(QStringLiteral("unload"), [] { return throwLater(); });
    runTask(locator->disposeOnce());
    EXPECT_TRUE(logLines.contains(QStringLiteral("[ServiceLocator] dispose step \"closeActive\" failed: chat gone")));
    EXPECT_TRUE(logLines.contains(QStringLiteral("[ServiceLocator] dispose step \"unload\" failed: late failure")));
    // "documents" comes after both failing steps, so its entry shows that neither failure stopped
    // the shutdown.
    EXPECT_TRUE(journal->contains(QStringLiteral("documents")));
    EXPECT_TRUE(database->isClosed());
}

TEST_F(DisposeTest, StartIsIgnoredOnceDisposingAndDisposeRunsOnce)
{
    make();
    settle();
    int memoryRuns = 0;
    locator->disposePlan().add(QStringLiteral("memory"), [&memoryRuns] {
        ++memoryRuns;
        return later();
    });
    auto first = locator->disposeOnce();
    auto second = locator->disposeOnce();
    // Called before either shutdown task has been awaited, so it meets a locator that is
    // disposing; it must leave isStarted() false.
    locator->start();
    EXPECT_FALSE(locator->isStarted());
    // Tasks can only be moved, not copied. Both must finish although the work behind them runs
    // once.
    runTask(std::move(first));
    runTask(std::move(second));
    EXPECT_EQ(memoryRuns, 1);
}

// A misspelt step name fails at add() with an exception, so an action cannot sit in the plan under
// a name that no step has.
TEST(DisposePlanTest, UnknownStepNamesAreRefused)
{
    DisposePlan plan;
    EXPECT_THROW(plan.add(QStringLiteral("everything"), [] { return later(); }), std::invalid_argument);
    EXPECT_EQ(disposeSteps().back().name, QStringLiteral("db.close"));
}

// The exit hook over a shutdown that never ends.
class ExitHookTest : public ::testing::Test {
protected:
    // The callbacks capture the fixture, so the hook must not outlive it; each test holds it in a
    // local. The exit callback only counts, which keeps the test process running.
    std::unique_ptr<ExitHook> make()
    {
        return std::make_unique<ExitHook>(ExitHook::Deps{
            .disposeOnce = [this] { return disposeOnce(); },
            .clock = &clock,
            .log = [this](const QString& l) { logLines << l; },
            .exit = [this] { ++exits; },
        });
    }
    // Counts before hanging, so a repeated exit request that started a second shutdown would show
    // in disposeCalls.
    QCoro::Task<void> disposeOnce()
    {
        ++disposeCalls;
        return never(hang);
    }
    ManualClock clock;
    Promise<void> hang;
    QStringList logLines;
    int exits = 0;
    int disposeCalls = 0;
};

// The limit runs from the first request: 20 + 6 = 26 seconds. A second request that restarted it
// at 20 would not finish until 46, so both tasks ending here shows that it joined the first.
TEST_F(ExitHookTest, HangingShutdownStillExitsAfterTwentySixSecondsAndASecondRequestJoins)
{
    auto hook = make();
    bool firstDone = false, secondDone = false;
    auto first = track(hook->requestExit(), &firstDone);
    pumpEvents();
    clock.advance(seconds(20));
    auto second = track(hook->requestExit(), &secondDone);
    pumpEvents();
    EXPECT_EQ(exits, 0);
    clock.advance(seconds(6));
    ASSERT_TRUE(waitUntil([&] { return firstDone && secondDone; }));
    EXPECT_EQ(exits, 1);
    EXPECT_EQ(disposeCalls, 1);
    EXPECT_EQ(logLines,
              QStringList{QStringLiteral("[main] dispose on exit failed or timed out: dispose timed out after 26s")});
}

TEST_F(ExitHookTest, QuitEventsAreHeldBackUntilTheShutdownEnds)
{
    auto hook = make();
    hook->install(QCoreApplication::instance());
    QEvent quit(QEvent::Quit);
    // sendEvent() delivers before it returns, so exiting() can be checked at once. The second quit
    // must be swallowed too, without another shutdown.
    QCoreApplication::sendEvent(QCoreApplication::instance(), &quit);
    EXPECT_TRUE(hook->exiting());
    QEvent again(QEvent::Quit);
    QCoreApplication::sendEvent(QCoreApplication::instance(), &again);
    pumpEvents();
    EXPECT_EQ(disposeCalls, 1);
    EXPECT_EQ(exits, 0);
    clock.advance(seconds(26));
    ASSERT_TRUE(waitUntil([&] { return exits == 1; }));
    EXPECT_TRUE(hook->exited());
}

TEST(ExitHookAppTest, QuitFromTheEventLoopRunsTheShutdownBeforeLeaving)
{
    // A real quit() while the loop runs: the hook must hold it back, shut
    // down (here a short real wait) and then leave the loop itself.
    bool disposed = false;
    ExitHook hook(ExitHook::Deps{
        .disposeOnce = [&disposed]() -> QCoro::Task<void> { return record(std::make_shared<QStringList>(), "x"); },
        .clock = nullptr,
        .log = [](const QString&) {},
        .exit = [&disposed] {
            // Set in the exit callback and not in the shutdown, so the final check proves that the
            // hook got as far as leaving.
            disposed = true;
            QCoreApplication::exit(0);
        },
    });
    hook.install(QCoreApplication::instance());
    QTimer quitSoon;
    quitSoon.setSingleShot(true);
    // A zero timer fires once exec() is processing events, so the quit comes from inside the loop.
    QObject::connect(&quitSoon, &QTimer::timeout, [] { QCoreApplication::quit(); });
    quitSoon.start(0);
    QTimer guard;
    guard.setSingleShot(true);
    // Ends a stuck loop with code 2, which the check for 0 tells apart from the hook's own exit.
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(2); });
    guard.start(5000);
    const int rc = QCoreApplication::exec();
    guard.stop();
    // The application object is shared with other tests, so the local hook is taken off it before
    // it goes out of scope.
    QCoreApplication::instance()->removeEventFilter(&hook);
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(disposed);
}

TEST(ExitHookAppTest, QuitWithAHangingShutdownStillLeavesTheLoopAtTheLimit)
{
    // The same with a shutdown that never ends, on the real clock with a
    // short limit: the loop is left once the limit has passed.
    Promise<void> hang;
    QStringList lines;
    // No exit callback is given, so the hook must leave the loop by its own default; a return code
    // of 0 shows that it did before the guard fired.
    ExitHook hook(ExitHook::Deps{
        .disposeOnce = [hang] { return never(hang); },
        .clock = nullptr,
        .log = [&lines](const QString& l) { lines << l; },
        .exit = {},
        .limit = milliseconds(200),
    });
    hook.install(QCoreApplication::instance());
    QTimer quitSoon;
    quitSoon.setSingleShot(true);
    QObject::connect(&quitSoon, &QTimer::timeout, [] { QCoreApplication::quit(); });
    quitSoon.start(0);
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(2); });
    guard.start(5000);
    QElapsedTimer elapsed;
    elapsed.start();
    const int rc = QCoreApplication::exec();
    guard.stop();
    QCoreApplication::instance()->removeEventFilter(&hook);
    EXPECT_EQ(rc, 0);
    EXPECT_GE(elapsed.elapsed(), 200);
    // The message counts whole seconds, so a limit of 200 milliseconds reads as "0s".
    EXPECT_EQ(lines, QStringList{QStringLiteral("[main] dispose on exit failed or timed out: dispose timed out after 0s")});
}

}  // namespace
}  // namespace orv::test
