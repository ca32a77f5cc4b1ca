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
        hooks.discard = [this](QString id) { return discard(id); };
        return AudioImporter(&store, &channel, &recorder, hooks, [this](const QString& l) { logs << l; });
    }

    QCoro::Task<void> discard(QString id)
    {
        discarded << id;
        discardedTitles << store.rows[id].title;
        store.rows.erase(id);
        co_return;
    }

    Messenger messenger;
    MeetingChannel channel{&messenger};
    QStringList discarded;
    QStringList discardedTitles;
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
    try {
        runTask(imp.importFiles({test::speechData("jfk.mp3")}, std::nullopt, std::nullopt, {}, std::nullopt));
        ADD_FAILURE() << "no failure";
    } catch (const AudioImportFailed& e) {
        EXPECT_TRUE(e.created().isEmpty());
        EXPECT_EQ(e.message(), QStringLiteral("파일을 올리지 못했습니다: jfk.mp3 (전사 모델이 없어 파일을 변환할 수 없습니다). "
                                              "설정 > 음성 엔진에서 음성 인식 모델을 받은 뒤 다시 올리세요"));
    }
    ASSERT_EQ(discarded.size(), 1);
    EXPECT_TRUE(store.rows.empty());
    EXPECT_FALSE(QFile::exists(recorder.trackFile(discarded[0], AudioSource::system)));
}

TEST_F(ImporterTest, AFileThatCannotBeConvertedLeavesNoNoteAndTheFailureSaysWhyAndWhatToDo)
{
    const QString bad = dir.filePath(QStringLiteral("noise.mp3"));
    QFile f(bad);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not audio at all");
    f.close();
    AudioImporter imp = importer();

    // Alone: nothing is made, and the message is the reason, not a type.
    std::optional<QString> message;
    QStringList created{QStringLiteral("x")};
    try {
        runTask(imp.importFiles({bad}, std::nullopt, std::nullopt, {}, std::nullopt), 30'000);
    } catch (const AudioImportFailed& e) {
        message = e.message();
        created = e.created();
    }
    ASSERT_TRUE(message);
    EXPECT_TRUE(created.isEmpty());
    EXPECT_TRUE(message->startsWith(QStringLiteral("파일을 올리지 못했습니다: noise.mp3 ("))) << message->toStdString();
    EXPECT_TRUE(message->endsWith(QStringLiteral("다시 올리세요"))) << message->toStdString();
    EXPECT_FALSE(message->contains(QStringLiteral("Exception")));
    ASSERT_EQ(discarded.size(), 1);
    EXPECT_TRUE(store.rows.empty());
    EXPECT_FALSE(QDir(recorder.meetingDir(discarded[0])).exists());
    EXPECT_EQ(logs.filter(QStringLiteral("[AudioImporter] ") + bad + QStringLiteral(": MeetingPlatformException")).size(), 1);
    EXPECT_EQ(transcribeCalls, 0);

    // Beside a good file: its note stays and is named in the failure.
    try {
        runTask(imp.importFiles({test::speechData("jfk.mp3"), bad}, std::nullopt, std::nullopt, {}, std::nullopt), 60'000);
        ADD_FAILURE() << "no failure";
    } catch (const AudioImportFailed& e) {
        ASSERT_EQ(e.created().size(), 1);
        EXPECT_EQ(store.rows.count(e.created()[0]), 1u);
        EXPECT_EQ(store.rows[e.created()[0]].title, QStringLiteral("jfk"));
        EXPECT_TRUE(e.message().contains(QStringLiteral("noise.mp3")));
        EXPECT_FALSE(e.message().contains(QStringLiteral("jfk")));
    }
    EXPECT_EQ(store.rows.size(), 1u);
}

TEST_F(ImporterTest, AFileThatCannotBeConvertedIntoAPlannedNoteKeepsTheNoteAndFails)
{
    const QString bad = dir.filePath(QStringLiteral("empty.wav"));
    QFile f(bad);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    const QString id = runTask(store.createMeeting({}, 1, QStringLiteral("계획"), NewMeetingFields{}));
    AudioImporter imp = importer();
    EXPECT_THROW(runTask(imp.importIntoMeeting(id, bad), 30'000), AudioImportFailed);
    ASSERT_EQ(store.rows.count(id), 1u);
    EXPECT_TRUE(store.rows[id].error.value_or(QString()).startsWith(QStringLiteral("파일을 읽지 못했습니다: ")));
    EXPECT_TRUE(discarded.isEmpty());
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

    // Without an engine nothing is converted: the notes are made, then
    // discarded, and their titles seen on the way out.
    canTranscribe = false;
    AudioImporter imp = importer();
    EXPECT_THROW(runTask(imp.importFiles({QStringLiteral("/x/one.mp3"), QStringLiteral("/x/two.mp3"),
                                          QStringLiteral("/x/three.mp3")},
                                         std::nullopt, std::nullopt, {}, QStringLiteral("Given"))),
                 AudioImportFailed);
    EXPECT_EQ(discardedTitles, (QStringList{QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")}));
    EXPECT_THROW(runTask(imp.importFiles({QStringLiteral("/x/one.mp3")}, std::nullopt, std::nullopt, {},
                                         QStringLiteral("  Given "))),
                 AudioImportFailed);
    EXPECT_EQ(discardedTitles.last(), QStringLiteral("Given"));
}

}  // namespace
}  // namespace orv
