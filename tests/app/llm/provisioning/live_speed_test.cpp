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
    const LiveSpeed kept{QStringLiteral("m"), 8, 0.93};
    ASSERT_TRUE(writeLiveSpeed(path, kept));  // makes the folder
    EXPECT_EQ(readLiveSpeed(path, QStringLiteral("m"), 8), kept);
    EXPECT_EQ(readLiveSpeed(path, QStringLiteral("other"), 8), std::nullopt);
    EXPECT_EQ(readLiveSpeed(path, QStringLiteral("m"), 4), std::nullopt);  // another machine, or a taskset
    ASSERT_TRUE(writeLiveSpeed(path, LiveSpeed{QStringLiteral("m"), 8, 0.31}));
    EXPECT_EQ(readLiveSpeed(path, QStringLiteral("m"), 8)->ratio, 0.31);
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

}  // namespace
}  // namespace orv
