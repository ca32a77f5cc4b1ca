// A meeting on a fresh install, end to end: the host's real capture on a
// private PulseAudio null sink playing the test speech, the app's real
// locator with no engine pack, the whisper and voice-activity models present.

#include "app/core/method_channel.h"
#include "app/database/app_database.h"
#include "app/llm/llm_service.h"
#include "app/llm/llm_worker_host.h"
#include "app/llm/provisioning/model_catalog.h"
#include "app/llm/provisioning/model_files.h"
#include "app/llm/provisioning/file_downloader.h"
#include "app/llm/provisioning/live_model_fetcher.h"
#include "app/llm/provisioning/live_speed.h"
#include "app/llm/provisioning/model_server_client.h"
#include "app/meeting/meeting_recorder.h"
#include "app/screens/home/models/notifications_view_model.h"
#include "app/screens/settings/models/settings_screens.h"
#include "app/speech/whisper_config.h"
#include "app/startup/wiring_screens.h"
#include "scripted_http_server.h"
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

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <cmath>
#include <iostream>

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

// Plays a train of beeps into the sink on the wall clock: 100 ms of 1 kHz
// every 500 ms from firstMs (500 unless given) after start(), written as its time comes into a
// low-latency playback stream, so each beep's time is known to a few tens of ms.
class BeepTrain : public QObject {
public:
    static constexpr int kRate = 16000;
    static constexpr int64_t kFirstMs = 500, kEveryMs = 500, kBeepMs = 100;
    static constexpr int kBeeps = 8;

    explicit BeepTrain(const PulseServer& server, int64_t firstMs = kFirstMs) : firstMs_(firstMs)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PULSE_SERVER"), QString::fromUtf8(server.address()));
        player_.setProcessEnvironment(env);
        player_.start(QStringLiteral("pacat"),
                      {QStringLiteral("--playback"), QStringLiteral("--device=") + kSink, QStringLiteral("--raw"),
                       QStringLiteral("--format=s16le"), QStringLiteral("--rate=16000"), QStringLiteral("--channels=1"),
                       QStringLiteral("--latency-msec=40")});
        player_.waitForStarted(5000);
        timer_.setInterval(10);
        connect(&timer_, &QTimer::timeout, this, &BeepTrain::feed);
        // With nobody asking for a short latency the null sink mixes up to
        // 2 s ahead of the clock, and a new stream is heard only once the
        // clock has caught up: until then neither a beep nor a capture would
        // start at its time. The player's own short latency holds it there.
        ready_ = waitUntil([&] {
            const std::optional<int64_t> ahead = server.sinkLatencyUs(kSink);
            return player_.state() == QProcess::Running && ahead && *ahead < 50'000;
        }, 10'000);
    }
    // The player runs and the sink plays what it is given at once.
    bool ready() const { return ready_; }
    ~BeepTrain() override
    {
        player_.closeWriteChannel();
        if (!player_.waitForFinished(3000))
            player_.kill();
        player_.waitForFinished(1000);
    }
    // The train's time zero is now.
    void start()
    {
        startedAt_ = QDateTime::currentMSecsSinceEpoch();
        clock_.start();
        timer_.start();
    }
    int64_t startedAt() const { return startedAt_; }
    int64_t firstMs() const { return firstMs_; }
    bool done() const { return written_ >= endSample(); }

private:
    int64_t endSample() const { return (firstMs_ + kEveryMs * kBeeps) * kRate / 1000; }
    void feed()
    {
        // A little ahead of the clock, so the stream never runs dry.
        const int64_t upTo = std::min<int64_t>(endSample(), (clock_.elapsed() + 20) * kRate / 1000);
        QByteArray chunk;
        for (; written_ < upTo; ++written_) {
            const int64_t ms = written_ * 1000 / kRate;
            const int64_t into = ms - firstMs_;
            const bool beep = into >= 0 && into % kEveryMs < kBeepMs && into / kEveryMs < kBeeps;
            const qint16 v = beep ? qint16(16000 * std::sin(2 * M_PI * 1000 * double(written_) / kRate)) : 0;
            chunk.append(reinterpret_cast<const char*>(&v), 2);
        }
        if (!chunk.isEmpty())
            player_.write(chunk);
        if (done())
            timer_.stop();
    }

    int64_t firstMs_;
    QProcess player_;
    QTimer timer_;
    QElapsedTimer clock_;
    int64_t startedAt_ = 0;
    int64_t written_ = 0;
    bool ready_ = false;
};

// Milliseconds into a stored track where each beep begins.
std::vector<int64_t> beepOnsetsMs(const QString& track)
{
    std::vector<int64_t> out;
    QFile f(track);
    if (!f.open(QIODevice::ReadOnly))
        return out;
    const QByteArray data = f.readAll().mid(44);
    const auto* s = reinterpret_cast<const qint16*>(data.constData());
    const int64_t n = data.size() / 2;
    const int block = 80;  // 5 ms
    bool on = false;
    for (int64_t at = 0; at + block <= n; at += block) {
        double sum = 0;
        for (int i = 0; i < block; ++i)
            sum += double(s[at + i]) * s[at + i];
        const bool loud = std::sqrt(sum / block) > 2000;
        if (loud && !on)
            out.push_back(MeetingRecorder::samplesToMs(at));
        on = loud;
    }
    return out;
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
        makeBridge(nullptr);
    }

    // The host's bridge on the private server; probe none: the real one.
    void makeBridge(std::shared_ptr<host::PermissionProbe> probe)
    {
        if (bridge)
            bridge->shutdown();
        bridge.reset();
        host::MeetingNative::Options options;
        options.soundServer = host::SoundServer{server->address(), std::chrono::milliseconds(3000)};
        options.probe = std::move(probe);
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

    using Given = std::function<void(ServiceRegistry&, const AppPaths&)>;
    ServiceLocator& make(std::optional<QString> modelServer, Given extra = {})
    {
        AppPaths paths(home.path() + QStringLiteral("/support"));
        runTask(paths.ensureDirectories({}));
        auto db = std::make_shared<AppDatabase>(paths.databaseFile());
        ServiceRegistry given;
        if (extra)
            extra(given, paths);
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

    // One meeting over a train of beeps that starts with the press: for each
    // track, how far its first beep lies from where it was played, against
    // the meeting's stored start.
    std::map<AudioSource, int64_t> meetingBeepErrors(ServiceLocator& l, int64_t firstBeepMs = BeepTrain::kFirstMs)
    {
        std::map<AudioSource, int64_t> errors{{AudioSource::mic, 1'000'000}, {AudioSource::system, 1'000'000}};
        auto controller = l.services().get<MeetingController>();
        BeepTrain train(*server, firstBeepMs);
        EXPECT_TRUE(train.ready());
        train.start();
        runTask(controller->requestStart(), 30'000);
        EXPECT_EQ(controller->phase(), MeetingPhase::recording)
            << controller->errorText().value_or(QString()).toStdString();
        const QString id = controller->meetingId().value_or(QString());
        EXPECT_TRUE(waitUntil([&] { return train.done(); }, 30'000));
        waitUntil([] { return false; }, 300);
        runTask(controller->stop(), 30'000);
        int64_t startedAt = -1;
        for (const auto& row : query("SELECT id, started_at FROM meetings"))
            if (row.at(0).toText() == id)
                startedAt = row.at(1).toInteger();
        if (startedAt < 0)
            return errors;
        std::cout << "started " << startedAt - train.startedAt() << " ms after the press;";
        for (auto& [source, error] : errors) {
            const auto beeps = beepOnsetsMs(l.services().get<MeetingRecorder>()->trackFile(id, source));
            // The capture's own buffering may keep the last ones from a track
            // stopped right away; the first ones count here.
            EXPECT_GE(beeps.size(), 2u) << audioSourceName(source).toStdString();
            if (!beeps.empty())
                error = (startedAt + beeps.front()) - (train.startedAt() + train.firstMs());
            std::cout << ' ' << audioSourceName(source).toStdString() << " beeps at";
            for (int64_t b : beeps)
                std::cout << ' ' << b;
            std::cout << " ms;";
        }
        std::cout << std::endl;
        return errors;
    }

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
    const auto llm = l.services().get<LlmService>();
    EXPECT_FALSE(llm->host()->isBackground());
    runTask(controller->requestStart(), 30'000);
    ASSERT_EQ(controller->phase(), MeetingPhase::recording)
        << controller->errorText().value_or(QString()).toStdString();
    // From the press on, the language model computes at a low priority.
    EXPECT_TRUE(llm->host()->isBackground());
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
    EXPECT_TRUE(waitUntil([&] { return !llm->host()->isBackground(); }, 10'000));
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

// ---- every track starts at the meeting's stored start ----

// Answers as the real probe does, only late when asked by the capture start
// (the look before the start is not held up): the host's streams come up
// well after the meeting's start, as on a heavily loaded machine.
class LateProbe : public host::PermissionProbe {
public:
    LateProbe(host::SoundServer server, std::function<bool()> starting)
        : PermissionProbe(std::move(server)), starting_(std::move(starting))
    {
    }
    QString state(Source source) override
    {
        if (starting_())
            QThread::msleep(300);
        return PermissionProbe::state(source);
    }

private:
    std::function<bool()> starting_;
};

// The time before the streams come up is silence at the head of every
// track: what was played t ms after the start lies at t ms of each, in a
// first meeting (the recogniser loads after the start) and in the next one
// (it is up already). The first beep comes well after the held streams are
// up, also on a loaded machine (in one loaded run they came up 1.4 s late):
// what is played before a stream exists is not in its track.
TEST_F(MeetingWithoutPackTest, ACaptureThatComesUpLateIsPaddedNotShifted)
{
    makeBridge(std::make_shared<LateProbe>(host::SoundServer{server->address(), std::chrono::milliseconds(3000)},
                                           [this] { return bridge->audioQueue().isCurrent(); }));
    ServiceLocator& l = make(std::nullopt);
    for (int meeting = 1; meeting <= 2; ++meeting)
        for (const auto& [source, error] : meetingBeepErrors(l, 3000))
            EXPECT_LT(std::abs(error), 200) << "meeting " << meeting << ", " << audioSourceName(source).toStdString()
                                            << '\n' << log.join('\n').toStdString();
}

// ---- the live model's fetch never holds up a start ----

// The catalog model was measured too slow here, the faster live model is
// not on disk and its download fails: each meeting still captures from the
// press, and the failure reaches the notifications in Korean with a retry.
class LiveModelFetchFailing : public MeetingWithoutPackTest {
protected:
    ServiceLocator& makeFailing()
    {
        hub.setHandler([](const HttpRequest&) { return HttpResponse::status_(503); });
        return make(std::nullopt, [this](ServiceRegistry& given, const AppPaths& paths) {
            QList<CatalogModel> models = ModelCatalog::builtIn().models();
            for (CatalogModel& m : models)
                if (m.id == ModelCatalog::builtIn().liveAsrModel()->id)
                    m.url = hub.url(QStringLiteral("/live.bin"));
            auto catalog = std::make_shared<ModelCatalog>(models);
            given.put(catalog);
            // The app's own downloader: its retries wait 1, 2 and 4 s.
            ASSERT_TRUE(writeLiveSpeed(paths.speechModelsDir() + QLatin1Char('/') + kLiveSpeedFile,
                                       LiveSpeed{catalog->asrModel()->id, availableCores(), 0.93,
                                                 QDateTime::currentMSecsSinceEpoch(), 3}));
        });
    }

    SqlRows modelNotices()
    {
        return query("SELECT title, body, failed FROM app_notifications WHERE kind = 'model' ORDER BY created_at");
    }
    int liveRequests() const
    {
        int n = 0;
        for (const HttpRequest& r : hub.requests())
            n += r.path == "/live.bin" ? 1 : 0;
        return n;
    }

    // The model hub, answering every download with a server error.
    ScriptedHttpServer hub;
};

TEST_F(LiveModelFetchFailing, EachMeetingCapturesFromThePressAndTheFailureIsToldWithARetry)
{
    ServiceLocator& l = makeFailing();
    auto live = l.services().get<LiveModelFetcher>();
    EXPECT_TRUE(live->chosen());
    EXPECT_FALSE(live->installed());

    // A start that waited for the download (its retries wait 1, 2 and 4 s)
    // would miss the beeps from 3 s on; before that the capture may still be
    // coming up on a loaded machine (1.4 s late was seen), and what is
    // played before a stream exists is in no track.
    constexpr int64_t kFirstBeepMs = 3000;
    for (const auto& [source, error] : meetingBeepErrors(l, kFirstBeepMs))
        EXPECT_LT(std::abs(error), 200) << audioSourceName(source).toStdString() << '\n' << log.join('\n').toStdString();
    // The catalog model recognised it: the live model is not there.
    const auto models = l.services().get<ModelCatalog>();
    ASSERT_FALSE(worker.loads.empty());
    EXPECT_EQ(worker.loads.back().whisperModelPath, l.services().get<ModelFiles>()->pathOf(*models->asrModel()));

    // The download failed beside the meeting and is told once, in Korean.
    ASSERT_TRUE(waitUntil([&] { return !modelNotices().empty(); }, 30'000)) << log.join('\n').toStdString();
    runTask(live->settled(), 30'000);
    EXPECT_GT(liveRequests(), 0);
    auto notices = modelNotices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].at(0).toText().toStdString(), "실시간 음성 인식 모델을 받지 못했습니다");
    EXPECT_TRUE(notices[0].at(1).toText().contains(QStringLiteral("다시 시도")));
    EXPECT_EQ(notices[0].at(2).toInteger(), 1);
    EXPECT_EQ(live->state(), LiveModelFetcher::State::failed);

    // The next meeting still captures from the press.
    for (const auto& [source, error] : meetingBeepErrors(l, kFirstBeepMs))
        EXPECT_LT(std::abs(error), 200) << audioSourceName(source).toStdString() << '\n' << log.join('\n').toStdString();
    runTask(live->settled(), 30'000);

    // The screens: the notification offers "다시 시도", which fetches again
    // and tells its failure again; the voice-engine section shows it too.
    ScreenModels screens(l);
    NotificationsViewModel* panel = screens.notificationsModel();
    ASSERT_TRUE(waitUntil([&] { return panel->rowCount() > 0; }, 10'000));
    int row = -1;
    for (int i = 0; i < panel->rowCount(); ++i)
        if (panel->data(panel->index(i), NotificationsViewModel::RetryRole).toBool())
            row = i;
    ASSERT_GE(row, 0);
    LiveModelViewModel* section = screens.settingsScreens()->liveModel();
    ASSERT_TRUE(section);
    EXPECT_TRUE(section->visible());
    EXPECT_TRUE(section->failed());
    EXPECT_TRUE(section->description().contains(QStringLiteral("받지 못했습니다")));
    const int before = liveRequests();
    const size_t told = modelNotices().size();
    panel->retry(row);
    ASSERT_TRUE(waitUntil([&] { return modelNotices().size() > told; }, 30'000)) << log.join('\n').toStdString();
    EXPECT_GT(liveRequests(), before);
}

}  // namespace
}  // namespace orv::test
