// The locator exactly as the app builds it: the app library's own catalog,
// a real database on a temporary HOME, nothing given and nothing faked.

#include "app/core/error_text.h"
#include "app/core/service_registry.h"
#include "app/database/app_database.h"
#include "app/database/meeting_repository.h"
#include "app/knowledge/graph/graph_rag.h"
#include "app/knowledge/graph/graph_service.h"
#include "app/knowledge/graph/label_wiki_service.h"
#include "app/knowledge/helper/helper_client.h"
#include "app/llm/provisioning/engine_pack_downloader.h"
#include "app/llm/provisioning/engine_pack_installer.h"
#include "app/llm/provisioning/engine_pack_verifier.h"
#include "app/llm/provisioning/live_speed.h"
#include "app/llm/provisioning/model_catalog.h"
#include "app/llm/provisioning/model_files.h"
#include "app/llm/provisioning/speech_model_provisioner.h"
#include "app/meeting/audio_importer.h"
#include "app/meeting/meeting_channel.h"
#include "app/meeting/meeting_collaborators.h"
#include "app/meeting/meeting_controller.h"
#include "app/speech/engine/transcript_refiner.h"
#include "app/speech/engine_asr.h"
#include "app/speech/whisper_backend.h"
#include "app/speech/whisper_file_transcriber.h"
#include "app/export/note_export_services.h"
#include "app/export/note_import.h"
#include "app/export/share_actions.h"
#include "app/meeting/meeting_recorder.h"
#include "app/chat/answer_knowledge.h"
#include "app/startup/service_locator.h"
#include "tests/app/export/export_test_support.h"
#include "tests/support/test_env.h"
#include "tests/support/run_task.h"

#include <functional>
#include <typeinfo>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace orv::test {
namespace {

class RealLocatorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        // Each case runs in its own process (ctest), so the environment is ours.
        useHome(home.path());
        paths = AppPaths(home.path() + QStringLiteral("/support"));
        runTask(paths.ensureDirectories({}));
    }

    std::unique_ptr<ServiceLocator> make(const ServiceCatalog* catalog)
    {
        auto db = std::make_shared<AppDatabase>(paths.databaseFile());
        return std::make_unique<ServiceLocator>(
            ServiceLocator::Deps{paths, db, std::nullopt, {}, nullptr, [this](const QString& l) { log << l; }, catalog});
    }

    QTemporaryDir home;
    AppPaths paths{QString()};
    QStringList log;
};

TEST_F(RealLocatorTest, EveryStepOfTheAppBuildsItsService)
{
    auto locator = make(nullptr);
    const ServiceCatalog& catalog = ServiceCatalog::global();
    const QStringList built = locator->services().names();

    QStringList stepped;
    for (const auto& entry : constructionOrder()) {
        if (entry.kind != ConstructionEntry::Kind::Service || !catalog.find(entry.name))
            continue;
        stepped << entry.name;
        EXPECT_TRUE(built.contains(entry.name)) << entry.name.toStdString() << " has a step but no service";
        EXPECT_TRUE(locator->constructionTrace().contains(entry.name)) << entry.name.toStdString();
    }
    // The app's own catalog, not an empty one: the meeting, language-model
    // and knowledge subsystems are all in it.
    for (const char* name : {"MeetingRepository", "LlmService", "StartupController", "HelperSupervisor",
                             "EngineAsr", "MeetingController", "AudioImporter", "Notes"})
        EXPECT_TRUE(stepped.contains(QLatin1String(name))) << name;
    EXPECT_TRUE(locator->ports().meetingController);
    EXPECT_TRUE(locator->ports().startup);
    EXPECT_TRUE(locator->ports().helper);
    EXPECT_TRUE(locator->ports().refiner);
    EXPECT_TRUE(log.filter(QStringLiteral("never built")).isEmpty()) << log.join('\n').toStdString();
    runTask(locator->disposeOnce());
}

// Services of the construction order that no step of the app builds yet.
// Each is a row that the app's later work adds; a step that vanishes from the
// build fails the test below instead of reaching a user.
const QStringList kNotYetBuilt = {};

// The class a port holds, without namespaces.
template <typename T> QString classOf(const std::shared_ptr<T>& port)
{
    if (!port)
        return QStringLiteral("(empty)");
    const QString name = demangledTypeName(typeid(*port));
    return name.mid(name.lastIndexOf(QLatin1String("::")) + 2);
}

// Every port is listed below: a new one has to be added there.
static_assert(sizeof(ServicePorts) == 16 * sizeof(std::shared_ptr<int>));

TEST_F(RealLocatorTest, EveryServiceAndPortOfTheOrderIsFilledByItsRealClass)
{
    auto locator = make(nullptr);
    const ServiceCatalog& catalog = ServiceCatalog::global();
    auto& s = locator->services();
    const QStringList built = s.names();
    for (const auto& entry : constructionOrder()) {
        SCOPED_TRACE(entry.name.toStdString());
        if (entry.kind == ConstructionEntry::Kind::Hook) {
            EXPECT_TRUE(locator->constructionTrace().contains(entry.name));
        } else if (entry.kind == ConstructionEntry::Kind::Service) {
            // Either the app builds it, or it is knowingly not part of the build
            // yet; the settings are the locator's own.
            const bool own = entry.name == QLatin1String("SettingsStore");
            EXPECT_NE(kNotYetBuilt.contains(entry.name), own || built.contains(entry.name));
            EXPECT_EQ(kNotYetBuilt.contains(entry.name), !own && !catalog.find(entry.name));
        } else {
            // No backend in this build: none of its services exists.
            EXPECT_FALSE(built.contains(entry.name));
        }
    }

    // What the services were handed is the real thing, not a stand-in.
    struct Held {
        const char* name;
        std::function<const std::type_info&()> type;
        const std::type_info& real;
    };
    const std::vector<Held> held = {
        {"live whisper", [&]() -> const std::type_info& { return typeid(s.get<EngineAsr>()->backend()); },
         typeid(WhisperBackend)},
        {"file whisper", [&]() -> const std::type_info& { return typeid(*s.get<FileWhisperBackend>()); },
         typeid(FileWhisperBackend)},
        {"meeting channel", [&]() -> const std::type_info& { return typeid(*s.get<MeetingChannel>()); },
         typeid(MeetingChannel)},
        {"helper client", [&]() -> const std::type_info& { return typeid(*s.get<HelperClient>()); },
         typeid(HelperClient)},
        {"pack verifier", [&]() -> const std::type_info& { return typeid(*s.get<EnginePackVerifier>()); },
         typeid(EnginePackVerifier)},
    };
    for (const Held& h : held)
        EXPECT_EQ(h.type(), h.real) << h.name;
    for (const char* name : {"EnginePackDownloader", "EnginePackInstaller", "WhisperFileTranscriber",
                                "TranscriptRefiner", "SpeechModelProvisioner", "AudioImporter"})
        EXPECT_TRUE(built.contains(QLatin1String(name))) << name;

    // The chat's answers follow the knowledge graph's retrieval.
    EXPECT_EQ(classOf(s.get<GraphExpansion>()), QStringLiteral("GraphRagExpansion"));

    // A picked pack is started in its recogniser before it replaces the installed one.
    EXPECT_TRUE(s.get<EnginePackVerifier>()->warmsUp());

    // Each port by the entry that fills it and the adapter over the real service.
    struct PortCase {
        const char* port;
        QString held;
        const char* entry;
        const char* adapter;
    };
    const ServicePorts& p = locator->ports();
    const std::vector<PortCase> ports = {
        {"meetings", classOf(p.meetings), "MeetingRepository", "MeetingStoreAdapter"},
        {"templates", classOf(p.templates), "SummaryRepository", "RepositoryTemplates"},
        {"notifications", classOf(p.notifications), "MeetingRepository", "NotificationStoreAdapter"},
        {"refiner", classOf(p.refiner), "TranscriptRefiner", "RefinerPortAdapter"},
        {"fileTranscriber", classOf(p.fileTranscriber), "AudioImporter", "FileTranscriberAdapter"},
        {"corrector", classOf(p.corrector), "TranscriptCorrector", "CorrectorAdapter"},
        {"wrapUp", classOf(p.wrapUp), "WrapUp", "WrapUpAdapter"},
        {"templateSummary", classOf(p.templateSummary), "TemplateSummary", "TemplateSummaryAdapter"},
        {"meetingController", classOf(p.meetingController), "MeetingController", "ControllerPort"},
        {"liveBrief", classOf(p.liveBrief), "LiveBrief", "LiveBriefAdapter"},
        {"backgroundWork", classOf(p.backgroundWork), "MeetingController", "ChannelBackgroundWork"},
        {"startup", classOf(p.startup), "StartupController", "StartupStageAdapter"},
        {"helper", classOf(p.helper), "HelperSupervisor", "HelperPortAdapter"},
        {"documents", classOf(p.documents), "DocumentManager", "DocumentsPortAdapter"},
        {"glossary", classOf(p.glossary), "GlossaryStore", "GlossaryImportAdapter"},
        {"graph", classOf(p.graph), "GraphService", "GraphRebuildAdapter"},
    };
    for (const PortCase& c : ports) {
        SCOPED_TRACE(c.port);
        // A port waits for its service's step, and only for that.
        EXPECT_EQ(c.adapter == nullptr, kNotYetBuilt.contains(QLatin1String(c.entry)));
        EXPECT_EQ(c.held, c.adapter ? QString::fromLatin1(c.adapter) : QStringLiteral("(empty)"));
    }
    runTask(locator->disposeOnce());
}

// Note files are written and read over the locator's own repositories,
// recorder and folders.
TEST_F(RealLocatorTest, NoteExportIsBuiltOverTheLocatorsOwnServices)
{
    auto locator = make(nullptr);
    NoteExportServices& exported = locator->noteExport();
    EXPECT_EQ(&exported, &locator->noteExport());
    ASSERT_TRUE(exported.writer && exported.importer && exported.share && exported.downloads);
    EXPECT_EQ(exported.share->shareDir(), paths.supportDir() + QStringLiteral("/share"));
    auto meetings = locator->services().get<MeetingRepository>();
    auto recorder = locator->services().get<MeetingRecorder>();
    const QString id = runTask(meetings->createMeeting({AudioSource::mic}, 1000, QStringLiteral("보낸 회의")));
    writeFile(recorder->trackFile(id, AudioSource::mic), wavBytes(1600));
    const MeetingRow sent = *runTask(meetings->getMeeting(id));
    const QString path = home.filePath(QStringLiteral("n.sknote"));
    writeFile(path, runTask(exported.writer->encodeNoteFile(sent, true, QStringLiteral("pw2345ab"), std::nullopt)));
    const NoteImportResult result = runTask(exported.importer->importNoteFile(path, QStringLiteral("pw2345ab")));
    EXPECT_TRUE(recorder->trackFile(result.meetingId, AudioSource::mic).startsWith(paths.recordingsDir()));
    EXPECT_EQ(readFile(recorder->trackFile(result.meetingId, AudioSource::mic)), wavBytes(1600));
    EXPECT_EQ(runTask(meetings->getMeeting(result.meetingId))->origin(), QStringLiteral("received"));

    // Leftovers of an interrupted import go with the start-up housekeeping.
    QDir().mkpath(paths.recordingsDir() + QStringLiteral("/.import-left"));
    locator->removeExportLeftovers();
    EXPECT_FALSE(QFile::exists(paths.recordingsDir() + QStringLiteral("/.import-left")));
    runTask(locator->disposeOnce());
}

// A fresh install has no engine pack: the refiner is there but refines nothing.
TEST_F(RealLocatorTest, TheRefinerPortIsFilledAndWithoutAPackRefinesNothing)
{
    auto locator = make(nullptr);
    auto refiner = locator->ports().refiner;
    ASSERT_TRUE(refiner);
    EXPECT_FALSE(refiner->engineAvailable());
    EXPECT_FALSE(runTask(refiner->canRefine(QStringLiteral("any-meeting"))));
    EXPECT_FALSE(refiner->progressOf(QStringLiteral("any-meeting")));
    EXPECT_FALSE(refiner->hasWork());
    EXPECT_FALSE(locator->refineAvailable());
    runTask(locator->disposeOnce());
    EXPECT_TRUE(locator->disposeTrace().contains(QStringLiteral("refiner")));
}

// The graph starts with the app's attaches, answers from the real store and
// stops in the shutdown's graph steps.
// The meeting's model preparation over the locator's own provisioner and
// files: the faster live model only after measurements found the catalog
// model too slow on this machine, and back when later ones found it fast.
TEST_F(RealLocatorTest, TheLiveModelIsPreparedOnlyAfterTheCatalogModelMeasuredTooSlowHere)
{
    auto locator = make(nullptr);
    auto catalog = locator->services().get<ModelCatalog>();
    auto files = locator->services().get<ModelFiles>();
    // Every speech file "installed": grown sparsely to the catalog's size.
    for (const auto& model : {catalog->asrModel(), catalog->vadModel(), catalog->liveAsrModel()}) {
        ASSERT_TRUE(model);
        const QString path = files->pathOf(*model);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(model->sizeBytes));
    }
    auto preparer = locator->services().get<SpeechModelPreparer>();
    auto prepare = [&](bool whisper) {
        Promise<void> cancel;
        return runTask(preparer->prepare(cancel, {}, whisper));
    };
    const QString live = files->pathOf(*catalog->liveAsrModel());
    const PreparedSpeechModels fresh = prepare(true);
    EXPECT_EQ(fresh.whisperModelPath, files->pathOf(*catalog->asrModel()));
    EXPECT_TRUE(fresh.liveWhisperModelPath.isEmpty());  // nothing measured yet

    const QString catalogPath = files->pathOf(*catalog->asrModel());
    preparer->recordLiveSpeed(catalogPath, 0.93);
    EXPECT_TRUE(QFileInfo::exists(paths.speechModelsDir() + QLatin1Char('/') + kLiveSpeedFile));
    EXPECT_EQ(prepare(true).liveWhisperModelPath, live);
    EXPECT_EQ(preparer->chosenLiveModel(), live);
    EXPECT_TRUE(prepare(false).liveWhisperModelPath.isEmpty());  // the engine pack recognises
    // The live model's own figure is kept beside and does not decide.
    preparer->recordLiveSpeed(live, 0.2);
    EXPECT_EQ(prepare(true).liveWhisperModelPath, live);

    // One fast measurement does not undo the figure at once; the next does.
    preparer->recordLiveSpeed(catalogPath, 0.31);
    EXPECT_EQ(prepare(true).liveWhisperModelPath, live);
    preparer->recordLiveSpeed(catalogPath, 0.31);
    EXPECT_TRUE(prepare(true).liveWhisperModelPath.isEmpty());
    EXPECT_TRUE(preparer->chosenLiveModel().isEmpty());
    runTask(locator->disposeOnce());
}

TEST_F(RealLocatorTest, TheGraphAttachesAnswersAndStopsWithTheApp)
{
    auto locator = make(nullptr);
    auto& s = locator->services();
    locator->startAttaches();
    EXPECT_TRUE(locator->attachTrace().contains(QStringLiteral("GraphService")));
    EXPECT_TRUE(locator->attachTrace().contains(QStringLiteral("LabelWikiService")));
    EXPECT_TRUE(runTask(s.get<GraphRAG>()->expand(QStringLiteral("예산 회의"))).isEmpty());
    EXPECT_TRUE(s.get<GraphService>()->snapshot().points.empty());
    runTask(locator->disposeOnce());
    EXPECT_TRUE(locator->disposeTrace().contains(QStringLiteral("graph")));
    EXPECT_TRUE(locator->disposeTrace().contains(QStringLiteral("graphDispose")));
    EXPECT_FALSE(s.get<LabelWikiService>()->isRunning());
}

TEST_F(RealLocatorTest, AStepNeedingAServiceNeverBuiltStopsStartUpNamingBoth)
{
    ServiceCatalog catalog;
    catalog.add(QStringLiteral("MeetingController"), [](ServiceLocator& l) { l.services().get<MeetingRepository>(); });
    try {
        make(&catalog);
        FAIL() << "the locator started without the service";
    } catch (const MissingServiceError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("MeetingController: MeetingRepository was never built"));
    }
}

}  // namespace
}  // namespace orv::test
