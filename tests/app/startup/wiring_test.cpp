// The locator over the real services of this build, on a temporary home and
// database: construction order, start-up on a fresh home, housekeeping and
// disposal.

#include "app/startup/service_locator.h"
#include "app/startup/wiring.h"
#include "app/database/app_database.h"
#include "app/database/meeting_repository.h"
#include "app/database/notes_service.h"
#include "app/database/settings_store.h"
#include "app/database/summary_repository.h"
#include "app/knowledge/helper/helper_client.h"
#include "app/knowledge/helper/helper_installer.h"
#include "app/knowledge/helper/helper_launch_agent.h"
#include "app/knowledge/helper/helper_supervisor.h"
#include "app/llm/llm_service.h"
#include "app/llm/llm_worker_host.h"
#include "app/llm/provisioning/embedding_model_provisioner.h"
#include "app/llm/provisioning/engine_pack_downloader.h"
#include "app/llm/provisioning/file_downloader.h"
#include "app/llm/provisioning/model_catalog.h"
#include "app/llm/provisioning/model_files.h"
#include "app/llm/provisioning/model_server_client.h"
#include "app/llm/provisioning/speech_model_provisioner.h"
#include "app/llm/provisioning/startup_controller.h"
#include "app/meeting/meeting_controller.h"
#include "app/meeting/audio_importer.h"
#include "app/meeting/meeting_recorder.h"
#include "app/speech/engine/engine_pack.h"
#include "app/speech/engine/transcript_refiner.h"
#include "app/speech/engine_asr.h"
#include "app/speech/whisper_backend.h"
#include "app/speech/whisper_file_transcriber.h"
#include "app/screens/home/models/model_setup_controller.h"
#include "app/startup/startup_gate.h"
#include "tests/support/test_env.h"
#include "tests/support/run_task.h"
#include "app/startup/screen_sources.h"
#include "app/startup/wiring_adapters.h"
#include "app/meeting/repository_meeting_store.h"
#include "app/screens/home/models/upload_flow.h"
#include "app/startup/wiring_screens.h"
#include "app/screens/home/models/home_view_model.h"
#include "app/screens/home/models/live_transcript_model.h"
#include "app/screens/home/models/main_window_state.h"
#include "app/screens/home/models/meeting_notices_model.h"
#include "app/screens/home/models/meeting_start_action.h"
#include "app/screens/home/models/meeting_view_model.h"
#include "app/screens/home/models/navigation_state.h"
#include "app/screens/home/models/notifications_view_model.h"
#include "tests/app/startup/fakes.h"
#include "tests/app/meeting/capture_test_support.h"
#include "tests/app/startup/recording_doubles.h"
#include "tests/app/startup/whisper_worker_double.h"
#include "tests/app/speech/engine/vq_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace orv::test {
namespace {

class WiringTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        // Everything the services derive from the environment stays inside the
        // temporary home: no user unit or socket of the real user is touched.
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR", "XDG_CACHE_HOME"})
            saved.emplace_back(name, qgetenv(name));
        useHome(home.path());
        supportDir = home.path() + QStringLiteral("/.local/share/net.kestrin.orvane");
        socketPath = home.path() + QStringLiteral("/run/orvane/skylance_helper.sock");
        addAppSteps(catalog);
    }

    void TearDown() override
    {
        if (locator && !locator->isDisposing())
            runTask(locator->disposeOnce());
        for (const auto& [name, value] : saved) {
            if (value.isNull())
                qunsetenv(name);
            else
                qputenv(name, value);
        }
    }

    ServiceLocator& make(bool giveClient = true)
    {
        QDir().mkpath(supportDir);
        database = std::make_shared<AppDatabase>(supportDir + QStringLiteral("/app.db"));
        ServiceRegistry given = extraGiven;
        if (giveClient)
            given.put(std::make_shared<HelperClient>(socketPath));
        ServiceLocator::Deps deps{AppPaths(supportDir), database, std::nullopt, std::move(given), &clock,
                                  [this](const QString& line) { logLines << line; }, &catalog};
        locator = std::make_unique<ServiceLocator>(std::move(deps));
        return *locator;
    }

    // The meeting's notes wait in the real wrap-up's queue.
    bool notesQueued(ServiceLocator& l, const QString& id)
    {
        auto summaries = l.services().get<SummaryRepository>();
        return waitUntil(
            [&] {
                const auto summary = runTask(summaries->getSummary(id));
                return summary && summary->status() == "queued";
            },
            60'000);
    }

    bool loggedStart(const QString& start) const
    {
        for (const auto& l : logLines)
            if (l.startsWith(start))
                return true;
        return false;
    }

    // Outlives every service that holds a channel on it.
    Messenger messenger;
    QTemporaryDir home;
    std::vector<std::pair<const char*, QByteArray>> saved;
    QString supportDir;
    QString socketPath;
    ManualClock clock;
    ServiceCatalog catalog;
    QStringList logLines;
    ServiceRegistry extraGiven;
    std::shared_ptr<AppDatabase> database;
    std::unique_ptr<ServiceLocator> locator;
};

TEST_F(WiringTest, BuildsTheRealServicesInTheFixedOrder)
{
    ServiceLocator& l = make();
    const QStringList expected = {
        "SettingsStore", "ModelCatalog", "ModelFiles", "FileDownloader", "LlmService", "ChatStore", "DocumentStore",
        "MeetingRepository", "SummaryRepository", "GlossaryStore", "KnowledgeStore", "TranscriptionGate", "ContextMemo",
        "StartupController", "HelperLaunchAgent", "EmbeddingModelProvisioner", "HelperInstaller", "HelperSupervisor",
        "DocumentManager", "MeetingMemory", "GraphRAG", "RagOrchestrator", "KnowledgeSearchService", "ChatController",
        "hook:helperReady", "EnginePackStore",
        "EnginePackDownloader", "MeetingRecorder", "EngineAsr", "TranscriptRefiner", "SpeechModelProvisioner",
        "MeetingController", "NotesLlm", "MapReduce", "BriefWriter", "TranscriptCorrector", "MaterialTermExtractor",
        "ActionItems", "KeywordExtractor", "WrapUp", "TemplateSummary", "LiveBrief", "Notes", "AudioImporter",
        "hook:meetingEvents", "hook:backgroundWork", "hook:housekeeping", "GraphJson", "GraphLayout", "ClusterNamer",
        "EntityExtractor", "GraphService", "LabelWikiService", "hook:graphRebuild", "hook:memoryAttach"};
    EXPECT_EQ(l.constructionTrace(), expected);

    // The trace follows the fixed order of every entry.
    QStringList inOrder;
    for (const QString& name : constructionOrderNames(false))
        if (expected.contains(name))
            inOrder << name;
    EXPECT_EQ(inOrder, expected);

    auto& s = l.services();
    EXPECT_TRUE(s.contains<ModelCatalog>());
    EXPECT_TRUE(s.contains<ModelFiles>());
    EXPECT_TRUE(s.contains<FileDownloader>());
    EXPECT_TRUE(s.contains<LlmService>());
    EXPECT_TRUE(s.contains<MeetingRepository>());
    EXPECT_TRUE(s.contains<SummaryRepository>());
    EXPECT_TRUE(s.contains<StartupController>());
    EXPECT_TRUE(s.contains<HelperLaunchAgent>());
    EXPECT_TRUE(s.contains<EmbeddingModelProvisioner>());
    EXPECT_TRUE(s.contains<HelperInstaller>());
    EXPECT_TRUE(s.contains<HelperSupervisor>());
    EXPECT_TRUE(s.contains<SpeechModelProvisioner>());
    EXPECT_TRUE(s.contains<Notes>());
    // The given client is the supervisor's.
    EXPECT_EQ(&s.get<HelperSupervisor>()->client(), l.given().find<HelperClient>().get());
    EXPECT_EQ(s.get<HelperLaunchAgent>()->programArguments().mid(1, 2),
              QStringList({"--socket", socketPath}));
    // The unit would go under the temporary home, never the real user's.
    EXPECT_TRUE(s.get<HelperLaunchAgent>()->unitFile().startsWith(home.path()));

    EXPECT_TRUE(s.contains<MeetingController>());
    EXPECT_TRUE(s.contains<EngineAsr>());
    EXPECT_TRUE(s.contains<MeetingRecorder>());
    EXPECT_TRUE(s.contains<TranscriptRefiner>());
    EXPECT_TRUE(l.ports().refiner);
    EXPECT_TRUE(s.contains<AudioImporter>());
    ASSERT_TRUE(l.ports().meetingController);
    EXPECT_FALSE(l.ports().meetingController->isActive());
    EXPECT_FALSE(l.ports().meetingController->currentMeetingId());
    EXPECT_TRUE(l.ports().backgroundWork);
    EXPECT_EQ(ServiceLocator::attachOrder().first(), "MeetingController");

    // A user's template is found through the templates port.
    ASSERT_TRUE(l.ports().templates);
    const QString templateId = runTask(s.get<SummaryRepository>()->saveTemplate("주간 회의", "## 결정"));
    const auto found = runTask(l.findSummaryTemplate(templateId));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->title, "주간 회의");
    EXPECT_EQ(found->body, "## 결정");
    EXPECT_FALSE(runTask(l.findSummaryTemplate("no-such-template")));

    EXPECT_TRUE(l.ports().meetings);
    EXPECT_TRUE(l.ports().notifications);
    EXPECT_TRUE(l.ports().startup);
    EXPECT_TRUE(l.ports().helper);
    EXPECT_EQ(l.ports().helper->phase(), "idle");
}

TEST_F(WiringTest, WithoutAGivenClientTheHelperSocketOfTheSessionIsUsed)
{
    ServiceLocator& l = make(false);
    auto client = l.services().get<HelperClient>();
    ASSERT_TRUE(client);
    EXPECT_EQ(client->socketPath(), socketPath);
    EXPECT_EQ(&l.services().get<HelperSupervisor>()->client(), client.get());
    EXPECT_EQ(l.services().get<HelperLaunchAgent>()->programArguments().mid(1, 2),
              QStringList({"--socket", socketPath}));
}

TEST_F(WiringTest, FreshHomeReachesFirstRunSetupWithoutStartingTheHelper)
{
    ServiceLocator& l = make();
    StartupGate gate(l.ports().startup);
    QSignalSpy changes(&gate, &StartupGate::changed);
    EXPECT_EQ(gate.page(), StartupGate::kStartup);  // preflight before the sequence runs

    l.start();
    runTask(l.ports().startup->start());

    EXPECT_EQ(l.ports().startup->stage(), "needsOnboarding");
    EXPECT_EQ(gate.stage(), "needsOnboarding");
    EXPECT_EQ(gate.page(), StartupGate::kOnboarding);
    EXPECT_EQ(gate.placeholderUrl(), QUrl("qrc:/Orvane/Root/SetupPlaceholder.qml"));
    EXPECT_GE(changes.count(), 1);
    // The model is not ready: the knowledge helper stays down.
    pumpEvents(20);
    EXPECT_EQ(l.ports().helper->phase(), "idle");
    EXPECT_FALSE(QFileInfo::exists(socketPath));
    EXPECT_FALSE(QFileInfo::exists(home.path() + "/.config/systemd/user/net.kestrin.orvane.helper.service"));
    EXPECT_FALSE(l.services().get<LlmService>()->host()->isStarted());
}

TEST_F(WiringTest, HousekeepingPurgesTrashAtTheEdgeAndMakesTheDefaultFolder)
{
    // Three meetings in the trash: just past the year, exactly at it, recent.
    QDir().mkpath(supportDir);
    const qint64 now = clock.nowMs();
    QStringList ids;
    {
        auto db = std::make_shared<AppDatabase>(supportDir + "/app.db");
        MeetingRepository repo(*db);
        for (qint64 trashedAt : {now - ServiceLocator::kTrashKeepMs - 1, now - ServiceLocator::kTrashKeepMs, now - 1000}) {
            const QString id = runTask(repo.createMeeting({AudioSource::mic}, 1000, "t"));
            runTask(db->execute("UPDATE meetings SET trashed_at = ? WHERE id = ?", {SqlValue(trashedAt), SqlValue(id)}));
            ids << id;
        }
        db->close();
    }
    ServiceLocator& l = make();
    auto repo = l.services().get<MeetingRepository>();
    auto remaining = [&] { return runTask(repo->trashedIds(std::nullopt)); };
    ASSERT_TRUE(waitUntil([&] { return remaining().size() == 2; })) << remaining().join(",").toStdString();
    EXPECT_FALSE(remaining().contains(ids[0]));
    auto folders = [&] { return runTask(database->query("SELECT id FROM note_folders")).size(); };
    ASSERT_TRUE(waitUntil([&] { return folders() == 1; }));
    EXPECT_FALSE(loggedStart("[ServiceLocator] default folder: "));
    EXPECT_FALSE(loggedStart("[ServiceLocator] purge trash failed: "));
}

TEST_F(WiringTest, DisposeStopsTheSupervisorAndClosesTheDatabaseLast)
{
    ServiceLocator& l = make();
    l.start();
    runTask(l.ports().startup->start());
    runTask(l.disposeOnce());

    const QStringList trace = l.disposeTrace();
    ASSERT_FALSE(trace.isEmpty());
    EXPECT_EQ(trace.last(), "db.close");
    const QStringList ours = {"refiner", "meeting", "notes", "events", "unload", "knowledge", "db.close"};
    QStringList seen;
    for (const QString& step : trace)
        if (ours.contains(step))
            seen << step;
    EXPECT_EQ(seen, ours);
    EXPECT_TRUE(database->isClosed());
    EXPECT_FALSE(loggedStart("[ServiceLocator] dispose step"));

    // A stopped supervisor refuses a later bring-up.
    auto supervisor = l.services().get<HelperSupervisor>();
    runTask(supervisor->start());
    EXPECT_EQ(l.ports().helper->phase(), "idle");
    EXPECT_FALSE(QFileInfo::exists(socketPath));
}

// A start without an installed engine pack: a build that names no model
// server (the default) prepares the catalog's whisper model and records with
// whisper; one that names a server refuses with the message that points to
// the voice-engine settings, and makes no meeting row.
TEST_F(WiringTest, AMeetingStartWithoutAnEnginePackDependsOnTheModelServer)
{
    struct Case {
        const char* name;
        QString modelServer;  // empty: the build names none
        std::optional<QString> refusal;
    };
    const std::vector<Case> cases = {
        {"no model server", QString(), std::nullopt},
        {"model server named", QStringLiteral("http://127.0.0.1:9"),
         QStringLiteral("음성 엔진이 설치되지 않았습니다. 설정 > 음성 엔진에서 음성 엔진을 받으세요")},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        supportDir = home.path() + QStringLiteral("/support-") + QString::number(++n);
        FakeHost host(messenger);
        std::vector<WhisperConfig> loads;
        extraGiven = ServiceRegistry();
        extraGiven.put(std::make_shared<MeetingChannel>(&messenger));
        extraGiven.put(std::make_shared<WhisperBackend>(
            nullptr, [&loads] { return std::make_unique<ScriptedWhisperWorker>(&loads); }));
        if (!c.modelServer.isEmpty())
            extraGiven.put(std::make_shared<ModelServerClient>(QUrl(c.modelServer)));
        ServiceLocator& l = make();
        const auto models = l.services().get<ModelCatalog>();
        const auto files = l.services().get<ModelFiles>();
        placeModel(*files, *models->asrModel());
        placeModel(*files, *models->vadModel());
        l.start();
        l.startAttaches();
        auto controller = l.services().get<MeetingController>();
        ASSERT_TRUE(controller);
        runTask(controller->requestStart(), 20'000);
        auto rows = [&] { return runTask(database->query("SELECT status FROM meetings")); };
        if (c.refusal) {
            EXPECT_EQ(controller->phase(), MeetingPhase::error);
            EXPECT_EQ(controller->errorText().value_or(QString()).toStdString(), c.refusal->toStdString());
            EXPECT_TRUE(loads.empty());
            EXPECT_EQ(host.count("startCapture"), 0);
            EXPECT_TRUE(rows().empty());
        } else {
            ASSERT_EQ(controller->phase(), MeetingPhase::recording)
                << controller->errorText().value_or(QString()).toStdString();
            EXPECT_FALSE(l.services().get<EngineAsr>()->selectedPack());
            // Whisper recognises, with the catalog's model.
            ASSERT_EQ(loads.size(), 1u);
            EXPECT_EQ(loads[0].whisperModelPath, files->pathOf(*models->asrModel()));
            EXPECT_EQ(loads[0].vadModelPath, files->pathOf(*models->vadModel()));
            // Live: threads after this machine's cores, one greedy pass per utterance.
            EXPECT_GE(loads[0].threads, std::min(2, whisperThreadsFor(availableCores())));
            EXPECT_LE(loads[0].threads, whisperThreadsFor(availableCores()));
            EXPECT_FALSE(loads[0].temperatureFallback);
            EXPECT_TRUE(loads[0].fitAudioContext);
            EXPECT_EQ(host.count("startCapture"), 1);
            runTask(controller->stop(), 20'000);
            EXPECT_EQ(controller->phase(), MeetingPhase::idle);
            const auto stored = rows();
            ASSERT_EQ(stored.size(), 1u);
            EXPECT_EQ(stored[0].at(0).toText(), "ended");
        }
        EXPECT_FALSE(l.ports().meetingController->isActive());
        EXPECT_EQ(l.services().get<MeetingChannel>().get(), l.given().find<MeetingChannel>().get());
        // The pack the check looks for is the store's file under the speech models.
        EXPECT_EQ(l.services().get<EnginePackStore>()->packFile(), l.paths().speechModelsDir() + "/engine.tpk");
        // The host goes with this case: shut the controller down while it answers.
        runTask(l.disposeOnce());
        EXPECT_EQ(host.count("registerHotkey"), 1);
        // Also when the shutdown overtook the attach's registration.
        EXPECT_GT(host.calls.lastIndexOf("unregisterHotkey"), host.calls.lastIndexOf("registerHotkey"));
        // The controller goes before the channel and the services it uses.
        controller.reset();
        locator.reset();
        database.reset();
    }
}

// The real refiner without a pack: an ended meeting with a recorded track is
// not refined (no status, no notice) and the chain goes on to the real
// correction and the real wrap-up, which waits for the model.
TEST_F(WiringTest, AnEndedMeetingWithoutAPackSkipsRefinementAndGoesOn)
{
    ServiceLocator& l = make();
    pumpEvents(50);
    auto repo = l.services().get<MeetingRepository>();
    NewMeetingOptions ended;
    ended.status = "ended";
    const QString id = runTask(repo->createMeeting({AudioSource::mic}, 1000, "주간 회의", ended));
    runTask(repo->addSegment(id, AudioSource::mic, 0, 1500, "안녕하세요"));
    // Only the missing pack keeps this meeting from refinement.
    const QString track = l.services().get<MeetingRecorder>()->trackFile(id, AudioSource::mic);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(track).absolutePath()));
    QFile file(track);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    auto refiner = l.ports().refiner;
    ASSERT_TRUE(refiner);
    EXPECT_FALSE(refiner->engineAvailable());
    EXPECT_TRUE(runTask(refiner->hasRecordedTrack(id)));
    EXPECT_FALSE(runTask(refiner->canRefine(id)));
    runTask(l.afterMeetingEnded(id), 20'000);
    // Corrected with the glossary only (no model is loaded), then queued for
    // notes: the wrap-up waits until the model is ready.
    EXPECT_EQ(runTask(repo->getMeeting(id))->correctedLines(), std::optional<qint64>(0));
    auto summary = runTask(l.services().get<SummaryRepository>()->getSummary(id));
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->status(), "queued");
    EXPECT_TRUE(l.ports().wrapUp->hasWork());
    EXPECT_FALSE(runTask(repo->getMeeting(id))->refineStatus());
    EXPECT_TRUE(runTask(database->query("SELECT id FROM app_notifications")).empty());
    EXPECT_FALSE(refiner->hasWork());
    EXPECT_EQ(l.correctionsRunning(), 0);
    EXPECT_FALSE(loggedStart("[ServiceLocator] refine failed: "));
}

// An upload on a fresh install: no pack refines it, so whisper's own worker
// cuts the converted file by voice activity and recognises it; the note ends
// with the transcript, the upload notice, then the correction and the notes.
TEST_F(WiringTest, AnUploadWithoutAPackEndsWithWhispersTranscript)
{
    FakeHost host(messenger);
    host.replies["convertAudio"] = Value(int64_t(11'000));
    const QString spoken = QStringLiteral("그리고 나의 동료 시민 여러분");
    WhisperWorkerRecord fileWorker;
    WhisperWorkerRecord liveWorker;
    extraGiven.put(std::make_shared<MeetingChannel>(&messenger));
    extraGiven.put(std::make_shared<FileWhisperBackend>(
        nullptr, [&fileWorker, spoken] { return std::make_unique<TestModelWhisperWorker>(&fileWorker, spoken); }));
    extraGiven.put(std::make_shared<WhisperBackend>(
        nullptr, [&liveWorker] { return std::make_unique<TestModelWhisperWorker>(&liveWorker, std::nullopt); }));
    ServiceLocator& l = make();
    const auto models = l.services().get<ModelCatalog>();
    const auto files = l.services().get<ModelFiles>();
    placeModel(*files, *models->asrModel());
    placeModel(*files, *models->vadModel());
    pumpEvents(50);

    auto repo = l.services().get<MeetingRepository>();
    NewMeetingOptions planned;
    planned.status = "ended";
    const QString id = runTask(repo->createMeeting({AudioSource::system}, 1000, "업로드", planned));
    // The host's conversion: the speech as the meeting's system track.
    const QString track = l.services().get<MeetingRecorder>()->trackFile(id, AudioSource::system);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(track).absolutePath()));
    ASSERT_TRUE(QFile::copy(speechData("jfk.wav"), track));

    ASSERT_TRUE(l.importTranscribable());
    runTask(l.services().get<AudioImporter>()->importIntoMeeting(id, home.path() + "/회의.m4a"));
    // Then the real correction and the real wrap-up, which waits for the model.
    ASSERT_TRUE(notesQueued(l, id)) << logLines.join('\n').toStdString();
    EXPECT_TRUE(runTask(repo->getMeeting(id))->correctedLines());

    const auto lines = runTask(database->query(
        "SELECT source, content FROM transcript_segments WHERE meeting_id = ? ORDER BY start_ms", {SqlValue(id)}));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(int(lines.size()), fileWorker.utterances);
    for (const auto& line : lines) {
        EXPECT_EQ(line.at(0).toText(), "system");
        EXPECT_EQ(line.at(1).toText(), spoken);
    }
    const auto row = runTask(repo->getMeeting(id));
    EXPECT_EQ(row->refineStatus(), "done");
    EXPECT_FALSE(row->error());
    EXPECT_EQ(row->endedAt(), row->startedAt() + 11'000);
    // The catalog's models on the file worker; the live meeting's worker stays untouched.
    ASSERT_EQ(fileWorker.loads.size(), 1u);
    EXPECT_EQ(fileWorker.loads[0].whisperModelPath, files->pathOf(*models->asrModel()));
    EXPECT_EQ(fileWorker.loads[0].vadModelPath, files->pathOf(*models->vadModel()));
    EXPECT_TRUE(fileWorker.loads[0].temperatureFallback);  // the file pass may decode again
    EXPECT_LE(fileWorker.loads[0].threads, whisperThreadsFor(availableCores()));
    EXPECT_GT(fileWorker.vadCalls, 0);
    EXPECT_TRUE(liveWorker.loads.empty());
    EXPECT_FALSE(l.services().get<FileWhisperBackend>()->isRunning());
    const auto notices = runTask(database->query("SELECT kind, title FROM app_notifications"));
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].at(0).toText(), "upload");
    EXPECT_EQ(notices[0].at(1).toText(), "파일 변환이 끝났습니다");
    EXPECT_EQ(host.count("convertAudio"), 1);
    // The host heard of the background work; it stays on while the notes
    // wait for the model.
    EXPECT_GE(host.count("backgroundWork"), 1);
    EXPECT_TRUE(l.backgroundWorkActive());
}

// An upload with an installed pack that holds the recogniser and the
// diariser: the refiner transcribes it with speakers, whisper stays idle.
TEST_F(WiringTest, AnUploadWithAPackGoesThroughTheRefiner)
{
    FakeHost host(messenger);
    host.replies["convertAudio"] = Value(int64_t(5'000));
    WhisperWorkerRecord fileWorker;
    extraGiven.put(std::make_shared<MeetingChannel>(&messenger));
    extraGiven.put(std::make_shared<FileWhisperBackend>(
        nullptr, [&fileWorker] { return std::make_unique<TestModelWhisperWorker>(&fileWorker, QStringLiteral("x")); }));
    // The synthetic engine's pack in the speech directory, before the services look.
    test::makeVqPack(AppPaths(supportDir).speechModelsDir(), {"--diarizer"});
    ServiceLocator& l = make();
    pumpEvents(50);
    ASSERT_TRUE(l.refineAvailable());

    auto repo = l.services().get<MeetingRepository>();
    NewMeetingOptions ended;
    ended.status = "ended";
    const QString id = runTask(repo->createMeeting({AudioSource::system}, 1000, "업로드", ended));
    // Speaker A says "hello", then speaker B says "wor".
    const QString track = l.services().get<MeetingRecorder>()->trackFile(id, AudioSource::system);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(track).absolutePath()));
    test::writeTrack(track, test::pieces({{1, 0},
                                          {1, float(test::centre(test::kHello))},
                                          {1, 0},
                                          {1, float(test::centre(test::kWor))},
                                          {1, 0}}));
    runTask(l.services().get<AudioImporter>()->importIntoMeeting(id, home.path() + "/회의.m4a"));
    // Then the real correction and the real wrap-up, which waits for the model.
    ASSERT_TRUE(notesQueued(l, id)) << logLines.join('\n').toStdString();
    EXPECT_TRUE(runTask(repo->getMeeting(id))->correctedLines());

    const auto lines = runTask(repo->getSegments(id));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].content(), "hello");
    EXPECT_EQ(lines[0].speaker(), "S1");
    EXPECT_EQ(lines[1].content(), "wor");
    EXPECT_EQ(lines[1].speaker(), "S2");
    EXPECT_EQ(runTask(repo->getMeeting(id))->refineStatus(), "done");
    EXPECT_TRUE(fileWorker.loads.empty());
    const auto notices = runTask(database->query("SELECT kind, title FROM app_notifications"));
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].at(1).toText(), "파일 변환이 끝났습니다");
}

// The first-run setup fetches the pack only where the build names a model
// server; without one whisper recognises, so the setup ends without it.
TEST_F(WiringTest, FirstRunSetupAsksForThePackOnlyWithAModelServer)
{
    struct Case {
        const char* name;
        QString modelServer;
        bool packStep;
    };
    const std::vector<Case> cases = {
        {"no model server", QString(), false},
        {"model server named", QStringLiteral("http://127.0.0.1:9"), true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        supportDir = home.path() + QStringLiteral("/setup-") + QString::number(++n);
        extraGiven = ServiceRegistry();
        if (!c.modelServer.isEmpty())
            extraGiven.put(std::make_shared<ModelServerClient>(QUrl(c.modelServer)));
        ServiceLocator& l = make();
        EXPECT_FALSE(l.services().get<EnginePackDownloader>()->packExists());
        const auto models = l.services().get<ModelCatalog>();
        const CatalogModel llm = models->llmModels().first();
        placeModel(*l.services().get<ModelFiles>(), llm);
        {
            ScreenModels screens(l);
            ModelSetupController* setup = screens.setupModel();
            ASSERT_TRUE(setup);
            bool packShown = false;
            QObject::connect(setup, &ModelSetupController::changed, setup,
                             [&packShown, setup] { packShown = packShown || setup->packDownloading(); });
            setup->select(llm.id);
            runTask(setup->download(), 20'000);
            EXPECT_EQ(packShown, c.packStep);
            // Either way the choice is saved and the setup ends.
            EXPECT_EQ(setup->step(), OnboardingStep::done);
            EXPECT_EQ(runTask(l.settings().load()).modelId(), llm.id);
        }
        runTask(l.disposeOnce());
        locator.reset();
        database.reset();
    }
}

// The main window's models read the real stores: the home list follows the
// notes table, the panel and badge the notification table, and a failed
// start shows in the notices strip.
// A file the host cannot convert, uploaded through the screens' upload flow
// over the real importer: its note stays with the reason and is opened, and
// the message says why and what to do. The meeting store keeps its disk
// reserve beside the database.
TEST_F(WiringTest, AnUploadTheHostCannotConvertKeepsItsNoteWithTheReason)
{
    FakeHost host(messenger);
    host.failures.emplace("convertAudio", PlatformException("convert_failed", "오디오가 없는 파일입니다"));
    extraGiven.put(std::make_shared<MeetingChannel>(&messenger));
    ServiceLocator& l = make();
    l.start();
    l.startAttaches();
    EXPECT_TRUE(l.services().get<RepositoryMeetingStore>()->reserve().held());
    EXPECT_TRUE(QFileInfo(supportDir + "/app.db.reserve").isFile());
    ScreenModels models(l);
    UploadFlow* flow = models.uploadFlow();
    ASSERT_TRUE(flow);
    QObject::connect(flow, &UploadFlow::dialogRequested, flow, [](UploadDialogModel* m) { m->confirm("", "", ""); });
    QSignalSpy snacks(flow, &UploadFlow::snack);
    auto repo = l.services().get<MeetingRepository>();
    const auto before = runTask(repo->getAllMeetings()).size();

    runTask(flow->uploadFiles({home.path() + "/녹음.m4a"}), 20'000);
    ASSERT_EQ(snacks.count(), 1);
    const QString text = snacks[0][0].toString();
    EXPECT_EQ(text.toStdString(),
              "파일을 올리지 못했습니다: 녹음.m4a (오디오가 없는 파일입니다). "
              "소리가 담긴 다른 파일을 고르거나 mp3, m4a, wav로 바꿔 다시 올리세요");
    const auto all = runTask(repo->getAllMeetings());
    ASSERT_EQ(all.size(), before + 1);
    const auto opened = models.mainWindowState()->navigation().selectedNote();
    ASSERT_TRUE(opened);
    const auto row = runTask(repo->getMeeting(*opened));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->title(), "녹음");
    EXPECT_EQ(row->origin(), "upload");
    EXPECT_EQ(row->error(), "파일을 읽지 못했습니다: 오디오가 없는 파일입니다");
    EXPECT_EQ(row->refineStatus(), "failed");
    EXPECT_EQ(host.count("convertAudio"), 1);
}

TEST_F(WiringTest, TheScreensFollowTheRealStoresAndTheController)
{
    FakeHost host(messenger);
    extraGiven.put(std::make_shared<MeetingChannel>(&messenger));
    // A build with a model server refuses a start without its pack.
    extraGiven.put(std::make_shared<ModelServerClient>(QUrl("http://127.0.0.1:9")));
    ServiceLocator& l = make();
    l.start();
    l.startAttaches();
    ScreenModels models(l);
    auto repo = l.services().get<MeetingRepository>();

    // Home: notes newest first, an upload filtered by its origin.
    const QString older = runTask(repo->createMeeting({AudioSource::mic}, 1000, "older"));
    NewMeetingOptions upload;
    upload.origin = "upload";
    upload.status = "ended";
    const QString newer = runTask(repo->createMeeting({AudioSource::mic}, 2000, "newer", upload));
    HomeViewModel* home = models.homeModel();
    ASSERT_TRUE(waitUntil([&] { return home->rowCount() == 2; }));
    EXPECT_EQ(home->data(home->index(0), HomeViewModel::KeyRole).toString(), newer);
    EXPECT_EQ(home->data(home->index(1), HomeViewModel::KeyRole).toString(), older);
    home->setFilter("upload");
    EXPECT_EQ(home->rowCount(), 1);
    runTask(repo->trash(newer));
    ASSERT_TRUE(waitUntil([&] { return home->rowCount() == 0; }));

    // Notifications: a posted notice reaches the panel and the badge; opening
    // it marks it read and opens its note.
    auto notices = l.services().get<NotificationStoreAdapter>();
    runTask(notices->add(AppNotice{"refine", older, "정밀 회의록", "화자별 정밀 회의록을 만들었습니다", false}));
    NotificationsViewModel* panel = models.notificationsModel();
    ASSERT_TRUE(waitUntil([&] { return panel->rowCount() == 1 && models.badgeModel()->text() == "1"; }));
    panel->activate(0);
    ASSERT_TRUE(waitUntil([&] { return !models.badgeModel()->visible(); }));
    EXPECT_EQ(models.mainWindowState()->navigation().selectedNote().value_or(QString()), older);
    EXPECT_EQ(panel->rowCount(), 1);

    // A refused start: the start action ends, the phase reads
    // the error and the strip shows its text.
    models.startAction()->startNew();
    ASSERT_TRUE(waitUntil([&] { return !models.startAction()->busy() && models.meetingModel()->phaseName() == "error"; },
                          20'000));
    ASSERT_TRUE(models.noticesModel());
    const auto rows = models.noticesModel()->rowList();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].tone, "error");
    EXPECT_EQ(rows[0].text.toStdString(), "음성 엔진이 설치되지 않았습니다. 설정 > 음성 엔진에서 음성 엔진을 받으세요");
    EXPECT_FALSE(rows[0].retry);

    // The live note shows a meeting's stored lines and its title as they are written.
    EXPECT_TRUE(models.uploadFlow());
    LiveNote* live = models.liveNote();
    ASSERT_TRUE(live);
    live->follow(older);
    runTask(repo->addSegment(older, AudioSource::system, 0, 900, "첫 줄"));
    runTask(repo->addSegment(older, AudioSource::mic, 1000, 1900, "둘째 줄"));
    ASSERT_TRUE(waitUntil([&] { return live->transcript()->count() == 2 && live->title() == "older"; }));
    auto* lines = live->transcript();
    EXPECT_EQ(lines->data(lines->index(0), LiveTranscriptModel::TextRole).toString(), "둘째 줄");

    // Cancelling the recording from the dock deletes the note for good and
    // leaves it.
    models.mainWindowState()->navigation().openNote(older);
    models.meetingModel()->cancelRecording(older);
    ASSERT_TRUE(waitUntil([&] { return !runTask(repo->getMeeting(older)); }));
    EXPECT_TRUE(runTask(repo->getMeeting(newer)));  // the other note stays
    ASSERT_TRUE(waitUntil([&] { return !models.mainWindowState()->navigation().selectedNote(); }));
    runTask(l.disposeOnce());
}

}  // namespace
}  // namespace orv::test
