/*
 * Checks the order in which a ServiceLocator builds its services and runs its hooks, when a cloud
 * configuration counts as usable, and the housekeeping that construction sets going. The order
 * tests fill a catalog with steps that write down their own names, then compare what ran with the
 * trace the locator reports. The housekeeping tests prepare the fakes and the catalog first,
 * because make() builds the locator from them. They then wait on the journal or the log, since
 * that work finishes only after make() has returned.
 */
#include "tests/app/startup/locator_fixture.h"

namespace orv::test {
namespace {

// The services in the order they must be made, the hooks where they are wired.
const QStringList kOrder = {
    "SettingsStore", "ModelCatalog", "ModelFiles", "FileDownloader", "LlmService", "ChatStore", "DocumentStore",
    "MeetingRepository", "SummaryRepository", "GlossaryStore", "KnowledgeStore", "TranscriptionGate", "ContextMemo",
    "StartupController", "HelperLaunchAgent", "EmbeddingModelProvisioner", "HelperInstaller", "HelperSupervisor",
    "DocumentManager", "MeetingMemory", "GraphRAG", "RagOrchestrator", "KnowledgeSearchService", "ChatController",
    "hook:helperReady", "EnginePackStore", "EnginePackDownloader", "MeetingRecorder", "EngineAsr", "TranscriptRefiner",
    "SpeechModelProvisioner", "MeetingController", "NotesLlm", "MapReduce", "BriefWriter", "TranscriptCorrector",
    "MaterialTermExtractor", "ActionItems", "KeywordExtractor", "WrapUp", "TemplateSummary", "LiveBrief", "Notes",
    "AudioImporter", "hook:meetingEvents", "hook:backgroundWork", "hook:housekeeping", "GraphJson", "GraphLayout",
    "ClusterNamer", "EntityExtractor", "GraphService", "LabelWikiService", "hook:graphRebuild", "hook:memoryAttach"};
// These rows appear only when a cloud configuration is given; they sit together, in this order,
// right after TranscriptionGate.
const QStringList kBackend = {"BackendSession", "AccountService", "WebLoginService", "CurrentWorkspaceId",
                              "SyncRpcClient", "SyncService"};

class ConstructionOrderTest : public ::testing::Test {
protected:
    // A step for every entry, added last to first, each writing its name.
    void fillCatalog()
    {
        // Walked backwards, so a trace that matches kOrder cannot simply be echoing the order in
        // which the steps were added.
        const auto& order = constructionOrder();
        for (auto it = order.rbegin(); it != order.rend(); ++it) {
            // The locator traces SettingsStore even with an empty catalog, so it gets no step here
            // and never shows up in built.
            if (it->name == QLatin1String("SettingsStore"))
                continue;
            const QString name = it->name;
            // The name is captured by value because the step runs long after this loop turn. The
            // captured fixture outlives the locator, which is a local of the test body.
            catalog.add(name, [this, name](ServiceLocator&) { built << name; });
        }
    }
    // The steps run inside the constructor, so the catalog must be filled before this call. The
    // locator also gets plain pointers to clock and catalog and must be gone before the fixture
    // is.
    std::unique_ptr<ServiceLocator> make(std::optional<CloudConfig> cloud)
    {
        database = std::make_shared<AppDatabase>(dir.path() + QStringLiteral("/app.db"));
        return std::make_unique<ServiceLocator>(ServiceLocator::Deps{
            AppPaths(dir.path()), database, cloud, {}, &clock, [](const QString&) {}, &catalog});
    }
    // Declared first and so destroyed last: the database file's owner is released before its
    // folder is removed.
    QTemporaryDir dir;
    ManualClock clock;
    ServiceCatalog catalog;
    QStringList built;
    std::shared_ptr<AppDatabase> database;
};

TEST_F(ConstructionOrderTest, TraceFollowsTheFixedOrderWhateverOrderStepsWereAdded)
{
    fillCatalog();
    auto locator = make(std::nullopt);
    EXPECT_EQ(locator->constructionTrace(), kOrder);
    // The same list without building anything; false leaves out the backend rows.
    EXPECT_EQ(constructionOrderNames(false), kOrder);
    QStringList withoutSettings = kOrder;
    withoutSettings.removeFirst();
    // The trace is the locator's own account; built shows that the steps really ran, in that same
    // order.
    EXPECT_EQ(built, withoutSettings);
}

TEST_F(ConstructionOrderTest, BackendServicesComeAtRowThirteenOnlyWithAConfiguration)
{
    fillCatalog();
    auto locator = make(CloudConfig{"https://b", "key", "https://api", "https://web"});
    QStringList expected = kOrder;
    // TranscriptionGate has index 11, so at is 12: BackendSession becomes the thirteenth row, the
    // six backend entries take 12 to 17, and ContextMemo moves from 12 to 18.
    const int at = int(expected.indexOf(QStringLiteral("TranscriptionGate"))) + 1;
    // The position grows with i; inserting each one at the same index would reverse them.
    for (int i = 0; i < kBackend.size(); ++i)
        expected.insert(at + i, kBackend[i]);
    EXPECT_EQ(locator->constructionTrace(), expected);
    EXPECT_TRUE(locator->hasBackend());
}

TEST_F(ConstructionOrderTest, MissingServicesAreLeftOutAndHooksStillRun)
{
    // The catalog is left empty on purpose. Of the whole order only SettingsStore and the six
    // hooks remain, in their usual sequence.
    auto locator = make(std::nullopt);
    QStringList expected;
    for (const auto& n : kOrder)
        if (n == QLatin1String("SettingsStore") || n.startsWith(QLatin1String("hook:")))
            expected << n;
    EXPECT_EQ(locator->constructionTrace(), expected);
    EXPECT_FALSE(locator->hasBackend());
}

TEST_F(ConstructionOrderTest, CatalogRefusesUnknownAndRepeatedEntries)
{
    EXPECT_THROW(catalog.add(QStringLiteral("NoSuchService"), [](ServiceLocator&) {}), std::invalid_argument);
    catalog.add(QStringLiteral("WrapUp"), [](ServiceLocator&) {});
    // A second step under a taken name is refused rather than replacing the first.
    EXPECT_THROW(catalog.add(QStringLiteral("WrapUp"), [](ServiceLocator&) {}), std::invalid_argument);
}

TEST(CloudConfigTest, AnyEmptyTextMeansNoBackend)
{
    EXPECT_TRUE(CloudConfig::fromTexts("a", "b", "c", "d").has_value());
    // One empty text among the four is enough to lose the whole configuration.
    EXPECT_FALSE(CloudConfig::fromTexts("a", "", "c", "d").has_value());
    EXPECT_FALSE(CloudConfig::fromTexts("", "", "", "").has_value());
}

// Housekeeping is started by construction and makes progress only afterwards.
using HousekeepingTest = LocatorFixture;

TEST_F(HousekeepingTest, RunsUnawaitedPurgesOnlyPastTheYearAndMakesTheFolderOnce)
{
    const qint64 now = clock.nowMs();
    // One millisecond past the limit is purged, while exactly on the limit is kept, so the
    // comparison with the cutoff is strict.
    store->trashedAt[QStringLiteral("old")] = now - ServiceLocator::kTrashKeepMs - 1;
    store->trashedAt[QStringLiteral("edge")] = now - ServiceLocator::kTrashKeepMs;
    store->trashedAt[QStringLiteral("recent")] = now - 1000;
    make();
    // Construction has returned; nothing was deleted or made yet.
    EXPECT_TRUE(journal->isEmpty());
    EXPECT_TRUE(store->folders.isEmpty());
    ASSERT_TRUE(store->lastCutoff.has_value());
    // 365 days are 31,536,000,000 ms, more than 32 bits hold, hence the LL on the first factor.
    EXPECT_EQ(*store->lastCutoff, now - 365LL * 24 * 3600 * 1000);
    // The purge and the folder are separate pieces of work, so the wait covers both before either
    // is judged.
    ASSERT_TRUE(waitUntil([&] { return !journal->isEmpty() && !store->folders.isEmpty(); }));
    EXPECT_EQ(*journal, QStringList{QStringLiteral("delete:old")});
    EXPECT_EQ(store->trashedAt.count(QStringLiteral("edge")), 1u);
    EXPECT_EQ(store->ensureCalls, 1);
    EXPECT_EQ(store->folders, QStringList{QStringLiteral("기본폴더")});
}

TEST_F(HousekeepingTest, FailuresAreLoggedNotThrown)
{
    struct Failing : FakeMeetingStore {
        using FakeMeetingStore::FakeMeetingStore;
        // An exception in a coroutine is kept in its task and surfaces where the task is awaited.
        // No test code awaits this one, so the log is the only place to see that the failure was
        // handled.
        QCoro::Task<QStringList> trashedIds(qint64) override
        {
            co_await later();
            throw std::runtime_error("disk gone");
        }
        QCoro::Task<void> ensureDefaultFolder() override
        {
            co_await later();
            throw std::runtime_error("locked");
        }
    };
    // Swapped in before make(), so that construction already meets the failing store.
    store = std::make_shared<Failing>(journal);
    make();
    ASSERT_TRUE(waitUntil([&] { return logged(QStringLiteral("[ServiceLocator] default folder: ")); }));
    // Both lines must arrive: one failed job does not keep the other from running or from being
    // reported.
    ASSERT_TRUE(waitUntil([&] { return logged(QStringLiteral("[ServiceLocator] purge trash failed: disk gone")); }));
}

TEST_F(HousekeepingTest, ThemeModeComesFromTheAppearanceSetting)
{
    make();
    saveSettings({.appearance = QStringLiteral("dark")});
    runTask(locator->applyThemeMode());
    EXPECT_EQ(locator->themeMode(), QStringLiteral("dark"));
    // An unknown value gives light. Coming from dark, this shows that the old mode is replaced and
    // not merely kept.
    saveSettings({.appearance = QStringLiteral("sepia")});
    runTask(locator->applyThemeMode());
    EXPECT_EQ(locator->themeMode(), QStringLiteral("light"));
}

TEST_F(HousekeepingTest, ResumedRefinesSkipMeetingsWithoutTracks)
{
    store->pending = {QStringLiteral("a")};
    refiner->track = false;
    make();
    // Waiting for the skipped status first gives the absence check below its meaning; before that
    // point the refine might just not have started.
    ASSERT_TRUE(waitUntil([&] { return journal->contains(QStringLiteral("refineStatus:a=skipped")); }));
    EXPECT_FALSE(journal->contains(QStringLiteral("refine:a")));
}

// Without a pack that refines, an imported file whose transcription the last
// quit cut short goes back to whisper; a recorded meeting keeps waiting.
TEST_F(HousekeepingTest, WithoutAPackInterruptedUploadsGoBackToWhisper)
{
    auto whisper = std::make_shared<FakeFileTranscriber>(journal);
    whisper->resumable = {QStringLiteral("upload")};
    // The transcriber is put into the ports by a construction step, so it takes its place at the
    // AudioImporter row of the order.
    catalog.add(QStringLiteral("AudioImporter"), [whisper](ServiceLocator& l) { l.ports().fileTranscriber = whisper; });
    store->meetings[QStringLiteral("upload")] = MeetingHeadline{QStringLiteral("업로드"), 1'000};
    // Both meetings are pending, but only upload is listed as resumable by the transcriber, and
    // that is what separates them.
    store->pending = {QStringLiteral("recorded"), QStringLiteral("upload")};
    refiner->available = false;
    make();
    ASSERT_TRUE(waitUntil([&] { return journal->contains(QStringLiteral("wrapUp:upload")); }));
    // The whole journal is compared, so this also proves that the recorded meeting left no entry
    // at all.
    EXPECT_EQ(*journal, (QStringList{"whisper:upload", "notice:upload", "correct:upload:ai", "wrapUp:upload"}));
}

// A precise pass the last quit cut short: the live transcript stands and the
// note offers the pass again.
TEST_F(HousekeepingTest, WithoutAPackAnInterruptedPrecisePassLeavesTheLiveTranscript)
{
    auto whisper = std::make_shared<FakeFileTranscriber>(journal);
    // The recording has its tracks here, so the skip comes from the unavailable refiner and not
    // from missing audio as in the test above.
    whisper->tracks = true;
    catalog.add(QStringLiteral("AudioImporter"), [whisper](ServiceLocator& l) { l.ports().fileTranscriber = whisper; });
    store->pending = {QStringLiteral("recorded")};
    refiner->available = false;
    make();
    ASSERT_TRUE(waitUntil([&] { return journal->contains(QStringLiteral("refineStatus:recorded=skipped")); }));
    EXPECT_FALSE(journal->contains(QStringLiteral("pass:recorded")));
    EXPECT_FALSE(journal->contains(QStringLiteral("whisper:recorded")));
}

}  // namespace
}  // namespace orv::test
