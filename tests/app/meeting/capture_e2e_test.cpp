// A meeting end to end: the real host capture on a private PulseAudio server
// playing the test speech, the real whisper worker cutting utterances with
// the real voice-activity model, a recogniser double for the texts, and the
// meeting repository on a database file of its own.
#include "app/speech/wav_reader.h"
#include "tests/app/meeting/capture_rig.h"
#include "tests/host/audio/signal_match.h"
#include "tests/support/speech_data.h"
#include "tests/support/test_env.h"

#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>

namespace orv {
namespace {

using test::runTask;

class CaptureEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.started()) << server.error().toStdString();
        rig = std::make_unique<test::CaptureRig>(server, dir.filePath(QStringLiteral("app.db")),
                                                 dir.filePath(QStringLiteral("recordings")));
    }
    void TearDown() override { rig.reset(); }

    // paplay into the private server's sink.
    void startPlaying(QProcess& player, const QString& file)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        QString runtime = QString::fromUtf8(server.address()).mid(5);
        runtime.chop(QStringLiteral("/pulse/native").size());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        env.insert(QStringLiteral("HOME"), runtime);
        env.insert(QStringLiteral("PULSE_SERVER"), QString::fromUtf8(server.address()));
        player.setProcessEnvironment(env);
        player.start(QStringLiteral("paplay"), {QStringLiteral("--device=orvtest"), file});
    }

    test::PulseServer server{test::PulseServer::nullSinkModules(QStringLiteral("orvtest"))};
    QTemporaryDir dir;
    std::unique_ptr<test::CaptureRig> rig;
};

TEST_F(CaptureEndToEnd, RecordsTranscribesStoresAndStopsARealCapture)
{
    runTask(rig->controller->requestStart(), 30'000);
    ASSERT_EQ(rig->controller->phase(), MeetingPhase::recording) << rig->controller->errorText().value_or(QString()).toStdString();
    const QString id = *rig->controller->meetingId();
    EXPECT_EQ(rig->controller->activeSources(), (AudioSourceSet{AudioSource::mic, AudioSource::system}));
    auto row = runTask(rig->repository.getMeeting(id));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->status(), QStringLiteral("recording"));

    QProcess player;
    startPlaying(player, test::speechData("jfk.wav"));
    ASSERT_TRUE(player.waitForStarted(5000));

    const QString systemTrack = rig->recorder.trackFile(id, AudioSource::system);
    const QString micTrack = rig->recorder.trackFile(id, AudioSource::mic);
    ASSERT_TRUE(test::waitUntil([&] { return QFileInfo(systemTrack).size() > 44 + 32000; }, 10'000));
    const qint64 systemEarly = QFileInfo(systemTrack).size();
    const qint64 micEarly = QFileInfo(micTrack).size();
    ASSERT_TRUE(test::waitUntil([&] { return player.state() == QProcess::NotRunning; }, 30'000));
    EXPECT_EQ(player.exitCode(), 0);
    // Let the last audio and the trailing pause through.
    test::waitUntil([] { return false; }, 1500);
    EXPECT_GT(QFileInfo(systemTrack).size(), systemEarly);
    EXPECT_GT(QFileInfo(micTrack).size(), micEarly);

    QElapsedTimer stopTime;
    stopTime.start();
    runTask(rig->controller->stop(), 20'000);
    EXPECT_LT(stopTime.elapsed(), 7'000);
    EXPECT_EQ(rig->controller->phase(), MeetingPhase::idle);
    EXPECT_EQ(rig->ended, 1);

    // The voice-activity model cut utterances out of the speech.
    EXPECT_GE(rig->logs.filter(QStringLiteral("[AsrService] utterance system ")).size(), 1);
    EXPECT_GE(rig->opener.calls, 1);
    EXPECT_EQ(rig->controller->asr().queued(), 0u);
    EXPECT_FALSE(rig->backend.isRunning());
    row = runTask(rig->repository.getMeeting(id));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->status(), QStringLiteral("ended"));
    const auto lines = runTask(rig->repository.getSegments(id));
    EXPECT_FALSE(lines.empty());
    for (const QString& track : {systemTrack, micTrack}) {
        const qint64 size = QFileInfo(track).size();
        EXPECT_EQ(qint64(test::wavHeaderDataSize(track)) + 44, size) << track.toStdString();
        EXPECT_EQ(size % 2, 0);
        // About the 11 s of speech, give or take start-up and the tail.
        EXPECT_GT(size, 44 + 2 * 16000 * 9);
    }
}

TEST_F(CaptureEndToEnd, TheTrackHoldsEveryFrameCapturedUpToTheStopAndTheMeetingEndsWithIt)
{
    // Ten seconds of speech that runs to the end of the file, so its last
    // moments are still on their way when the stop comes.
    const QString clip = dir.filePath(QStringLiteral("clip.wav"));
    ASSERT_EQ(QProcess::execute(QStringLiteral("sox"), {test::speechData("jfk.wav"), clip, QStringLiteral("trim"),
                                                         QStringLiteral("0"), QStringLiteral("10")}), 0);
    const std::vector<float> speech = WavReader::readAll(clip);
    ASSERT_EQ(speech.size(), size_t(10 * 16000));

    // What capture delivered to the app, counted beside the controller.
    std::map<QString, int64_t> delivered;
    const int counting = rig->messenger.listen(MeetingChannelContract::pcmChannelName(), [&](const Value& event) {
        delivered[event[QStringLiteral("src")].toString()] += int64_t(MeetingChannel::readPcmEvent(event).samples.size());
    });

    runTask(rig->controller->requestStart(), 30'000);
    ASSERT_EQ(rig->controller->phase(), MeetingPhase::recording) << rig->controller->errorText().value_or(QString()).toStdString();
    const QString id = *rig->controller->meetingId();
    ASSERT_TRUE(test::waitUntil([&] { return delivered[QStringLiteral("system")] >= 3 * 1600; }, 10'000));
    QProcess player;
    startPlaying(player, clip);
    ASSERT_TRUE(player.waitForStarted(5000));
    ASSERT_TRUE(test::waitUntil([&] { return player.state() == QProcess::NotRunning; }, 30'000));
    EXPECT_EQ(player.exitCode(), 0);
    // Stop the moment the player is done.
    runTask(rig->controller->stop(), 20'000);
    ASSERT_EQ(rig->controller->phase(), MeetingPhase::idle);
    rig->messenger.cancel(counting);

    int64_t longest = 0;
    for (AudioSource s : kAudioSources) {
        const QString track = rig->recorder.trackFile(id, s);
        const std::vector<float> recorded = WavReader::readAll(track);
        const int64_t samples = int64_t(recorded.size());
        const int64_t sent = delivered[audioSourceName(s)];
        longest = std::max(longest, samples);
        std::cout << audioSourceName(s).toStdString() << ": delivered " << sent << ", recorded " << samples << std::endl;
        EXPECT_LE(std::abs(samples - sent), 1600) << track.toStdString();
        EXPECT_EQ(QFileInfo(track).size(), 44 + 2 * samples);
        EXPECT_EQ(qint64(test::wavHeaderDataSize(track)), 2 * samples);

        // All of the speech is in the track, its end included.
        const size_t hop = 160;
        ASSERT_GT(recorded.size(), speech.size());
        const size_t at = test::bestEnvelopeLag(speech, recorded, hop) * hop;
        EXPECT_LE(int64_t(at + speech.size()), samples + 1600) << "speech at " << at;
        const size_t tail = 16000;
        const size_t blocks = std::min<size_t>(tail, recorded.size() - std::min(recorded.size(), at + speech.size() - tail)) / hop;
        EXPECT_GT(test::pearson(test::envelope(speech, speech.size() - tail, hop, blocks),
                                test::envelope(recorded, at + speech.size() - tail, hop, blocks)),
                  0.9)
            << audioSourceName(s).toStdString();
    }
    const auto row = runTask(rig->repository.getMeeting(id));
    ASSERT_TRUE(row);
    ASSERT_TRUE(row->endedAt());
    EXPECT_EQ(*row->endedAt() - row->startedAt(), MeetingRecorder::samplesToMs(longest));
}

}  // namespace
}  // namespace orv
