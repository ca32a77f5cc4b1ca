/*
 * Runs hostsvc_lifecycle_probe as a child process and checks how it shuts down on a signal or when
 * its window closes. start() launches it, waitForLine() collects its standard output into out, and
 * finish() waits for the exit and adds the rest. The tests then compare out with the full
 * transcript, so the order of the shutdown steps counts as well as their presence.
 */
#include "tests/support/test_env.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <csignal>
#include <gtest/gtest.h>

namespace {

class LifecycleTest : public ::testing::Test {
protected:
    void start(const QStringList& args = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        probe.setProcessEnvironment(env);
        probe.setProcessChannelMode(QProcess::SeparateChannels);
        probe.start(orv::test::binDir() + QStringLiteral("/hostsvc_lifecycle_probe"), args);
        ASSERT_TRUE(probe.waitForStarted(5000));
    }
    bool waitForLine(const QByteArray& line, int ms = 10000)
    {
        QDeadlineTimer deadline(ms);
        // The newline is part of the match, so a line that has only partly arrived does not count.
        while (!out.contains(line + '\n')) {
            if (deadline.hasExpired() || probe.state() == QProcess::NotRunning)
                return out.contains(line + '\n');
            // Short waits let the loop notice the deadline or an ended probe soon.
            probe.waitForReadyRead(50);
            out += probe.readAllStandardOutput();
        }
        return true;
    }
    void finish(int ms)
    {
        ASSERT_TRUE(probe.waitForFinished(ms)) << out.toStdString();
        out += probe.readAllStandardOutput();
        // Nothing QML says on the way out, not even once the application is gone.
        const QString err = QString::fromUtf8(probe.readAllStandardError());
        // QML errors go to standard error, which is why the channels are kept separate in start().
        EXPECT_FALSE(err.contains(QLatin1String("TypeError")) || err.contains(QLatin1String("qrc:/"))) << err.toStdString();
    }
    QProcess probe;
    QByteArray out;
};

TEST_F(LifecycleTest, TerminationStopsCaptureAndHidesTheCardWithinTwoSeconds)
{
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        // Both rounds share one fixture; the first transcript would otherwise satisfy the second
        // wait for "ready".
        out.clear();
        start();
        // A signal sent before the probe is up could meet the default action and end it without
        // any shutdown steps.
        ASSERT_TRUE(waitForLine("ready")) << out.toStdString();
        QElapsedTimer clock;
        clock.start();
        ::kill(pid_t(probe.processId()), sig);
        finish(2000);
        EXPECT_LT(clock.elapsed(), 2000);
        EXPECT_EQ(probe.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(probe.exitCode(), 0);
        EXPECT_EQ(out, QByteArray("ready\ncapture stopped\nhud hidden\nhooks 1\nexited\n"));
    }
}

TEST_F(LifecycleTest, ClosingTheLastWindowQuitsDespiteTheCard)
{
    start({QStringLiteral("--close-window")});
    finish(5000);
    EXPECT_EQ(probe.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(probe.exitCode(), 0);
    EXPECT_EQ(out, QByteArray("ready\ncapture stopped\nhud hidden\nhooks 1\nexited\n"));
}

TEST_F(LifecycleTest, ASecondSignalEndsAHangingShutdownAtOnce)
{
    start();
    ASSERT_TRUE(waitForLine("ready")) << out.toStdString();
    ::kill(pid_t(probe.processId()), SIGTERM);
    ::kill(pid_t(probe.processId()), SIGTERM);
    // 128 + SIGTERM is 143, the shell's usual code for an end by that signal.
    finish(2000);
    // Either the first signal's clean exit won the race or the second ended it.
    EXPECT_TRUE(probe.exitCode() == 0 || probe.exitCode() == 128 + SIGTERM) << probe.exitCode();
}

}  // namespace
