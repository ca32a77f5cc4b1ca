/*
 * Checks a wrapper that awaits a task for a limited time and reports a time-out as a missing
 * result plus one log line, while the task itself runs on. Test coroutines built on a timer stand
 * for quick, slow and failing work. A failure of the task is passed to the caller as it is and
 * isn't logged as a time-out.
 */
#include "app/core/timeout.h"
#include "app/core/app_exception.h"
#include "tests/app/core/kit_test_support.h"

#include <gtest/gtest.h>
#include <QCoro/QCoroTimer>
#include <QElapsedTimer>
#include <QTimer>

namespace orv {
namespace {

using namespace std::chrono_literals;

ORV_DECLARE_EXCEPTION(StepFailed, AppException)

QCoro::Task<int> slowValue(int ms, int value, bool* finished = nullptr)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(ms);
    co_await timer;
    // Set only after the timer has fired, so it tells whether the work ran to its end.
    if (finished)
        *finished = true;
    co_return value;
}

TEST(Timeout, TextRoundsDownToWholeSeconds)
{
    struct Case {
        std::chrono::milliseconds limit;
        const char* text;
    };
    // Seconds are cut off, not rounded: 2999 ms reads as 2s and 500 ms as 0s.
    const Case cases[] = {
        {2000ms, "stopCapture timed out after 2s"},
        {2999ms, "stopCapture timed out after 2s"},
        {500ms, "stopCapture timed out after 0s"},
        {26000ms, "stopCapture timed out after 26s"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(timedOutText(QStringLiteral("stopCapture"), c.limit), QString::fromUtf8(c.text));
}

TEST(Timeout, LogsTheExactLineAndGoesOnWhileTheWorkContinues)
{
    std::vector<QString> lines;
    bool finished = false;
    QElapsedTimer clock;
    clock.start();
    const auto result =
        test::run(withTimeout<int>(slowValue(1500, 7, &finished), 100ms, QStringLiteral("stopCapture"),
                                   [&](const QString& line) { lines.push_back(line); },
                                   QStringLiteral("[MeetingController] ")));
    EXPECT_FALSE(result.has_value());
    // Below the 1500 ms the work takes, so the return must have come from the 100 ms limit.
    EXPECT_LT(clock.elapsed(), 1000);
    EXPECT_EQ(lines, std::vector<QString>{QStringLiteral("[MeetingController] stopCapture timed out after 0s")});
    EXPECT_FALSE(finished);
    // The wait also keeps the local flag alive until the coroutine has written through its
    // pointer.
    ASSERT_TRUE(test::waitUntil([&] { return finished; }, std::chrono::seconds(20)));  // not interrupted
    // The late result must not add a second line.
    EXPECT_EQ(lines.size(), 1u);
}

TEST(Timeout, ResultInTimeIsReturnedWithoutLog)
{
    int logged = 0;
    const auto result = test::run(withTimeout<int>(slowValue(1, 9), 5s, QStringLiteral("x"),
                                                   [&](const QString&) { ++logged; }));
    EXPECT_EQ(result, std::optional<int>(9));
    EXPECT_EQ(logged, 0);
}

TEST(Timeout, FailureReachesTheCaller)
{
    auto failing = []() -> QCoro::Task<int> {
        // Suspends first, so the failure arrives through a resumed coroutine; the void form below
        // throws before it ever suspends.
        co_await slowValue(5, 0);
        throw StepFailed(QStringLiteral("disk full"));
    };
    int logged = 0;
    try {
        test::run(withTimeout<int>(failing(), 5s, QStringLiteral("save"), [&](const QString&) { ++logged; }));
        FAIL();
    } catch (const StepFailed& e) {
        EXPECT_EQ(e.message(), QStringLiteral("disk full"));
    }
    EXPECT_EQ(logged, 0);
}

TEST(Timeout, VoidForm)
{
    std::vector<QString> lines;
    auto log = [&](const QString& line) { lines.push_back(line); };
    auto fast = []() -> QCoro::Task<void> { co_await slowValue(1, 0); };
    auto slow = []() -> QCoro::Task<void> { co_await slowValue(3000, 0); };
    // The unreachable co_return is what makes this lambda a coroutine; without it the throw would
    // leave the call itself and no task would exist.
    auto failing = []() -> QCoro::Task<void> {
        throw StepFailed(QStringLiteral("no"));
        co_return;
    };
    // With no value to return, the void form answers true for done in time and false for a
    // time-out.
    EXPECT_TRUE(test::run(withTimeout(fast(), 5s, QStringLiteral("a"), log)));
    EXPECT_FALSE(test::run(withTimeout(slow(), 2000ms, QStringLiteral("engine"), log, QStringLiteral("[ServiceLocator] "))));
    EXPECT_EQ(lines, std::vector<QString>{QStringLiteral("[ServiceLocator] engine timed out after 2s")});
    EXPECT_THROW(test::run(withTimeout(failing(), 5s, QStringLiteral("b"), log)), StepFailed);
    // Without a log function the time-out still returns.
    EXPECT_FALSE(test::run(withTimeout(slow(), 10ms, QStringLiteral("c"), LogFn{})));
}

}  // namespace
}  // namespace orv
