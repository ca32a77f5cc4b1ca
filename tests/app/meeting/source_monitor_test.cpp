// Levels, silence and per-source warnings of a running meeting, on given clocks.
#include "app/meeting/source_monitor.h"

#include <gtest/gtest.h>

namespace orv {
namespace {

// A fixed instant that the clock values below are offsets from, so silence ages and log times come
// out exact on each run.
const QDateTime t0 = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000);

QDateTime at(int64_t ms)
{
    return t0.addMSecs(ms);
}

class SourceMonitorTest : public ::testing::Test {
protected:
    // Declared before the monitor, whose log callback appends here: members are built in this
    // order and destroyed in reverse.
    QStringList logs;
    SourceMonitor monitor{[this](const QString& l) { logs << l; }, t0};
};

TEST_F(SourceMonitorTest, AStartShowsPermissionAndStartWarningsUntilAFrameComes)
{
    monitor.setStartNotices({{AudioSource::mic, QStringLiteral("마이크는 권한이 없어 켜지 않았습니다")}});
    // The mic now has both a start notice and a capture failure. The failure is the one shown, and
    // only the source that did start gets a level.
    monitor.captureStarted({{AudioSource::system}, {{AudioSource::mic, QStringLiteral("busy")}}}, t0);
    EXPECT_EQ(monitor.notices().at(AudioSource::mic), QStringLiteral("마이크를 시작하지 못했습니다: busy"));
    EXPECT_EQ(monitor.levels(), (std::map<AudioSource, double>{{AudioSource::system, 0.0}}));
    // The start's warnings come back with the next capture start (a resume).
    monitor.captureStarted({{AudioSource::system}, {}}, t0);
    EXPECT_EQ(monitor.notices().at(AudioSource::mic), QStringLiteral("마이크는 권한이 없어 켜지 않았습니다"));
    // The first mic frame takes its warning away and returns true; the second finds nothing to
    // change and returns false.
    EXPECT_TRUE(monitor.onFrame({AudioSource::mic, {0.5f, -0.5f}}, at(10)));
    EXPECT_FALSE(monitor.onFrame({AudioSource::mic, {0.5f, -0.5f}}, at(20)));
    EXPECT_TRUE(monitor.notices().empty());
    monitor.clear();
    monitor.captureStarted({{AudioSource::system}, {}}, t0);
    EXPECT_TRUE(monitor.notices().empty());
}

TEST_F(SourceMonitorTest, TheLevelIsTheFramesRms)
{
    struct Case {
        std::vector<float> samples;
        double level;
    };
    // Squares keep opposite signs from cancelling, and zeros count towards the mean: (0.09 + 0.16)
    // / 4 = 0.0625, whose root is 0.25. An empty frame must give 0, not a division by zero.
    const Case cases[] = {{{}, 0.0}, {{0.0f, 0.0f}, 0.0}, {{0.5f, -0.5f}, 0.5}, {{0.3f, 0.4f, 0.0f, 0.0f}, 0.25}};
    for (const Case& c : cases) {
        monitor.onFrame({AudioSource::system, c.samples}, t0);
        EXPECT_NEAR(monitor.levels().at(AudioSource::system), c.level, 1e-6) << c.samples.size();
    }
    // The last case left 0.25, so the zero comes from this call; the entry itself must stay, or
    // at() would throw.
    monitor.silence();
    EXPECT_EQ(monitor.levels().at(AudioSource::system), 0.0);
}

TEST_F(SourceMonitorTest, AnActiveSourceWithoutFramesForOverASecondAndAHalfIsWarnedAbout)
{
    monitor.captureStarted({{AudioSource::mic, AudioSource::system}, {}}, t0);
    monitor.onFrame({AudioSource::mic, {0.5f}}, at(1000));
    monitor.onFrame({AudioSource::system, {0.5f}}, at(1000));
    // Exactly at the limit there is no warning yet; the age has to exceed it.
    monitor.tick({AudioSource::mic, AudioSource::system}, at(1000 + SourceMonitor::kSilenceMs));
    EXPECT_TRUE(monitor.notices().empty());
    monitor.onFrame({AudioSource::mic, {0.5f}}, at(2500));
    monitor.tick({AudioSource::mic}, at(3600));  // system audio is not active
    EXPECT_TRUE(monitor.notices().empty());
    // Same instant, but system is now listed as active: its last frame is 2600 ms old, the mic's
    // only 1100 ms.
    monitor.tick({AudioSource::mic, AudioSource::system}, at(3600));
    EXPECT_EQ(monitor.notices(), (std::map<AudioSource, QString>{
                                     {AudioSource::system, QStringLiteral("시스템 오디오 신호가 끊겼습니다. 권한과 장치를 확인하세요")}}));
    EXPECT_EQ(monitor.levels().at(AudioSource::system), 0.0);
    EXPECT_EQ(monitor.levels().at(AudioSource::mic), 0.5);
}

TEST_F(SourceMonitorTest, LevelsAreLoggedEveryFiveSeconds)
{
    monitor.captureStarted({{AudioSource::system}, {}}, t0);
    monitor.onFrame({AudioSource::system, {0.25f}}, at(4000));
    monitor.tick({AudioSource::system}, at(4900));
    EXPECT_TRUE(logs.isEmpty());
    monitor.tick({AudioSource::system}, at(5000));
    // Only 4000 ms after the line logged at 5000, so this tick adds none.
    monitor.tick({AudioSource::system}, at(9000));
    EXPECT_EQ(logs, QStringList{"[Meeting] levels system rms=0.2500 age=1000ms"});
    monitor.tick({AudioSource::mic}, at(10'000));
    EXPECT_EQ(logs.last(), QStringLiteral("[Meeting] levels mic rms=0.0000 age=-"));
}

}  // namespace
}  // namespace orv
