// A meeting on a fresh install, end to end: the host's real capture on a
// private PulseAudio null sink playing the test speech, the app's real
// locator with no engine pack, the whisper and voice-activity models present.

#include "app/core/method_channel.h"
#include "app/database/app_database.h"
#include "app/llm/provisioning/model_catalog.h"
#include "app/llm/provisioning/model_files.h"
#include "app/llm/provisioning/model_server_client.h"
#include "app/meeting/meeting_channel.h"
#include "app/meeting/meeting_controller.h"
#include "app/speech/engine_asr.h"
#include "app/speech/whisper_backend.h"
#include "app/startup/service_locator.h"
#include "host/audio/meeting_native.h"
#include "tests/support/test_env.h"
#include "tests/app/startup/whisper_worker_double.h"
#include "tests/host/audio/pulse_server.h"
#include "tests/support/run_task.h"
#include "tests/support/speech_data.h"
#include "tests/support/wait_until.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace orv::test {
namespace {

const QString kSink = QStringLiteral("orvtest");
const QString kSpoken = QStringLiteral("and so my fellow americans");

// A catalog model "on disk" as the model files count it: a file of its size.
void placeModel(const ModelFiles& files, const CatalogModel& model)
{
    const QString path = files.pathOf(model);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_TRUE(file.resize(model.sizeBytes));
}

// The session's idle inhibitor is the login manager's; none is taken here.
struct NoActivity : host::ProcessActivity {};

class MeetingWithoutPackTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        // Each case runs in its own process (ctest), so the environment is ours.
        useHome(home.path());
        server = std::make_unique<PulseServer>(PulseServer::nullSinkModules(kSink));
        ASSERT_TRUE(server->started()) << server->error().toStdString();
        host::MeetingNative::Options options;
        options.soundServer = host::SoundServer{server->address(), std::chrono::milliseconds(3000)};
        options.activities = [](const QString&) -> std::unique_ptr<host::ProcessActivity> {
            return std::make_unique<NoActivity>();
        };
        options.log = [](const QString&) {};
        bridge = host::MeetingNative::create(messenger, std::move(options));
        // The HUD and the hot key are other host services; here they only answer.
        for (const char* method : {"showHud", "hideHud", "registerHotkey", "unregisterHotkey"})
            bridge->setMethodHandler(QString::fromLatin1(method), [](Value) -> QCoro::Task<Value> {
                co_return Value(int64_t(0));
            });
    }

    void TearDown() override
    {
        if (locator)
            runTask(locator->disposeOnce(), 30'000);
        locator.reset();
        if (bridge)
            bridge->shutdown();
        if (server)
            server->stop();
    }

    ServiceLocator& make(std::optional<QString> modelServer)
    {
        AppPaths paths(home.path() + QStringLiteral("/support"));
        runTask(paths.ensureDirectories({}));
        auto db = std::make_shared<AppDatabase>(paths.databaseFile());
        ServiceRegistry given;
        given.put(std::make_shared<MeetingChannel>(&messenger));
        // The real worker process; only its transcriptions are scripted.
        given.put(std::make_shared<WhisperBackend>(
            nullptr, [this] { return std::make_unique<TestModelWhisperWorker>(&worker, kSpoken); }));
        if (modelServer)
            given.put(std::make_shared<ModelServerClient>(QUrl(*modelServer)));
        locator = std::make_unique<ServiceLocator>(ServiceLocator::Deps{
            paths, db, std::nullopt, std::move(given), nullptr, [this](const QString& l) { log << l; }, nullptr});
        const auto models = locator->services().get<ModelCatalog>();
        const auto files = locator->services().get<ModelFiles>();
        placeModel(*files, *models->asrModel());
        placeModel(*files, *models->vadModel());
        locator->start();
        locator->startAttaches();
        return *locator;
    }

    SqlRows query(const QString& sql) { return runTask(locator->database().query(sql)); }

    QTemporaryDir home;
    Messenger messenger;
    std::unique_ptr<PulseServer> server;
    std::shared_ptr<host::MeetingNative> bridge;
    WhisperWorkerRecord worker;
    std::unique_ptr<ServiceLocator> locator;
    QStringList log;
};

TEST_F(MeetingWithoutPackTest, WhisperRecognisesTheCapturedSpeechAndTheMeetingEnds)
{
    ServiceLocator& l = make(std::nullopt);
    auto controller = l.services().get<MeetingController>();
    runTask(controller->requestStart(), 30'000);
    ASSERT_EQ(controller->phase(), MeetingPhase::recording)
        << controller->errorText().value_or(QString()).toStdString();
    EXPECT_FALSE(l.services().get<EngineAsr>()->selectedPack());
    // Whisper's worker holds a recognition model, the catalog's.
    const auto models = l.services().get<ModelCatalog>();
    ASSERT_EQ(worker.loads.size(), 1u);
    EXPECT_EQ(worker.loads[0].whisperModelPath, l.services().get<ModelFiles>()->pathOf(*models->asrModel()));
    EXPECT_FALSE(worker.loads[0].vadModelPath.isEmpty());

    // Some silence first, then the speech played into the sink both sources hear.
    ASSERT_TRUE(waitUntil([&] { return worker.vadCalls >= 2; }, 10'000)) << log.join('\n').toStdString();
    QProcess player;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PULSE_SERVER"), QString::fromUtf8(server->address()));
    player.setProcessEnvironment(env);
    player.start(QStringLiteral("paplay"), {QStringLiteral("--device=") + kSink, speechData("jfk.wav")});
    ASSERT_TRUE(waitUntil([&] { return player.state() == QProcess::NotRunning; }, 40'000));
    EXPECT_EQ(player.exitCode(), 0);
    // The utterances reach the recogniser and become lines of the meeting.
    ASSERT_TRUE(waitUntil([&] { return worker.utterances >= 2; }, 30'000)) << log.join('\n').toStdString();
    ASSERT_TRUE(waitUntil([&] { return !query("SELECT id FROM transcript_segments").empty(); }, 10'000));

    runTask(controller->stop(), 30'000);
    EXPECT_EQ(controller->phase(), MeetingPhase::idle);
    const auto rows = query("SELECT status FROM meetings");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].at(0).toText(), "ended");
    const auto lines = query("SELECT source, content FROM transcript_segments");
    ASSERT_FALSE(lines.empty());
    for (const auto& line : lines)
        EXPECT_EQ(line.at(1).toText(), kSpoken);
    EXPECT_FALSE(bridge->capturing());
}

TEST_F(MeetingWithoutPackTest, ABuildNamingAModelServerRefusesTheStart)
{
    ServiceLocator& l = make(QStringLiteral("http://127.0.0.1:9"));
    auto controller = l.services().get<MeetingController>();
    runTask(controller->requestStart(), 30'000);
    EXPECT_EQ(controller->phase(), MeetingPhase::error);
    EXPECT_EQ(controller->errorText().value_or(QString()).toStdString(),
              "음성 엔진이 설치되지 않았습니다. 설정 > 음성 엔진에서 음성 엔진을 받으세요");
    EXPECT_TRUE(worker.loads.empty());
    EXPECT_TRUE(query("SELECT id FROM meetings").empty());
    EXPECT_FALSE(bridge->capturing());
}

}  // namespace
}  // namespace orv::test
