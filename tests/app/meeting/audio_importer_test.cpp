// Audio import with the host's real file conversion behind the channel.
#include "app/meeting/audio_importer.h"
#include "host/services/audio_file_converter.h"
#include "tests/support/run_task.h"
#include "tests/app/meeting/capture_test_support.h"
#include "tests/support/speech_data.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>

namespace orv {
namespace {

using test::runTask;

// The host side of "convertAudio", answered by the host's converter.
QCoro::Task<Value> convertOnHost(MethodCall call)
{
    if (call.method != QLatin1String("convertAudio"))
        throw MissingPluginException(call.method);
    const QString input = call.arguments[QStringLiteral("input")].toString();
    const QString output = call.arguments[QStringLiteral("output")].toString();
    try {
        co_return Value(host::AudioFileConverter::convert(input, output));
    } catch (const host::AudioConversionFailure& e) {
        throw PlatformException(QStringLiteral("convert_failed"), e.message());
    }
}

QCoro::Task<bool> transcribed(int* calls)
{
    ++*calls;
    co_return true;
}

QCoro::Task<void> after(int* calls)
{
    ++*calls;
    co_return;
}

class ImporterTest : public ::testing::Test {
protected:
    ImporterTest()
    {
        messenger.setHandler(MeetingChannelContract::channelName(), ChannelSide::Host,
                             [](MethodCall call) { return convertOnHost(std::move(call)); });
    }
    AudioImporter importer()
    {
        AudioImporter::Hooks hooks;
        hooks.canTranscribe = [this] { return canTranscribe; };
        hooks.transcribe = [this](QString) { return transcribed(&transcribeCalls); };
        hooks.afterTranscription = [this](QString) { return after(&afterCalls); };
        return AudioImporter(&store, &channel, &recorder, hooks, [this](const QString& l) { logs << l; });
    }

    Messenger messenger;
    MeetingChannel channel{&messenger};
    test::MemoryStore store;
    QTemporaryDir dir;
    MeetingRecorder recorder{dir.filePath(QStringLiteral("recordings")), {}};
    bool canTranscribe = true;
    int transcribeCalls = 0;
    int afterCalls = 0;
    QStringList logs;
};

TEST_F(ImporterTest, AnMp3BecomesAnEndedMeetingWithAConvertedTrack)
{
    AudioImporter imp = importer();
    const QStringList ids = runTask(imp.importFiles({test::speechData("jfk.mp3")}, QStringLiteral("f1"), QStringLiteral("  memo "),
                                                    {QStringLiteral("Ann"), QStringLiteral("Bo")}, QStringLiteral("  ")),
                                    60'000);
    ASSERT_EQ(ids.size(), 1);
    const auto& row = store.rows[ids[0]];
    EXPECT_EQ(row.title, QStringLiteral("jfk"));
    EXPECT_EQ(row.status, QStringLiteral("ended"));
    EXPECT_EQ(row.origin, QStringLiteral("upload"));
    EXPECT_EQ(row.sources, AudioSourceSet{AudioSource::system});
    EXPECT_EQ(row.fields.memo, QStringLiteral("memo"));
    EXPECT_EQ(row.fields.participants, QStringLiteral("Ann, Bo"));
    EXPECT_EQ(row.fields.folderId, QStringLiteral("f1"));
    EXPECT_EQ(row.refineStatus, QStringLiteral("queued"));
    EXPECT_FALSE(row.error);
    ASSERT_TRUE(row.endedAt);
    EXPECT_NEAR(double(*row.endedAt - row.startedAt), 11000.0, 400.0);

    const QString track = recorder.trackFile(ids[0], AudioSource::system);
    QFile f(track);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray header = f.read(44);
    EXPECT_EQ(header.left(4), "RIFF");
    EXPECT_EQ(qFromLittleEndian<quint32>(header.constData() + 24), 16000u);
    EXPECT_EQ(qint64(qFromLittleEndian<quint32>(header.constData() + 40)) + 44, f.size());
    EXPECT_NEAR(double(f.size() - 44) / 32.0, double(*row.endedAt - row.startedAt), 50.0);
    ASSERT_TRUE(test::waitUntil([&] { return afterCalls == 1; }, 10'000));
    EXPECT_EQ(transcribeCalls, 1);
}

TEST_F(ImporterTest, WithoutAnEngineNothingIsConverted)
{
    canTranscribe = false;
    AudioImporter imp = importer();
    const QStringList ids = runTask(imp.importFiles({test::speechData("jfk.mp3")}, std::nullopt, std::nullopt, {}, std::nullopt));
    ASSERT_EQ(ids.size(), 1);
    EXPECT_EQ(store.rows[ids[0]].error, QStringLiteral("전사 모델이 없어 파일을 변환할 수 없습니다"));
    EXPECT_EQ(store.rows[ids[0]].refineStatus, QStringLiteral("failed"));
    EXPECT_FALSE(QFile::exists(recorder.trackFile(ids[0], AudioSource::system)));
}

TEST_F(ImporterTest, AFailedConversionKeepsTheRowWithItsErrorAndNoAudio)
{
    const QString bad = dir.filePath(QStringLiteral("noise.mp3"));
    QFile f(bad);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not audio at all");
    f.close();
    AudioImporter imp = importer();
    const QStringList ids = runTask(imp.importFiles({bad}, std::nullopt, std::nullopt, {}, std::nullopt), 30'000);
    ASSERT_EQ(ids.size(), 1);
    const auto& row = store.rows[ids[0]];
    EXPECT_TRUE(row.error.value_or(QString()).startsWith(QStringLiteral("파일을 읽지 못했습니다: "))) << row.error->toStdString();
    EXPECT_EQ(row.refineStatus, QStringLiteral("failed"));
    EXPECT_FALSE(QDir(recorder.meetingDir(ids[0])).exists());
    EXPECT_EQ(logs.filter(QStringLiteral("[AudioImporter] ") + bad + QStringLiteral(": MeetingPlatformException")).size(), 1);
    EXPECT_EQ(transcribeCalls, 0);
}

TEST_F(ImporterTest, TitlesComeFromTheFileNameUnlessOneFileHasATitle)
{
    struct Case {
        const char* path;
        const char* title;
    };
    const Case cases[] = {{"/a/b/meeting.mp3", "meeting"}, {"/a/.hidden", ".hidden"}, {"/a/x.y.m4a", "x.y"},
                          {"/a/plain", "plain"}, {"/a/ spaced .wav", "spaced"}};
    for (const Case& c : cases)
        EXPECT_EQ(AudioImporter::titleFromPath(QString::fromUtf8(c.path)), QString::fromUtf8(c.title)) << c.path;

    canTranscribe = false;
    AudioImporter imp = importer();
    const QStringList three = runTask(imp.importFiles({QStringLiteral("/x/one.mp3"), QStringLiteral("/x/two.mp3"),
                                                       QStringLiteral("/x/three.mp3")},
                                                      std::nullopt, std::nullopt, {}, QStringLiteral("Given")));
    ASSERT_EQ(three.size(), 3);
    EXPECT_EQ(store.rows[three[1]].title, QStringLiteral("two"));
    const QStringList one = runTask(imp.importFiles({QStringLiteral("/x/one.mp3")}, std::nullopt, std::nullopt, {},
                                                    QStringLiteral("  Given ")));
    EXPECT_EQ(store.rows[one[0]].title, QStringLiteral("Given"));
}

}  // namespace
}  // namespace orv
