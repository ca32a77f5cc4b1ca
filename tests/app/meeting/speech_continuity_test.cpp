// Nothing said is lost when the recogniser cannot take it live: a queue that
// overflows, a model that loads slowly after "record", a speech worker that is
// killed mid-meeting. The real whisper worker with the real voice-activity
// model and a random-weight whisper model that emits text (or given texts
// where the pace must be exact); the meeting
// repository on a database file of its own; the host's real capture on a
// private PulseAudio server, or a scripted host where the pace must be exact.

#include "app/database/app_database.h"
#include "app/database/meeting_repository.h"
#include "app/meeting/meeting_controller.h"
#include "app/meeting/repository_meeting_store.h"
#include "app/speech/engine/live_engine_opener.h"
#include "app/speech/engine/offline_speech_engine.h"
#include "app/speech/engine/vq_offline_worker.h"
#include "app/speech/wav_reader.h"
#include "app/speech/whisper_backend.h"
#include "host/audio/meeting_native.h"
#include "tests/app/meeting/capture_test_support.h"
#include "tests/app/speech/engine/vq_fixture.h"
#include "tests/app/speech/fake_whisper_engine.h"
#include "tests/app/startup/whisper_worker_double.h"
#include "tests/host/audio/pulse_server.h"
#include "tests/host/audio/signal_match.h"
#include "tests/support/run_task.h"
#include "tests/support/speech_data.h"
#include "tests/support/test_env.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>

namespace orv {
namespace {

using test::runTask;
using test::waitUntil;

struct NoActivity : host::ProcessActivity {};

QString textModel() { return test::textWhisperModel(); }

QCoro::Task<bool> noPack() { co_return false; }

class SpeechContinuity : public ::testing::Test {
protected:
    static void TearDownTestSuite() { QFile::remove(textModel()); }

    // Whisper recognises (no engine pack); the given host answers the channel.
    void make(MeetingSettings settings, std::function<void(MeetingController::Deps&)> tune = {})
    {
        MeetingController::Deps d;
        d.engine = &engine;
        d.gate = &gate;
        d.log = log;
        d.models = &models;
        d.channel = &channel;
        d.recorder = &recorder;
        d.store = &store;
        d.settings = [settings]() -> QCoro::Task<MeetingSettings> { co_return settings; };
        d.checkVoiceEngine = [](MeetingSettings, std::optional<QString>) { return noPack(); };
        d.recordAudio = [](const MeetingSettings&) { return true; };
        if (tune)
            tune(d);
        controller = std::make_unique<MeetingController>(std::move(d));
        QObject::connect(controller.get(), &MeetingController::meetingEvent, [this](const MeetingEvent& e) {
            ended += std::holds_alternative<MeetingEnded>(e) ? 1 : 0;
        });
        QObject::connect(controller.get(), &MeetingController::changed, [this] {
            if (auto n = controller->speechNotice(); n && !notices.contains(*n))
                notices << *n;
            if (controller->phase() == MeetingPhase::error)
                sawError = true;
        });
        QObject::connect(&controller->asr(), &AsrService::warning, [this](const QString& w) { logs << QStringLiteral("warning: ") + w; });
    }
    void TearDown() override
    {
        if (controller)
            runTask(controller->shutdown(), 30'000);
    }

    std::vector<TranscriptSegmentRow> linesOf(const QString& id) { return runTask(repository.getSegments(id)); }
    bool caughtUp()
    {
        const AsrService& asr = controller->asr();
        return asr.unheardCount() == 0 && asr.queued() == 0 && !asr.recognising();
    }

    Messenger messenger;
    QTemporaryDir dir;
    AppDatabase db{dir.filePath(QStringLiteral("app.db"))};
    MeetingRepository repository{db};
    RepositoryMeetingStore store{repository};
    MeetingChannel channel{&messenger};
    test::WhisperWorkerRecord record;
    test::TestModelWhisperWorker* worker = nullptr;
    WhisperBackend backend{nullptr, [this] {
        auto w = std::make_unique<test::TestModelWhisperWorker>(&record, std::nullopt);
        w->whisperModel = textModel();
        worker = w.get();
        return w;
    }};
    EngineAsr engine{&backend, {}};
    TranscriptionGate gate;
    QStringList logs;
    LogFn log = [this](const QString& l) { logs << l; };
    MeetingRecorder recorder{dir.filePath(QStringLiteral("recordings")), log};
    // The whisper path is a placeholder: the worker double loads the text model.
    test::ReadyModels models{test::speechData("for-tests-silero-v6.2.0-ggml.bin"), QStringLiteral("/models/whisper.bin")};
    std::unique_ptr<MeetingController> controller;
    QStringList notices;
    bool sawError = false;
    int ended = 0;
};

// ---- a scripted host, for an exact pace ----

class QueueOverflow : public SpeechContinuity {
protected:
    void SetUp() override
    {
        MeetingSettings settings;
        settings.captureMic = false;
        make(settings);
        // The pace must be exact: voice activity may not wait behind a
        // recognition in the shared worker, so the recogniser's texts are given.
        worker->answerWith(QStringLiteral("and so my fellow americans"));
    }
    // The speech as PCM events of the system source, `speed` times real time.
    void play(const std::vector<float>& speech, int speed)
    {
        const int everyMs = 100 / speed;
        for (size_t at = 0; at + 1600 <= speech.size(); at += 1600) {
            host.sendPcm(AudioSource::system, std::vector<float>(speech.begin() + std::ptrdiff_t(at),
                                                                 speech.begin() + std::ptrdiff_t(at + 1600)));
            waitUntil([] { return false; }, everyMs);
        }
    }

    test::FakeHost host{messenger};
};

TEST_F(QueueOverflow, AnOverflowingUtteranceIsKeptAndItsLineComesAfterTheCatchUpInOrder)
{
    // jfk.wav with a pause after every 1.2 s, so that it comes in many
    // utterances, at four times real time, to a recogniser that answers none
    // until more than six wait and the oldest is kept.
    std::vector<float> speech;
    const std::vector<float>& jfk = test::jfkSamples();
    for (size_t at = 0; at < jfk.size(); at += 19200) {
        speech.insert(speech.end(), jfk.begin() + std::ptrdiff_t(at),
                      jfk.begin() + std::ptrdiff_t(std::min(jfk.size(), at + 19200)));
        speech.resize(speech.size() + 8000, 0.0f);
    }
    speech.resize(speech.size() + 16000, 0.0f);
    worker->holdTranscriptions();
    runTask(controller->requestStart(), 60'000);
    ASSERT_EQ(controller->phase(), MeetingPhase::recording);
    const QString id = *controller->meetingId();
    play(speech, 4);
    ASSERT_TRUE(waitUntil([&] { return !logs.filter(QStringLiteral("[AsrService] kept utterance")).isEmpty(); }, 20'000))
        << logs.join('\n').toStdString();
    EXPECT_LE(controller->asr().queued(), AsrService::kMaxQueue);
    // The recogniser is free again: it catches up.
    worker->releaseTranscriptions();
    ASSERT_TRUE(waitUntil([&] { return caughtUp(); }, 120'000)) << logs.join('\n').toStdString();
    EXPECT_TRUE(notices.contains(QStringLiteral("밀린 말을 전사하는 중입니다"))) << notices.join('|').toStdString();
    runTask(controller->stop(), 30'000);
    EXPECT_EQ(ended, 1);

    // Every utterance cut has its line, in order; each kept one among them.
    const auto lines = linesOf(id);
    const QStringList cut = logs.filter(QRegularExpression(QStringLiteral("^\\[AsrService\\] (catch-up )?utterance system")));
    const QStringList kept = logs.filter(QStringLiteral("[AsrService] kept utterance system "));
    EXPECT_EQ(lines.size(), size_t(cut.size())) << logs.join('\n').toStdString();
    EXPECT_GE(logs.filter(QStringLiteral("[AsrService] catch-up utterance system")).size(), kept.size());
    // (Audio voice activity could not keep up with is cut again from the
    // track; its first utterance may reach back into the last frame before.)
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_FALSE(lines[i].content().trimmed().isEmpty()) << i;
        if (i > 0) {
            EXPECT_LE(lines[i - 1].endMs(), lines[i].startMs() + 32) << i;
        }
    }
    for (const QString& k : kept) {
        // "[AsrService] kept utterance system A-Bms"
        const QStringList range = k.section(QLatin1Char(' '), -1).chopped(2).split(QLatin1Char('-'));
        ASSERT_EQ(range.size(), 2) << k.toStdString();
        const int64_t from = range[0].toLongLong(), to = range[1].toLongLong();
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const auto& l) {
            return l.startMs() == from && l.endMs() == to;
        })) << k.toStdString();
    }
}

// ---- the faster live model ----

// The catalog model measured slower than the limit while it recognises a
// meeting: the figure is kept and the next meeting recognises with the
// faster live model, its lines as before, and is measured in turn.
class LiveModelSwitch : public SpeechContinuity {
protected:
    void SetUp() override
    {
        MeetingSettings settings;
        settings.captureMic = false;
        models.live = dir.filePath(QStringLiteral("live-model.bin"));
        // Every machine is "too slow" here, after a few seconds of speech.
        models.liveLimit = 0;
        make(settings, [](MeetingController::Deps& d) {
            d.liveSpeedSampleMs = 4000;
            d.cpuLoad = {};  // the machine counts as quiet
        });
    }
    void play(const std::vector<float>& speech)
    {
        for (size_t at = 0; at + 1600 <= speech.size(); at += 1600) {
            host.sendPcm(AudioSource::system, std::vector<float>(speech.begin() + std::ptrdiff_t(at),
                                                                 speech.begin() + std::ptrdiff_t(at + 1600)));
            waitUntil([] { return false; }, 25);
        }
    }
    std::vector<float> speechThenSilence()
    {
        std::vector<float> speech = test::jfkSamples();
        speech.resize(speech.size() + 32000, 0.0f);
        return speech;
    }

    test::FakeHost host{messenger};
};

TEST_F(LiveModelSwitch, ACatalogModelTooSlowHereIsMeasuredAndTheNextMeetingRecognisesWithTheLiveModel)
{
    runTask(controller->requestStart(), 60'000);
    ASSERT_EQ(controller->phase(), MeetingPhase::recording) << controller->errorText().value_or(QString()).toStdString();
    const QString first = *controller->meetingId();
    play(speechThenSilence());
    ASSERT_TRUE(waitUntil([&] { return !models.recorded.empty() && caughtUp(); }, 60'000)) << logs.join('\n').toStdString();
    EXPECT_GT(models.recorded[0], 0.0);
    EXPECT_EQ(models.measuredModels[0].toStdString(), "/models/whisper.bin");
    runTask(controller->stop(), 30'000);
    EXPECT_FALSE(linesOf(first).empty());
    ASSERT_FALSE(record.loads.empty());
    EXPECT_EQ(record.loads.back().whisperModelPath.toStdString(), "/models/whisper.bin");
    EXPECT_FALSE(controller->recognisedByLiveModel(first));

    // The next meeting: the live model, measured in its turn.
    const size_t before = models.recorded.size();
    runTask(controller->requestStart(), 60'000);
    ASSERT_EQ(controller->phase(), MeetingPhase::recording);
    const QString second = *controller->meetingId();
    EXPECT_EQ(record.loads.back().whisperModelPath.toStdString(), models.live.toStdString());
    EXPECT_TRUE(controller->recognisedByLiveModel(second));
    play(speechThenSilence());
    ASSERT_TRUE(waitUntil([&] { return !linesOf(second).empty() && caughtUp(); }, 60'000)) << logs.join('\n').toStdString();
    runTask(controller->stop(), 30'000);
    ASSERT_GT(models.recorded.size(), before);
    EXPECT_EQ(models.measuredModels.back().toStdString(), models.live.toStdString());
}

// ---- the second engine's real worker ----

// The pack's offline recogniser in its own worker process, killed
// mid-meeting; voice activity comes from whisper's double, which hears the
// synthetic signal the pack's recogniser reads.
class SecondEngine : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        packDir = new QTemporaryDir;
        pack = new QString(test::makeVqPack(packDir->path()));
    }
    static void TearDownTestSuite()
    {
        delete pack;
        delete packDir;
    }
    void SetUp() override
    {
        engine.setSelectedPack(*pack);
        MeetingController::Deps d;
        d.engine = &engine;
        d.gate = &gate;
        d.log = [this](const QString& l) { logs << l; };
        d.models = &models;
        d.channel = &channel;
        d.recorder = &recorder;
        d.store = &store;
        d.settings = []() -> QCoro::Task<MeetingSettings> {
            MeetingSettings s;
            s.captureMic = false;
            co_return s;
        };
        d.checkVoiceEngine = [](MeetingSettings, std::optional<QString>) -> QCoro::Task<bool> { co_return true; };
        d.recordAudio = [](const MeetingSettings&) { return true; };
        controller = std::make_unique<MeetingController>(std::move(d));
        QObject::connect(controller.get(), &MeetingController::changed, [this] {
            if (auto n = controller->speechNotice(); n && !notices.contains(*n))
                notices << *n;
            sawError = sawError || controller->phase() == MeetingPhase::error;
        });
    }
    void TearDown() override { runTask(controller->shutdown(), 30'000); }

    // One utterance the recogniser reads as "hello", with pauses around it.
    void say()
    {
        const std::vector<float> utterance =
            test::pieces({{0.6, 0.0f}, {1.6, float(test::centre(test::kHello))}, {0.8, 0.0f}});
        for (size_t at = 0; at + 1600 <= utterance.size(); at += 1600) {
            host.sendPcm(AudioSource::system, std::vector<float>(utterance.begin() + std::ptrdiff_t(at),
                                                                 utterance.begin() + std::ptrdiff_t(at + 1600)));
            waitUntil([] { return false; }, 10);
        }
    }
    qint64 workerPid() const { return dynamic_cast<OfflineSpeechEngine&>(*lastEngine).worker().handle().processId(); }

    static inline QTemporaryDir* packDir = nullptr;
    static inline QString* pack = nullptr;

    Messenger messenger;
    test::FakeHost host{messenger};
    MeetingChannel channel{&messenger};
    QTemporaryDir dir;
    test::MemoryStore store;
    test::FakeWhisperEngine whisper;
    SpeechEngine* lastEngine = nullptr;
    int opens = 0;
    EngineAsr engine{&whisper, [this, open = liveEngineOpener()](QString root) -> QCoro::Task<std::unique_ptr<SpeechEngine>> {
                         auto opening = open(std::move(root));
                         std::unique_ptr<SpeechEngine> e = co_await opening;
                         lastEngine = e.get();
                         ++opens;
                         co_return std::move(e);
                     }};
    TranscriptionGate gate;
    QStringList logs;
    MeetingRecorder recorder{dir.filePath(QStringLiteral("recordings")), [this](const QString& l) { logs << l; }};
    test::ReadyModels models{test::speechData("for-tests-silero-v6.2.0-ggml.bin")};
    std::unique_ptr<MeetingController> controller;
    QStringList notices;
    bool sawError = false;
};

TEST_F(SecondEngine, AKilledRecogniserWorkerIsRestartedAndWhatWasSaidMeanwhileGetsItsLines)
{
    runTask(controller->requestStart(), 60'000);
    ASSERT_EQ(controller->phase(), MeetingPhase::recording) << controller->errorText().value_or(QString()).toStdString();
    const QString id = *controller->meetingId();
    say();
    ASSERT_TRUE(waitUntil([&] { return store.lines.size() == 1; }, 20'000)) << logs.join('\n').toStdString();

    const qint64 pid = workerPid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid_t(pid), SIGKILL), 0);
    // Said while the worker is dead and while it starts again.
    say();
    say();
    ASSERT_TRUE(waitUntil([&] { return opens == 2 && engine.isReady(); }, 30'000)) << logs.join('\n').toStdString();
    EXPECT_NE(workerPid(), pid);
    say();
    ASSERT_TRUE(waitUntil([&] { return controller->asr().unheardCount() == 0 && store.lines.size() >= 4; }, 30'000))
        << logs.join('\n').toStdString();
    EXPECT_EQ(controller->phase(), MeetingPhase::recording);
    runTask(controller->stop(), 30'000);
    EXPECT_FALSE(sawError);
    EXPECT_TRUE(notices.contains(QStringLiteral("음성 인식 엔진이 멈춰 다시 시작하는 중입니다. 녹음은 계속됩니다")))
        << notices.join('|').toStdString();
    EXPECT_EQ(store.rows[id].status, QStringLiteral("ended"));
    EXPECT_FALSE(store.rows[id].error);

    // Every utterance has its line where it was said (3 s apart), in order;
    // one that the failure cut in two has a line for each part.
    std::vector<test::MemoryStore::Line> lines = store.lines;
    std::sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) { return a.startMs < b.startMs; });
    EXPECT_GE(lines.size(), 4u);
    EXPECT_LE(lines.size(), 6u) << logs.join('\n').toStdString();
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].text, QStringLiteral("hello")) << i;
        if (i > 0) {
            EXPECT_LE(lines[i - 1].endMs, lines[i].startMs + 32) << i;
        }
    }
    for (int u = 0; u < 4; ++u) {
        const int64_t from = 3000 * u + 700, to = 3000 * u + 2100;  // inside the speech of utterance u
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const auto& l) {
            return l.startMs < to && l.endMs > from;
        })) << u;
    }
}

// ---- the host's real capture ----

class RealCapture : public SpeechContinuity {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.started()) << server.error().toStdString();
        host::MeetingNative::Options options;
        options.soundServer = host::SoundServer{server.address(), std::chrono::milliseconds(3000)};
        options.activities = [](const QString&) -> std::unique_ptr<host::ProcessActivity> {
            return std::make_unique<NoActivity>();
        };
        options.log = [](const QString&) {};
        bridge = host::MeetingNative::create(messenger, std::move(options));
        for (const char* method : {"showHud", "hideHud", "registerHotkey", "unregisterHotkey"})
            bridge->setMethodHandler(QString::fromLatin1(method), [](Value) -> QCoro::Task<Value> {
                co_return Value(int64_t(0));
            });
        MeetingSettings settings;
        settings.captureMic = false;
        make(settings);
    }
    void TearDown() override
    {
        SpeechContinuity::TearDown();
        if (bridge)
            bridge->shutdown();
    }
    void startPlaying(QProcess& player, const QString& file)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PULSE_SERVER"), QString::fromUtf8(server.address()));
        player.setProcessEnvironment(env);
        player.start(QStringLiteral("paplay"), {QStringLiteral("--device=orvtest"), file});
    }

    test::PulseServer server{test::PulseServer::nullSinkModules(QStringLiteral("orvtest"))};
    std::shared_ptr<host::MeetingNative> bridge;
};

TEST_F(RealCapture, SpeechFromTheFirstMomentsAfterRecordReachesTheTrackAndALineWhileTheModelLoads)
{
    worker->loadDelay = std::chrono::milliseconds(4000);
    QProcess player;
    // The speech begins 100 ms after the capture is up (the host's own start
    // takes a moment), with the model still loading.
    bool playing = false;
    int64_t playedAt = 0;
    QObject::connect(&channel, &PcmFrameSource::pcmFrame, [&](const PcmFrame&) {
        if (std::exchange(playing, true))
            return;
        QTimer::singleShot(100, [&] {
            playedAt = QDateTime::currentMSecsSinceEpoch();
            startPlaying(player, test::speechData("jfk.wav"));
        });
    });
    auto starting = controller->requestStart();
    ASSERT_TRUE(waitUntil([&] { return controller->phase() == MeetingPhase::recording; }, 10'000));
    const QString id = *controller->meetingId();
    // Recording, while the model is still loading.
    EXPECT_FALSE(backend.loaded());
    EXPECT_EQ(controller->speechNotice().value_or(QString()),
              QStringLiteral("음성 인식 모델을 불러오는 중입니다. 녹음은 이미 시작했습니다"));
    runTask(std::move(starting), 60'000);
    ASSERT_EQ(controller->phase(), MeetingPhase::recording);
    ASSERT_TRUE(backend.loaded());
    ASSERT_EQ(record.loads.size(), 1u);
    const int64_t loadedMs = controller->elapsed().count();

    ASSERT_TRUE(waitUntil([&] { return player.state() == QProcess::NotRunning; }, 40'000));
    EXPECT_EQ(player.exitCode(), 0);
    waitUntil([] { return false; }, 1500);
    ASSERT_TRUE(waitUntil([&] { return caughtUp(); }, 150'000)) << logs.join('\n').toStdString();
    runTask(controller->stop(), 30'000);
    ASSERT_EQ(controller->phase(), MeetingPhase::idle);

    // The track holds the speech from its first moment on: the file is there
    // whole, where it was played on the meeting's clock (the player takes a
    // moment to start; the track begins at the meeting's start).
    const std::vector<float> track = WavReader::readAll(recorder.trackFile(id, AudioSource::system));
    const std::vector<float>& speech = test::jfkSamples();
    const size_t hop = 160;
    ASSERT_GT(track.size(), speech.size());
    const size_t at = test::bestEnvelopeLag(speech, track, hop) * hop;
    const std::optional<MeetingRow> row = runTask(repository.getMeeting(id));
    ASSERT_TRUE(row);
    const int64_t playedMs = playedAt - row->startedAt();
    EXPECT_GE(int64_t(at), (playedMs - 100) * 16) << "speech at " << at << ", played at " << playedMs << " ms";
    EXPECT_LT(int64_t(at), (playedMs + 1500) * 16) << "speech at " << at << ", played at " << playedMs << " ms";
    EXPECT_GT(test::pearson(test::envelope(speech, 0, hop, speech.size() / hop),
                            test::envelope(track, at, hop, speech.size() / hop)),
              0.9)
        << "speech at " << at;
    // What was said while the model loaded has its line, first in the note.
    const auto lines = linesOf(id);
    ASSERT_FALSE(lines.empty());
    EXPECT_LT(lines.front().startMs(), loadedMs);
    EXPECT_LE(lines.front().startMs(), int64_t(at * 1000 / 16000) + 500);
    EXPECT_FALSE(logs.filter(QStringLiteral("[AsrService] caught-up segment system")).isEmpty())
        << logs.join('\n').toStdString();
    for (size_t i = 1; i < lines.size(); ++i)
        EXPECT_LE(lines[i - 1].startMs(), lines[i].startMs());
}

TEST_F(RealCapture, AKilledSpeechWorkerIsRestartedAndTheMeetingGoesOnWithTheGapRecognised)
{
    runTask(controller->requestStart(), 60'000);
    ASSERT_EQ(controller->phase(), MeetingPhase::recording) << controller->errorText().value_or(QString()).toStdString();
    const QString id = *controller->meetingId();
    const QString trackFile = recorder.trackFile(id, AudioSource::system);
    ASSERT_TRUE(waitUntil([&] { return record.vadCalls >= 2; }, 10'000));

    // Half a minute of speech: jfk.wav three times.
    const QString clip = dir.filePath(QStringLiteral("clip.wav"));
    ASSERT_EQ(QProcess::execute(QStringLiteral("sox"), {test::speechData("jfk.wav"), test::speechData("jfk.wav"),
                                                         test::speechData("jfk.wav"), clip}), 0);
    QProcess player;
    startPlaying(player, clip);
    ASSERT_TRUE(player.waitForStarted(5000));
    // Into the speech, the worker is killed; its restart takes two seconds, so
    // the gap holds speech.
    ASSERT_TRUE(waitUntil([&] { return record.utterances >= 1; }, 20'000)) << logs.join('\n').toStdString();
    const qint64 pid = worker->processId();
    ASSERT_GT(pid, 0);
    worker->loadDelay = std::chrono::milliseconds(2000);
    const int64_t killedMs = controller->elapsed().count();
    ASSERT_EQ(::kill(pid_t(pid), SIGKILL), 0);
    ASSERT_TRUE(waitUntil([&] { return record.loads.size() == 2; }, 30'000)) << logs.join('\n').toStdString();
    ASSERT_TRUE(waitUntil([&] { return !controller->speechNotice()
                                        || !controller->speechNotice()->contains(QStringLiteral("다시 시작하는 중")); },
                          90'000)) << logs.join('\n').toStdString();
    const int64_t restartedMs = controller->elapsed().count();
    EXPECT_EQ(record.starts, 2);
    EXPECT_NE(worker->processId(), pid);
    EXPECT_EQ(controller->phase(), MeetingPhase::recording);

    ASSERT_TRUE(waitUntil([&] { return player.state() == QProcess::NotRunning; }, 90'000));
    waitUntil([] { return false; }, 1500);
    ASSERT_TRUE(waitUntil([&] { return caughtUp(); }, 150'000)) << logs.join('\n').toStdString();
    const qint64 trackBytes = QFileInfo(trackFile).size();
    runTask(controller->stop(), 30'000);
    ASSERT_EQ(controller->phase(), MeetingPhase::idle);
    EXPECT_FALSE(sawError);
    EXPECT_EQ(ended, 1);

    // The user was told, in Korean, and the recording never stopped.
    EXPECT_TRUE(notices.contains(QStringLiteral("음성 인식 엔진이 멈춰 다시 시작하는 중입니다. 녹음은 계속됩니다")))
        << notices.join('|').toStdString();
    EXPECT_GT(trackBytes, 44 + 2 * 16000 * 30);
    const auto row = runTask(repository.getMeeting(id));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->status(), QStringLiteral("ended"));
    EXPECT_FALSE(row->error());
    // Lines go on after the restart, and the gap's speech has its line.
    const auto lines = linesOf(id);
    bool gap = false, after = false;
    for (const auto& l : lines) {
        gap = gap || (l.endMs() > killedMs && l.startMs() < restartedMs);
        after = after || l.startMs() >= restartedMs;
    }
    EXPECT_TRUE(gap) << "killed at " << killedMs << ", restarted at " << restartedMs << "\n" << logs.join('\n').toStdString();
    EXPECT_TRUE(after) << logs.join('\n').toStdString();
    EXPECT_FALSE(logs.filter(QStringLiteral("[AsrService] caught-up segment system")).isEmpty());
}

}  // namespace
}  // namespace orv
