// The kept live-recognition speed: read only for the model and core count it
// was measured with, and never taken from a damaged file.

#include "app/llm/provisioning/live_speed.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace orv {
namespace {

TEST(LiveSpeedTest, AFigureIsReadBackOnlyForItsModelAndCores)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("speech/") + kLiveSpeedFile);
    EXPECT_EQ(readLiveSpeed(path, QStringLiteral("m"), 8), std::nullopt);  // none yet
    const LiveSpeed kept{QStringLiteral("m"), 8, 0.93, 1000, 1};
    ASSERT_TRUE(writeLiveSpeed(path, kept));  // makes the folder
    EXPECT_EQ(readLiveSpeed(path, QStringLiteral("m"), 8), kept);
    EXPECT_EQ(readLiveSpeed(path, QStringLiteral("other"), 8), std::nullopt);
    EXPECT_EQ(readLiveSpeed(path, QStringLiteral("m"), 4), std::nullopt);  // another machine, or a taskset
    ASSERT_TRUE(writeLiveSpeed(path, LiveSpeed{QStringLiteral("m"), 8, 0.31, 2000, 1}));
    EXPECT_EQ(readLiveSpeed(path, QStringLiteral("m"), 8)->ratio, 0.31);
    // Figures of other models and core counts are kept beside.
    ASSERT_TRUE(writeLiveSpeed(path, LiveSpeed{QStringLiteral("live"), 8, 0.2, 2000, 1}));
    ASSERT_TRUE(writeLiveSpeed(path, LiveSpeed{QStringLiteral("m"), 4, 1.4, 2000, 1}));
    EXPECT_EQ(readLiveSpeed(path, QStringLiteral("m"), 8)->ratio, 0.31);
    EXPECT_EQ(readLiveSpeed(path, QStringLiteral("live"), 8)->ratio, 0.2);
    EXPECT_EQ(readLiveSpeed(path, QStringLiteral("m"), 4)->ratio, 1.4);
}

TEST(LiveSpeedTest, ADamagedFileCountsAsNoFigure)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(kLiveSpeedFile);
    for (const char* text : {"", "not json", "[]", R"({"model":"m","cores":8})", R"({"model":"m","cores":8,"ratio":-1})",
                             R"({"model":"m","cores":8,"ratio":"fast"})", R"({"model":7,"cores":8,"ratio":0.5})"}) {
        SCOPED_TRACE(text);
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
        f.close();
        EXPECT_EQ(readLiveSpeed(path, QStringLiteral("m"), 8), std::nullopt);
    }
}

// The file of an earlier version held one figure without a time: it is read,
// but no longer decides, so the catalog model is measured again.
TEST(LiveSpeedTest, AFigureWithoutATimeIsReadButDoesNotChoose)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(kLiveSpeedFile);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(R"({"model":"m","cores":8,"ratio":0.93})");
    f.close();
    const auto old = readLiveSpeed(path, QStringLiteral("m"), 8);
    ASSERT_TRUE(old);
    EXPECT_EQ(old->ratio, 0.93);
    EXPECT_FALSE(liveModelChosen(old, 5000));
    // The next measurement replaces it rather than averaging with it.
    EXPECT_EQ(recordLiveSpeed(path, QStringLiteral("m"), 8, 0.7, 5000)->ratio, 0.7);
    EXPECT_TRUE(liveModelChosen(readLiveSpeed(path, QStringLiteral("m"), 8), 5000));
}

// A figure follows later measurements, so one taken on a bad day does not
// condemn the catalog model; an outdated one is measured again.
TEST(LiveSpeedTest, LaterMeasurementsMoveTheFigureAndOldOnesExpire)
{
    const int64_t day = 24 * 3600 * 1000;
    const QString m = QStringLiteral("m");
    struct Case {
        const char* name;
        std::optional<LiveSpeed> kept;
        double ratio;
        int64_t now;
        double expected;
        bool chosen;
    } cases[] = {
        {"first", std::nullopt, 0.9, day, 0.9, true},
        {"a fast one after a slow one", LiveSpeed{m, 8, 0.9, day, 1}, 0.3, 2 * day, 0.6, true},
        {"two fast ones", LiveSpeed{m, 8, 0.6, day, 2}, 0.3, 2 * day, 0.45, false},
        {"at the limit", LiveSpeed{m, 8, 0.5, day, 1}, 0.5, 2 * day, 0.5, false},
        {"outdated", LiveSpeed{m, 8, 0.9, day, 5}, 0.3, day + kLiveSpeedMaxAgeMs + 1, 0.3, false},
        {"another core count", LiveSpeed{m, 4, 0.9, day, 1}, 0.3, 2 * day, 0.3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LiveSpeed next = foldLiveSpeed(c.kept, m, 8, c.ratio, c.now);
        EXPECT_DOUBLE_EQ(next.ratio, c.expected);
        EXPECT_EQ(next.takenAtMs, c.now);
        EXPECT_EQ(liveModelChosen(next, c.now), c.chosen);
    }
    // A chosen figure left alone expires.
    const LiveSpeed slow{m, 8, 0.9, day, 1};
    EXPECT_TRUE(liveModelChosen(slow, day + kLiveSpeedMaxAgeMs));
    EXPECT_FALSE(liveModelChosen(slow, day + kLiveSpeedMaxAgeMs + 1));
    EXPECT_FALSE(liveModelChosen(std::nullopt, day));
}

// A measurement per window of recognised audio; none while other programs
// kept the cores busy (this app's own work, its workers included, does not count).
TEST(LiveSpeedTest, TheMeterTakesAFigurePerWindowOnlyOnAQuietMachine)
{
    // 8 cores; 100 ticks per core per window.
    CpuSample now{0, 0, 0, 8};
    double othersPerWindow = 0;  // cores
    double ownPerWindow = 6;     // cores: this app recognising
    auto advance = [&] {
        now.total += 800;
        now.busy += int64_t((othersPerWindow + ownPerWindow) * 100);
        now.own += int64_t(ownPerWindow * 100);
    };
    LiveSpeedMeter meter(20'000, [&] { return std::optional<CpuSample>(now); }, 8);
    meter.restart();
    EXPECT_FALSE(meter.add(10'000, 9'000).ratio);  // half a window
    advance();
    auto taken = meter.add(10'000, 9'000);
    ASSERT_TRUE(taken.ratio);
    EXPECT_DOUBLE_EQ(*taken.ratio, 0.9);
    EXPECT_DOUBLE_EQ(taken.othersBusy, 0);

    othersPerWindow = 3;  // more than a quarter of 8
    advance();
    taken = meter.add(20'000, 30'000);
    EXPECT_FALSE(taken.ratio);
    EXPECT_TRUE(taken.dropped);
    EXPECT_DOUBLE_EQ(taken.othersBusy, 3);

    othersPerWindow = 1;  // a browser tab, say
    advance();
    taken = meter.add(25'000, 10'000);
    ASSERT_TRUE(taken.ratio);
    EXPECT_DOUBLE_EQ(*taken.ratio, 0.4);

    // Without /proc the machine counts as quiet.
    LiveSpeedMeter blind(1000, {}, 8);
    blind.restart();
    EXPECT_TRUE(blind.add(1000, 500).ratio);
}

TEST(LiveSpeedTest, TheMachineSampleCountsThisProcessAsItsOwn)
{
    const auto a = readCpuSample();
    ASSERT_TRUE(a);
    // Burn some CPU time of our own.
    volatile double x = 0;
    for (int i = 0; i < 30'000'000; ++i)
        x = x + i * 0.5;
    const auto b = readCpuSample();
    ASSERT_TRUE(b);
    EXPECT_GT(b->total, a->total);
    EXPECT_GT(b->own, a->own);
    EXPECT_GE(b->cores, 1);
}

}  // namespace
}  // namespace orv
