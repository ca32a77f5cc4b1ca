// A meeting end to end: the real host capture on a private PulseAudio server
// playing the test speech, the real whisper worker cutting utterances with
// the real voice-activity model, a recogniser double for the texts, and the
// meeting repository on a database file of its own.
#include "app/database/app_database.h"
#include "app/database/meeting_repository.h"
#include "app/meeting/meeting_controller.h"
#include "app/meeting/repository_meeting_store.h"
#include "app/speech/whisper_backend.h"
#include "host/audio/meeting_native.h"
#include "tests/support/run_task.h"
#include "tests/app/meeting/capture_test_support.h"
#include "tests/host/audio/pulse_server.h"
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

class NoActivity : public host::ProcessActivity {};

QCoro::Task<MeetingSettings> defaultSettings() { co_return MeetingSettings{}; }
QCoro::Task<bool> packInstalled() { co_return true; }

TEST(CaptureEndToEnd, RecordsTranscribesStoresAndStopsARealCapture)
{
    test::PulseServer server(test::PulseServer::nullSinkModules(QStringLiteral("orvtest")));
    ASSERT_TRUE(server.started()) << server.error().toStdString();

    Messenger messenger;
    host::MeetingNative::Options options;
    options.soundServer = host::SoundServer{server.address(), std::chrono::milliseconds(3000)};
    options.activities = [](const QString&) { return std::make_unique<NoActivity>(); };
    options.log = [](const QString&) {};
    auto bridge = host::MeetingNative::create(messenger, std::move(options));

    QTemporaryDir dir;
    AppDatabase db(dir.filePath(QStringLiteral("app.db")));
    MeetingRepository repository(db);
    RepositoryMeetingStore store(repository);
    MeetingChannel channel(&messenger);
    WhisperBackend backend;
    test::FakeEngineOpener opener;
    EngineAsr engine(&backend, opener.opener());
    engine.setSelectedPack(QStringLiteral("/packs/test"));
    TranscriptionGate gate;
    QStringList logs;
    LogFn log = [&logs](const QString& l) { logs << l; };
    MeetingRecorder recorder(dir.filePath(QStringLiteral("recordings")), log);
    test::ReadyModels models(test::speechData("for-tests-silero-v6.2.0-ggml.bin"));

    MeetingController::Deps d;
    d.engine = &engine;
    d.gate = &gate;
    d.log = log;
    d.models = &models;
    d.channel = &channel;
    d.recorder = &recorder;
    d.store = &store;
    d.settings = [] { return defaultSettings(); };
    d.checkVoiceEngine = [](MeetingSettings, std::optional<QString>) { return packInstalled(); };
    d.recordAudio = [](const MeetingSettings&) { return true; };
    MeetingController controller(std::move(d));
    int ended = 0;
    QObject::connect(&controller, &MeetingController::meetingEvent, [&](const MeetingEvent& e) {
        ended += std::holds_alternative<MeetingEnded>(e) ? 1 : 0;
    });

    runTask(controller.requestStart(), 30'000);
    ASSERT_EQ(controller.phase(), MeetingPhase::recording) << controller.errorText().value_or(QString()).toStdString();
    const QString id = *controller.meetingId();
    EXPECT_EQ(controller.activeSources(), (AudioSourceSet{AudioSource::mic, AudioSource::system}));
    auto row = runTask(repository.getMeeting(id));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->status(), QStringLiteral("recording"));

    QProcess player;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    QString runtime = QString::fromUtf8(server.address()).mid(5);
    runtime.chop(QStringLiteral("/pulse/native").size());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    env.insert(QStringLiteral("HOME"), runtime);
    env.insert(QStringLiteral("PULSE_SERVER"), QString::fromUtf8(server.address()));
    player.setProcessEnvironment(env);
    player.start(QStringLiteral("paplay"), {QStringLiteral("--device=orvtest"), test::speechData("jfk.wav")});
    ASSERT_TRUE(player.waitForStarted(5000));

    const QString systemTrack = recorder.trackFile(id, AudioSource::system);
    const QString micTrack = recorder.trackFile(id, AudioSource::mic);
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
    runTask(controller.stop(), 20'000);
    EXPECT_LT(stopTime.elapsed(), 7'000);
    EXPECT_EQ(controller.phase(), MeetingPhase::idle);
    EXPECT_EQ(ended, 1);

    // The voice-activity model cut utterances out of the speech.
    EXPECT_GE(logs.filter(QStringLiteral("[AsrService] utterance system ")).size(), 1);
    EXPECT_GE(opener.calls, 1);
    EXPECT_EQ(controller.asr().queued(), 0u);
    EXPECT_FALSE(backend.isRunning());
    row = runTask(repository.getMeeting(id));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->status(), QStringLiteral("ended"));
    const auto lines = runTask(repository.getSegments(id));
    EXPECT_FALSE(lines.empty());
    for (const QString& track : {systemTrack, micTrack}) {
        const qint64 size = QFileInfo(track).size();
        EXPECT_EQ(qint64(test::wavHeaderDataSize(track)) + 44, size) << track.toStdString();
        EXPECT_EQ(size % 2, 0);
        // About the 11 s of speech, give or take start-up and the tail.
        EXPECT_GT(size, 44 + 2 * 16000 * 9);
    }
    runTask(controller.shutdown(), 20'000);
    bridge->shutdown();
}

}  // namespace
}  // namespace orv
