// The app's console filter over the host's real player: the FFmpeg plugin's
// codec listing at the first load is dropped, while every other message, QML
// warnings included, still reaches the handlers behind it (the collector the
// Quick tests fail on, and the console).

#include "host/console_filter.h"
#include "host/services/recording_player.h"
#include "tests/host/services/audio_fixtures.h"
#include "tests/support/qml_warnings.h"
#include "tests/support/run_task.h"

#include <QGuiApplication>
#include <QMutex>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Records the messages that reach one place of the handler chain.
struct Recorder {
    QtMessageHandler next = nullptr;
    QStringList lines;
    QMutex mutex;

    void record(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        {
            QMutexLocker lock(&mutex);
            lines << text;
        }
        if (next)
            next(type, context, text);
    }
    QStringList taken()
    {
        QMutexLocker lock(&mutex);
        return lines;
    }
};

// Behind every handler: what the console would print.
Recorder console;
// In front of the filter: everything that was said.
Recorder said;

void toConsole(QtMsgType t, const QMessageLogContext& c, const QString& s) { console.record(t, c, s); }
void toSaid(QtMsgType t, const QMessageLogContext& c, const QString& s) { said.record(t, c, s); }

const QString kListing = QStringLiteral(">>>> listing codecs");

TEST(ConsoleFilterTest, TheFirstPlayerLoadLeavesNoCodecListingOnTheConsole)
{
    QTemporaryDir dir;
    const QString wav = dir.filePath(QStringLiteral("tone.wav"));
    orv::test::writeToneWav(wav, 16000, 1, 16000);
    orv::host::RecordingPlayer player;
    const int64_t duration = orv::test::runTask(player.load(wav));
    EXPECT_NEAR(double(duration), 1000.0, 100.0);
    // The plugin did say it; only the console is spared.
    EXPECT_TRUE(said.taken().contains(kListing)) << said.taken().join(u'|').toStdString();
    EXPECT_FALSE(console.taken().contains(kListing));
}

TEST(ConsoleFilterTest, EveryOtherMessageStillReachesTheCollectorAndTheConsole)
{
    const QString qmlWarning = QStringLiteral("qrc:/Orvane/Screens/NotePage.qml:12: TypeError: Cannot read property");
    qWarning("%s", qPrintable(qmlWarning));
    qDebug("%s", qPrintable(kListing + QStringLiteral(" again")));
    qWarning("%s", qPrintable(kListing));
    EXPECT_TRUE(orv::test::QmlWarnings::lines().contains(qmlWarning));
    const QStringList shown = console.taken();
    EXPECT_TRUE(shown.contains(qmlWarning));
    EXPECT_TRUE(shown.contains(kListing + QStringLiteral(" again")));
    EXPECT_FALSE(shown.contains(kListing));
    EXPECT_TRUE(orv::host::isConsoleNoise(kListing));
    for (const char* other : {">>>> listing codecs ", " >>>> listing codecs", ">>>> listing formats", ""})
        EXPECT_FALSE(orv::host::isConsoleNoise(QString::fromUtf8(other))) << other;
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    int result = 0;
    {
        QGuiApplication app(argc, argv);
        // The chain as in a Quick test of the running app: console, the tests'
        // QML collector, the app's filter; the outermost recorder sees it all.
        console.next = qInstallMessageHandler(&toConsole);
        orv::test::QmlWarnings::collect();
        orv::host::installConsoleFilter();
        said.next = qInstallMessageHandler(&toSaid);
        ::testing::InitGoogleTest(&argc, argv);
        result = RUN_ALL_TESTS();
    }
    // The recorders end with the program; what is said after goes straight out.
    qInstallMessageHandler(nullptr);
    return result;
}
