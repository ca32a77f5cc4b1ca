/*
 * Fakes for the start-up stage, the helper and the documents are put into the locator's service
 * catalog, and each test moves their status by hand and counts the calls that follow. A stage that
 * turns ready starts an idle helper, and a helper that turns ready resumes the pending documents.
 * Two tests begin a disposal and check that later events or a running after-meeting chain add
 * nothing. The last test runs startApp as a whole and checks the order of its steps.
 */
#include "app/startup/startup_sequence.h"
#include "tests/app/startup/locator_fixture.h"

namespace orv::test {
namespace {

// The flag is set after the awaited chain returns normally, so a true value means that the chain
// came to its end. Both pointers must outlive the coroutine.
QCoro::Task<void> chain(ServiceLocator* locator, bool* done)
{
    auto task = locator->afterMeetingEnded(QStringLiteral("m1"));
    co_await task;
    *done = true;
}

class StartTest : public LocatorFixture {
protected:
    // The lambdas read the fakes when the locator runs them, so the fakes have to exist before a
    // test calls make().
    void SetUp() override
    {
        LocatorFixture::SetUp();
        startup = std::make_shared<FakeStartupStage>();
        helper = std::make_shared<FakeHelper>();
        documents = std::make_shared<FakeDocuments>();
        catalog.add(QStringLiteral("StartupController"), [this](ServiceLocator& l) { l.ports().startup = startup; });
        catalog.add(QStringLiteral("HelperSupervisor"), [this](ServiceLocator& l) { l.ports().helper = helper; });
        catalog.add(QStringLiteral("DocumentManager"), [this](ServiceLocator& l) { l.ports().documents = documents; });
    }
    std::shared_ptr<FakeStartupStage> startup;
    std::shared_ptr<FakeHelper> helper;
    std::shared_ptr<FakeDocuments> documents;
};

TEST_F(StartTest, HelperStartsOnlyOnceTheModelIsReadyAndOnlyFromIdle)
{
    make();
    settle();
    locator->start();
    // A second start() adds nothing: the documents have been resumed once after both calls.
    locator->start();
    EXPECT_EQ(documents->resumes, 1);
    EXPECT_EQ(helper->starts, 0);
    startup->set(QStringLiteral("warmup"));
    EXPECT_EQ(helper->starts, 0);
    startup->set(QStringLiteral("ready"));
    EXPECT_EQ(helper->starts, 1);
    // Ready again after a recovery: a helper that is not idle is left alone.
    startup->set(QStringLiteral("engineLoad"));
    // This is a real second move into ready, by way of engineLoad, yet the count of starts stays
    // at 1.
    startup->set(QStringLiteral("ready"));
    EXPECT_EQ(helper->starts, 1);
}

TEST_F(StartTest, EveryTransitionOfTheHelperIntoReadyResumesPendingDocuments)
{
    make();
    settle();
    helper->set(QStringLiteral("ready"));
    helper->set(QStringLiteral("ready"));
    // Ready set twice in a row is one transition and gives one resume; going through failed and
    // back gives the second.
    EXPECT_EQ(documents->resumes, 1);
    helper->set(QStringLiteral("failed"));
    helper->set(QStringLiteral("ready"));
    EXPECT_EQ(documents->resumes, 2);
    // A resume that throws must end as a log line. The line can come after set() has returned,
    // hence the wait.
    documents->fail = true;
    helper->set(QStringLiteral("failed"));
    helper->set(QStringLiteral("ready"));
    ASSERT_TRUE(waitUntil([&] { return logged(QStringLiteral("[ServiceLocator] resumePending failed: helper down")); }));
}

TEST_F(StartTest, DisposingLocatorIgnoresStartAndTheModelReadyListener)
{
    make();
    settle();
    locator->start();
    // Disposal is begun and its task kept, so ready arrives while the locator is already shutting
    // down; the task is awaited at the end.
    auto dispose = locator->disposeOnce();
    startup->set(QStringLiteral("ready"));
    EXPECT_EQ(helper->starts, 0);
    runTask(std::move(dispose));
}

TEST_F(StartTest, ChainThatResumesDuringShutdownStops)
{
    make();
    settle();
    store->meetings[QStringLiteral("m1")] = MeetingHeadline{QStringLiteral("t"), 0};
    bool done = false;
    auto running = chain(locator.get(), &done);
    auto dispose = locator->disposeOnce();
    // Waiting for the chain's end comes first: the journal's missing entries would prove nothing
    // while the chain could still write them.
    ASSERT_TRUE(waitUntil([&] { return done; }));
    runTask(std::move(dispose));
    EXPECT_FALSE(journal->contains(QStringLiteral("correct:m1:ai")));
    EXPECT_FALSE(journal->contains(QStringLiteral("wrapUp:m1")));
}

TEST_F(StartTest, StartAppShowsTheRootThenAttachesStartsAndAwaitsTheModel)
{
    QStringList order;
    catalog.add(QStringLiteral("AudioImporter"), [&order](ServiceLocator& l) {
        l.addAttach(QStringLiteral("WrapUp"), [&order]() -> QCoro::Task<void> {
            order << QStringLiteral("attach:WrapUp");
            return later();
        });
    });
    catalog.add(QStringLiteral("LabelWikiService"), [&order](ServiceLocator& l) {
        l.addAttach(QStringLiteral("GraphService"), [&order]() -> QCoro::Task<void> {
            order << QStringLiteral("attach:GraphService");
            return later();
        });
        // Registered like the others but absent from the expected order, so startApp must not have
        // run this attach.
        l.addAttach(QStringLiteral("SyncService"), [&order]() -> QCoro::Task<void> {
            order << QStringLiteral("attach:SyncService");
            return later();
        });
        l.addAttach(QStringLiteral("MeetingController"), []() -> QCoro::Task<void> {
            // An attach that throws is logged and does not stop the start: the model and the
            // helper still start.
            throw std::runtime_error("no host");
        });
    });
    StartupOptions options;
    options.supportDir = dir.path() + QStringLiteral("/support");
    options.catalog = &catalog;
    options.clock = &clock;
    options.console = [this](const QString& l) { logLines << l; };
    options.showRoot = [&order](ServiceLocator&) { order << QStringLiteral("root"); };
    RunningApp app;
    runTask(startApp(options, [&app](RunningApp a) { app = std::move(a); }));
    ASSERT_TRUE(app.locator);
    EXPECT_EQ(order, (QStringList{"root", "attach:WrapUp", "attach:GraphService"}));
    EXPECT_TRUE(app.locator->isStarted());
    EXPECT_EQ(startup->starts, 1);
    // startApp returns with the model ready, and that same move into ready has started the helper.
    EXPECT_EQ(startup->current, QStringLiteral("ready"));
    EXPECT_EQ(helper->starts, 1);
    EXPECT_TRUE(logged(QStringLiteral("[main] meeting attach failed: no host")));
    EXPECT_TRUE(QFileInfo(options.supportDir + QStringLiteral("/logs")).isDir());
    runTask(app.locator->disposeOnce());
    app.exitHook.reset();
}

}  // namespace
}  // namespace orv::test
