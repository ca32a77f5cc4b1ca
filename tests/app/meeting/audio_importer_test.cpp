// Audio import with the host's real file conversion behind the channel.
#include "app/meeting/audio_importer.h"
#include "host/services/audio_file_converter.h"
#include "tests/support/run_task.h"
#include "tests/app/meeting/capture_test_support.h"
#include "tests/support/speech_data.h"
#include "tests/support/test_env.h"
#include "tests/support/wait_until.h"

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
    // Any other method is answered as a host without a handler for it would answer.
    if (call.method != QLatin1String("convertAudio"))
        throw MissingPluginException(call.method);
    const QString input = call.arguments[QStringLiteral("input")].toString();
    const QString output = call.arguments[QStringLiteral("output")].toString();
    try {
        co_return Value(host::AudioFileConverter::convert(input, output));
    } catch (const host::AudioConversionFailure& e) {
        // The host's own exception type is turned into a channel error here, keeping its message;
        // the importer then takes the note's reason from it.
        throw PlatformException(QStringLiteral("convert_failed"), e.message());
    }
}

// Stands in for a transcription that succeeds. The counter belongs to the fixture, so the fixture
// must outlive the task.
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
        // One handler plays the whole host: the picker is answered from the fixture, and
        // everything else goes to convertOnHost(), which rejects methods it does not know.
        messenger.setHandler(MeetingChannelContract::channelName(), ChannelSide::Host, [this](MethodCall call) {
            if (call.method == QLatin1String("pickAudioFiles"))
                return picked();
            return convertOnHost(std::move(call));
        });
    }
    // The host's open panel: the files the user picks.
    QCoro::Task<Value> picked()
    {
        // Counted so that a test can tell whether the user was asked for a file at all.
        ++picks;
        ValueList files;
        for (const QString& p : pick)
            files.push_back(Value(p));
        // With pick left empty this is an empty list, which is how a cancelled picker is played.
        co_return Value(files);
    }
    QStringList pick;
    int picks = 0;
    // Each call gives a new importer over the same store, channel and recorder. A new one knows no
    // file of an earlier import, which the retry test uses to play a restart.
    AudioImporter importer()
    {
        AudioImporter::Hooks hooks;
        // Read at the time of the call, so a test can change canTranscribe after the importer is
        // built.
        hooks.canTranscribe = [this] { return canTranscribe; };
        hooks.transcribe = [this](QString) { return transcribed(&transcribeCalls); };
        hooks.afterTranscription = [this](QString) { return after(&afterCalls); };
        return AudioImporter(&store, &channel, &recorder, hooks, [this](const QString& l) { logs << l; });
    }
    // Titles come in the order the store's rows are iterated, and the title test relies on that
    // being the order of creation.
    QStringList titles() const
    {
        QStringList out;
        for (const auto& [id, row] : store.rows)
            out << row.title;
        return out;
    }

    Messenger messenger;
    MeetingChannel channel{&messenger};
    test::MemoryStore store;
    // Must stay above recorder, whose initializer already asks it for a path.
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
    // The padded memo is expected trimmed, the two participants joined into one text, and the
    // blank title treated as none, so that the file name gives the title.
    const QStringList ids = runTask(imp.importFiles({test::speechData("jfk.mp3")}, QStringLiteral("f1"), QStringLiteral("  memo "),
                                                    {QStringLiteral("Ann"), QStringLiteral("Bo")}, QStringLiteral("  ")),
                                    60'000);
    ASSERT_EQ(ids.size(), 1);
    const auto& row = store.rows[ids[0]];
    EXPECT_EQ(row.title, QStringLiteral("jfk"));
    EXPECT_EQ(row.status, QStringLiteral("ended"));
    EXPECT_EQ(row.origin, QStringLiteral("upload"));
    // An uploaded file has no microphone side; its audio is kept as the system track.
    EXPECT_EQ(row.sources, AudioSourceSet{AudioSource::system});
    EXPECT_EQ(row.fields.memo, QStringLiteral("memo"));
    EXPECT_EQ(row.fields.participants, QStringLiteral("Ann, Bo"));
    EXPECT_EQ(row.fields.folderId, QStringLiteral("f1"));
    EXPECT_EQ(row.refineStatus, QStringLiteral("queued"));
    EXPECT_FALSE(row.error);
    ASSERT_TRUE(row.endedAt);
    // The clip lasts about 11 seconds, and the note's start and end, in milliseconds, must lie
    // that far apart.
    EXPECT_NEAR(double(*row.endedAt - row.startedAt), 11000.0, 400.0);

    const QString track = recorder.trackFile(ids[0], AudioSource::system);
    QFile f(track);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // A plain WAV header takes 44 bytes, with the sample rate at offset 24 and the length of the
    // audio data at offset 40.
    const QByteArray header = f.read(44);
    EXPECT_EQ(header.left(4), "RIFF");
    EXPECT_EQ(qFromLittleEndian<quint32>(header.constData() + 24), 16000u);
    // Data length plus header must equal the file size, which holds only if the length was filled
    // in for the finished file.
    EXPECT_EQ(qint64(qFromLittleEndian<quint32>(header.constData() + 40)) + 44, f.size());
    // 16000 samples a second at two bytes each make 32 bytes a millisecond, so 11000 ms come to
    // 352000 bytes. The track must match the note's times within 50 ms.
    EXPECT_NEAR(double(f.size() - 44) / 32.0, double(*row.endedAt - row.startedAt), 50.0);
    // The transcription goes on after importFiles() has returned, so its end has to be waited for.
    ASSERT_TRUE(test::waitUntil([&] { return afterCalls == 1; }, 10'000));
    EXPECT_EQ(transcribeCalls, 1);
}

TEST_F(ImporterTest, WithoutAnEngineNothingIsConvertedAndTheNoteSaysWhy)
{
    canTranscribe = false;
    AudioImporter imp = importer();
    try {
        runTask(imp.importFiles({test::speechData("jfk.mp3")}, std::nullopt, std::nullopt, {}, std::nullopt));
        // Reached only when nothing was thrown; without it a silent success would pass.
        ADD_FAILURE() << "no failure";
    } catch (const AudioImportFailed& e) {
        // The exception carries the ids of the notes made, because a failed import still leaves
        // its note behind.
        ASSERT_EQ(e.created().size(), 1);
        EXPECT_EQ(e.message(), QStringLiteral("파일을 올리지 못했습니다: jfk.mp3 (전사 모델이 없어 파일을 변환할 수 없습니다). "
                                              "설정 > 음성 엔진에서 음성 인식 모델을 받은 뒤 다시 올리세요"));
        const auto& row = store.rows[e.created()[0]];
        EXPECT_EQ(row.status, QStringLiteral("ended"));
        // The note keeps the bare reason; the file name and the advice belong only to the message.
        EXPECT_EQ(row.error, QStringLiteral("전사 모델이 없어 파일을 변환할 수 없습니다"));
        EXPECT_EQ(row.refineStatus, QStringLiteral("failed"));
        EXPECT_FALSE(QFile::exists(recorder.trackFile(e.created()[0], AudioSource::system)));
    }
}

TEST_F(ImporterTest, AFileThatCannotBeConvertedKeepsItsNoteWithTheReasonAndCanBeTriedAgain)
{
    // The name promises an MP3 but the content is plain text, so the converter itself has to
    // refuse it.
    const QString bad = dir.filePath(QStringLiteral("noise.mp3"));
    QFile f(bad);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not audio at all");
    f.close();
    AudioImporter imp = importer();

    // Alone: the note stays, and the message is the reason, not a type.
    std::optional<QString> message;
    QStringList created;
    try {
        runTask(imp.importFiles({bad}, std::nullopt, std::nullopt, {}, std::nullopt), 30'000);
    } catch (const AudioImportFailed& e) {
        // Copied out so the checks can stand after the try block; if nothing was thrown, message
        // stays empty and the next assertion fails.
        message = e.message();
        created = e.created();
    }
    ASSERT_TRUE(message);
    ASSERT_EQ(created.size(), 1);
    const QString id = created[0];
    EXPECT_TRUE(message->startsWith(QStringLiteral("파일을 올리지 못했습니다: noise.mp3 ("))) << message->toStdString();
    EXPECT_TRUE(message->endsWith(QStringLiteral("다시 올리세요"))) << message->toStdString();
    // The user's text must not name an exception type; the log line checked further down does name
    // it.
    EXPECT_FALSE(message->contains(QStringLiteral("Exception")));
    ASSERT_EQ(store.rows.count(id), 1u);
    EXPECT_EQ(store.rows[id].title, QStringLiteral("noise"));
    EXPECT_EQ(store.rows[id].origin, QStringLiteral("upload"));
    EXPECT_TRUE(store.rows[id].error.value_or(QString()).startsWith(QStringLiteral("파일을 읽지 못했습니다: ")));
    EXPECT_EQ(store.rows[id].refineStatus, QStringLiteral("failed"));
    // A failed conversion must leave no meeting directory behind.
    EXPECT_FALSE(QDir(recorder.meetingDir(id)).exists());
    EXPECT_EQ(logs.filter(QStringLiteral("[AudioImporter] ") + bad + QStringLiteral(": MeetingPlatformException")).size(), 1);
    EXPECT_EQ(transcribeCalls, 0);

    // Tried again once the file is sound: the same note is converted, without
    // asking for the file, and goes on to its transcription.
    ASSERT_TRUE(QFile::remove(bad));
    // QFile::copy() does not overwrite, so the bad file had to be removed first. The path stays
    // the same, and the importer's memory of it still fits.
    ASSERT_TRUE(QFile::copy(test::speechData("jfk.mp3"), bad));
    // The same importer still knows which file belongs to this note, so the picker stays closed.
    runTask(imp.retry(id), 60'000);
    EXPECT_EQ(picks, 0);
    EXPECT_FALSE(store.rows[id].error);
    EXPECT_EQ(store.rows[id].refineStatus, QStringLiteral("queued"));
    // More than the header and one second of audio, as a second takes 32000 bytes.
    EXPECT_GT(QFileInfo(recorder.trackFile(id, AudioSource::system)).size(), 44 + 32000);
    ASSERT_TRUE(test::waitUntil([&] { return transcribeCalls == 1; }, 10'000));

    // Beside a good file: both notes stay and only the bad one is named.
    QFile again(bad);
    // By now this path holds the good copy from the retry, so it is cut to nothing and spoiled
    // again.
    ASSERT_TRUE(again.open(QIODevice::WriteOnly | QIODevice::Truncate));
    again.write("not audio at all");
    again.close();
    try {
        runTask(imp.importFiles({test::speechData("jfk.mp3"), bad}, std::nullopt, std::nullopt, {}, std::nullopt), 60'000);
        ADD_FAILURE() << "no failure";
    } catch (const AudioImportFailed& e) {
        // The ids follow the order of the files given: first the good one, then the bad one.
        ASSERT_EQ(e.created().size(), 2);
        EXPECT_FALSE(store.rows[e.created()[0]].error);
        EXPECT_TRUE(store.rows[e.created()[1]].error);
        EXPECT_TRUE(e.message().contains(QStringLiteral("noise.mp3")));
        EXPECT_FALSE(e.message().contains(QStringLiteral("jfk")));
    }
    // One note from the first import and two from the last; the retry reused its note and added
    // none.
    EXPECT_EQ(store.rows.size(), 3u);
}

// A run that never saw the file (after a restart) asks for it; a cancelled
// picker changes nothing.
TEST_F(ImporterTest, ARetryThatDoesNotKnowTheFileAsksForIt)
{
    const QString bad = dir.filePath(QStringLiteral("empty.wav"));
    QFile f(bad);
    // Opening and closing leaves a file that exists but has no bytes, which cannot be converted.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    QString id;
    {
        // The inner block ends this importer together with what it knew of the file; only the row
        // in the store remains, as after a restart.
        AudioImporter first = importer();
        try {
            runTask(first.importFiles({bad}, std::nullopt, std::nullopt, {}, std::nullopt), 30'000);
        } catch (const AudioImportFailed& e) {
            // value(0) gives an empty id when no note was made, and the assertion below catches
            // that.
            id = e.created().value(0);
        }
    }
    ASSERT_FALSE(id.isEmpty());
    const std::optional<QString> reason = store.rows[id].error;
    AudioImporter later = importer();
    // pick is still empty, so the picker opens, returns nothing, and the note must keep the reason
    // it had.
    runTask(later.retry(id), 30'000);
    EXPECT_EQ(picks, 1);
    EXPECT_EQ(store.rows[id].error, reason);
    // From here on the picker returns a good file, and the same note goes through to the
    // transcription queue.
    pick = QStringList{test::speechData("jfk.mp3")};
    runTask(later.retry(id), 60'000);
    EXPECT_EQ(picks, 2);
    EXPECT_FALSE(store.rows[id].error);
    EXPECT_EQ(store.rows[id].refineStatus, QStringLiteral("queued"));
}

TEST_F(ImporterTest, AFileThatCannotBeConvertedIntoAPlannedNoteKeepsTheNoteAndFails)
{
    const QString bad = dir.filePath(QStringLiteral("empty.wav"));
    QFile f(bad);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    // The note exists before the import, made straight in the store, so a failure may add a reason
    // to it but not remove it.
    const QString id = runTask(store.createMeeting({}, 1, QStringLiteral("계획"), NewMeetingFields{}));
    AudioImporter imp = importer();
    EXPECT_THROW(runTask(imp.importIntoMeeting(id, bad), 30'000), AudioImportFailed);
    ASSERT_EQ(store.rows.count(id), 1u);
    EXPECT_TRUE(store.rows[id].error.value_or(QString()).startsWith(QStringLiteral("파일을 읽지 못했습니다: ")));
}

TEST_F(ImporterTest, TitlesComeFromTheFileNameUnlessOneFileHasATitle)
{
    struct Case {
        const char* path;
        const char* title;
    };
    // Only the last extension is cut, so x.y.m4a gives x.y. A leading dot starts a name and not an
    // extension, and outer spaces are trimmed after the cut, so " spaced .wav" gives "spaced".
    const Case cases[] = {{"/a/b/meeting.mp3", "meeting"}, {"/a/.hidden", ".hidden"}, {"/a/x.y.m4a", "x.y"},
                          {"/a/plain", "plain"}, {"/a/ spaced .wav", "spaced"}};
    for (const Case& c : cases)
        EXPECT_EQ(AudioImporter::titleFromPath(QString::fromUtf8(c.path)), QString::fromUtf8(c.title)) << c.path;

    // Without an engine nothing is converted, but the notes are made, titled.
    canTranscribe = false;
    AudioImporter imp = importer();
    // These paths need not exist, as the import stops before any conversion. A title given for
    // several files is ignored, and each note is named after its own file.
    EXPECT_THROW(runTask(imp.importFiles({QStringLiteral("/x/one.mp3"), QStringLiteral("/x/two.mp3"),
                                          QStringLiteral("/x/three.mp3")},
                                         std::nullopt, std::nullopt, {}, QStringLiteral("Given"))),
                 AudioImportFailed);
    EXPECT_EQ(titles(), (QStringList{QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")}));
    // With a single file the given title wins over the file name, and its outer spaces are
    // trimmed.
    EXPECT_THROW(runTask(imp.importFiles({QStringLiteral("/x/one.mp3")}, std::nullopt, std::nullopt, {},
                                         QStringLiteral("  Given "))),
                 AudioImportFailed);
    EXPECT_EQ(titles().last(), QStringLiteral("Given"));
}

}  // namespace
}  // namespace orv
