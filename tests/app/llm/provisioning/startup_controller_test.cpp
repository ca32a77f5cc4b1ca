/*
 * Runs the start-up controller through its stages against a scripted in-memory engine, with a real
 * catalog and real model files in a temporary directory. SetUp() generates a tiny GGUF model and
 * describes it in a two-entry catalog, so the bytes a test installs and the model id it chooses
 * decide how far start() gets. Flags on the engine then make loading or warming up fail or wait.
 * Tests run start() to its end and check the stage, the failure and the engine's call log. The
 * controller holds pointers into the fixture, so it must not outlive the test body.
 */
#include "app/llm/provisioning/startup_controller.h"

#include "provisioning_test_support.h"
#include "tests/support/run_task.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace orv;
using namespace orv::test;

namespace {

// The fake engine throws this; where the installed file is sound, the tests expect its message
// unchanged in errorText().
ORV_DECLARE_EXCEPTION(LlmException, AppException)

// The language-model service as the start-up sequence sees it. Its load
// reads the file's GGUF header, as the real engine would refuse a file that
// is not a model.
class FakeEngine : public StartupEngine {
public:
    // Both flags follow load(), warmUp() and unload(), but a test may also preset one to make
    // start() meet a service that is already ready or already failed.
    bool ready = false;
    bool failed = false;
    bool failLoad = false;
    bool failWarmUp = false;
    bool holdLoad = false;  // load waits until released
    // Call order matters: tests compare the whole list, so an extra, missing or swapped call fails
    // them.
    QStringList calls;
    QString loadedPath;
    QString cacheDir;
    // Awaited by load() only while holdLoad is set; the test resolves it to let the load go on.
    Promise<void> release;

    bool isReady() const override { return ready; }
    bool hasFailed() const override { return failed; }
    QCoro::Task<void> load(QString modelPath, QString cache) override
    {
        calls.append(QStringLiteral("load"));
        if (holdLoad)
            co_await release;
        // Only the first four bytes are checked, so a file with a wrong magic is refused even when
        // failLoad is off.
        const QByteArray head = readFile(modelPath).left(4);
        if (failLoad || head != "GGUF") {
            // Stays set until unload(), which is how a later start() comes to find a failed
            // service.
            failed = true;
            throw LlmException(QStringLiteral("failed to create engine"));
        }
        loadedPath = modelPath;
        cacheDir = cache;
        ready = true;
    }
    QCoro::Task<void> warmUp() override
    {
        calls.append(QStringLiteral("warmUp"));
        if (failWarmUp) {
            // load() had already set ready, so it is taken back here; otherwise the engine would
            // report ready and failed at once.
            failed = true;
            ready = false;
            throw LlmException(QStringLiteral("warm-up reply failed"));
        }
        // Without a co_return or co_await in its body this function would not be a coroutine and
        // could not produce its Task.
        co_return;
    }
    QCoro::Task<void> unload() override
    {
        calls.append(QStringLiteral("unload"));
        // Clearing both flags brings the engine back to the state before its first load.
        ready = false;
        failed = false;
        co_return;
    }
};

// The generated GGUF model, made once for the whole suite.
const QString& ggufFixture()
{
    // Static, so the directory outlives the single tests and the file in it stays readable for
    // later ones.
    static QTemporaryDir dir;
    // The lambda runs on the first call only. A failed run is remembered too, as an empty path,
    // and then stops each later SetUp() as well.
    static const QString path = [] {
        const QString out = dir.path() + QStringLiteral("/tiny.gguf");
        QProcess p;
        // setEnvironment() replaces the whole environment, so the variable is added to a copy of
        // the current one.
        QStringList env = QProcess::systemEnvironment();
        env.append(QStringLiteral("ORVANE_PREBUILT_DIR=") + prebuiltDir());
        p.setEnvironment(env);
        p.start(QStringLiteral("/usr/bin/python3"),
                {sourceDir() + QStringLiteral("/scripts/fixtures/make_gguf.py"), out, QStringLiteral("--layers"), QStringLiteral("1"),
                 QStringLiteral("--embd"), QStringLiteral("32"), QStringLiteral("--heads"), QStringLiteral("2"), QStringLiteral("--heads-kv"),
                 QStringLiteral("1"), QStringLiteral("--ff"), QStringLiteral("64"), QStringLiteral("--context"), QStringLiteral("256")});
        p.waitForFinished(120'000);
        return p.exitCode() == 0 ? out : QString();
    }();
    return path;
}

class StartupControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp() keeps the test body from running, so the bodies can use gguf,
        // catalog and files unchecked.
        ASSERT_FALSE(ggufFixture().isEmpty()) << "make_gguf.py failed";
        gguf = readFile(ggufFixture());
        ASSERT_EQ(gguf.left(4), "GGUF");
        const QString sha = sha256Hex(gguf);
        // Both entries carry the size and digest of the same bytes, so gguf is a valid install for
        // either id; only the second is marked as an embedding model.
        QJsonArray entries{
            QJsonObject{{"id", "tiny-llm"}, {"name", "Tiny"}, {"version", "1"}, {"minRamGb", 1},
                        {"url", "https://hub.example/r/resolve/abc/tiny.gguf"}, {"sizeBytes", double(gguf.size())}, {"sha256", sha}},
            QJsonObject{{"id", "tiny-embed"}, {"kind", "embedding"}, {"name", "Embed"}, {"version", "1"}, {"minRamGb", 0},
                        {"url", "https://hub.example/e/resolve/abc/embed.gguf"}, {"sizeBytes", double(gguf.size())}, {"sha256", sha}},
        };
        catalog.emplace(ModelCatalog::parse(QJsonDocument(entries).toJson()));
        files.emplace(support());
        modelId = QStringLiteral("tiny-llm");
    }

    QString support() const { return dir.path() + QStringLiteral("/support"); }
    // The lookup is dereferenced unchecked, so id must be one of the two catalog entries.
    CatalogModel model(const QString& id) const { return *catalog->byId(id); }
    // Writes the bytes as given, without comparing size or digest, so tests can install short or
    // damaged files.
    void install(const QString& id, const QByteArray& bytes)
    {
        const QString path = files->pathOf(model(id));
        QDir().mkpath(QFileInfo(path).absolutePath());
        writeFile(path, bytes);
    }
    std::unique_ptr<StartupController> controller(const QString& supportDir = {})
    {
        // A different supportDir changes only the AppPaths; the model files stay under support().
        // The callback reads modelId when it is called, not when the controller is built.
        StartupController::Deps deps{
            AppPaths(supportDir.isEmpty() ? support() : supportDir),
            // A copy: g++ 12 moves from a member named in co_return.
            [this]() -> QCoro::Task<std::optional<QString>> { co_return std::optional<QString>(modelId); },
            &*catalog, &*files, &engine};
        auto c = std::make_unique<StartupController>(std::move(deps));
        // The controller is also the connection's context object, so recording ends with it. The
        // stage is read at each signal, and several controllers in one test append to the same
        // list.
        QObject::connect(c.get(), &StartupController::changed, c.get(), [this, raw = c.get()] { stages.append(raw->stage()); });
        return c;
    }

    // Declared first and so destroyed last, after the members that work on files inside it.
    QTemporaryDir dir;
    QByteArray gguf;
    std::optional<ModelCatalog> catalog;
    std::optional<ModelFiles> files;
    // The user's choice as the controller sees it; nullopt means no model was chosen.
    std::optional<QString> modelId;
    FakeEngine engine;
    QList<InitStage> stages;
};

TEST_F(StartupControllerTest, TheGeneratedModelReachesReady)
{
    install(QStringLiteral("tiny-llm"), gguf);
    auto c = controller();
    EXPECT_EQ(c->stage(), InitStage::preflight);
    runTask(c->start());
    EXPECT_EQ(c->stage(), InitStage::ready);
    EXPECT_EQ(c->failedStage(), std::nullopt);
    EXPECT_EQ(c->errorText(), std::nullopt);
    EXPECT_FALSE(c->isRunning());
    EXPECT_EQ(engine.calls, (QStringList{"load", "warmUp"}));
    // The path is built from the entry: id tiny-llm, version 1 and the file name at the end of the
    // url.
    EXPECT_EQ(engine.loadedPath, support() + "/models/tiny-llm/1/tiny.gguf");
    EXPECT_EQ(engine.cacheDir, support() + "/model_cache");
    EXPECT_TRUE(QFileInfo(support() + "/logs").isDir());
    // The first entry comes from a signal sent during start(), as the controller already stood at
    // preflight when built. Only the first five signals are compared.
    EXPECT_EQ(stages.mid(0, 5), (QList<InitStage>{InitStage::preflight, InitStage::modelCheck, InitStage::engineLoad, InitStage::warmup, InitStage::ready}));
}

TEST_F(StartupControllerTest, NoInstalledLanguageModelNeedsOnboardingWithoutTouchingTheEngine)
{
    struct Case {
        const char* name;
        std::optional<QString> id;
        QByteArray file;  // installed for tiny-llm
    };
    const QByteArray shortByOne = gguf.left(gguf.size() - 1);
    // In the first three cases a good tiny-llm file is on disk and the choice alone rules it out;
    // in the last two the choice is good and the file is at fault.
    const QList<Case> cases = {
        {"no model id", std::nullopt, gguf},
        {"unknown id", QStringLiteral("gemma-old"), gguf},
        {"embedding model", QStringLiteral("tiny-embed"), gguf},
        {"file one byte short", QStringLiteral("tiny-llm"), shortByOne},
        {"no file", QStringLiteral("tiny-llm"), QByteArray()},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Clears what the case before left; removing a file that is not there just returns false.
        QFile::remove(files->pathOf(model("tiny-llm")));
        if (!k.file.isEmpty())
            install(QStringLiteral("tiny-llm"), k.file);
        // With this file present, the embedding case is turned down for the model's kind and not
        // for a missing file.
        install(QStringLiteral("tiny-embed"), gguf);
        modelId = k.id;
        engine.calls.clear();
        auto c = controller();
        runTask(c->start());
        EXPECT_EQ(c->stage(), InitStage::needsOnboarding);
        EXPECT_EQ(c->errorText(), std::nullopt);
        EXPECT_TRUE(engine.calls.isEmpty());
    }
}

TEST_F(StartupControllerTest, AnEngineLoadFailureEndsInErrorAtEngineLoad)
{
    install(QStringLiteral("tiny-llm"), gguf);
    // The installed file is good, so the flag alone causes the failure and the engine's own
    // message is shown.
    engine.failLoad = true;
    auto c = controller();
    runTask(c->start());
    EXPECT_EQ(c->stage(), InitStage::error);
    EXPECT_EQ(c->failedStage(), InitStage::engineLoad);
    EXPECT_EQ(c->errorText(), QStringLiteral("failed to create engine"));
    // The file matched its digest, so it stays.
    EXPECT_EQ(readFile(files->pathOf(model("tiny-llm"))), gguf);
}

TEST_F(StartupControllerTest, ADamagedFileOfTheRightSizeIsFoundAndMadeReadyForANewDownload)
{
    QByteArray damaged = gguf;
    // Four bytes replace four, so the size still matches and the damage first shows when load()
    // reads the magic.
    damaged.replace(0, 4, "XXXX");
    install(QStringLiteral("tiny-llm"), damaged);
    auto c = controller();
    runTask(c->start());
    EXPECT_EQ(c->stage(), InitStage::error);
    EXPECT_EQ(c->failedStage(), InitStage::engineLoad);
    EXPECT_TRUE(c->errorText()->startsWith(QStringLiteral("모델 파일이 손상되었습니다")));
    // The damaged file no longer counts as installed, which is why the second start() below ends
    // in needsOnboarding although the chosen id is unchanged.
    EXPECT_FALSE(files->isInstalled(model("tiny-llm")));
    // The setup's "모델 다시 선택" then shows the first-run setup, which downloads again.
    c->reselectModel();
    EXPECT_EQ(c->stage(), InitStage::needsOnboarding);
    runTask(c->start());
    EXPECT_EQ(c->stage(), InitStage::needsOnboarding);
}

TEST_F(StartupControllerTest, AWarmUpFailureEndsInErrorAtWarmup)
{
    install(QStringLiteral("tiny-llm"), gguf);
    // Loading still succeeds, so the failure has to be reported for the later stage.
    engine.failWarmUp = true;
    auto c = controller();
    runTask(c->start());
    EXPECT_EQ(c->stage(), InitStage::error);
    EXPECT_EQ(c->failedStage(), InitStage::warmup);
    EXPECT_EQ(c->errorText(), QStringLiteral("warm-up reply failed"));
}

TEST_F(StartupControllerTest, APreflightFailureEndsInErrorAtPreflight)
{
    // No directory can be made below a regular file, so the support path cannot be created,
    // whatever the user's permissions.
    writeFile(dir.path() + "/plainfile", "x");
    auto c = controller(dir.path() + "/plainfile/support");
    runTask(c->start());
    EXPECT_EQ(c->stage(), InitStage::error);
    EXPECT_EQ(c->failedStage(), InitStage::preflight);
    ASSERT_TRUE(c->errorText().has_value());
    EXPECT_TRUE(engine.calls.isEmpty());
}

TEST_F(StartupControllerTest, AFailedServiceIsUnloadedAndLoadedAgain)
{
    install(QStringLiteral("tiny-llm"), gguf);
    // Preset before the run, so unload() has to come ahead of load().
    engine.failed = true;
    auto c = controller();
    runTask(c->start());
    EXPECT_EQ(c->stage(), InitStage::ready);
    EXPECT_EQ(engine.calls, (QStringList{"unload", "load", "warmUp"}));
}

TEST_F(StartupControllerTest, AReadyServiceIsOnlyWarmedUp)
{
    install(QStringLiteral("tiny-llm"), gguf);
    engine.ready = true;
    auto c = controller();
    runTask(c->start());
    EXPECT_EQ(c->stage(), InitStage::ready);
    EXPECT_EQ(engine.calls, (QStringList{"warmUp"}));
}

TEST_F(StartupControllerTest, RetryPressedTwiceStartsOneRun)
{
    install(QStringLiteral("tiny-llm"), gguf);
    // This first failure leaves engine.failed set, which is why the retry's calls begin with
    // unload.
    engine.failLoad = true;
    auto c = controller();
    runTask(c->start());
    ASSERT_EQ(c->stage(), InitStage::error);

    // "다시 시도" twice quickly: the second press joins the first run.
    engine.failLoad = false;
    // Holding the load keeps the first run inside engineLoad while the checks below look at it.
    engine.holdLoad = true;
    engine.calls.clear();
    auto first = c->start();
    auto second = c->start();
    ASSERT_TRUE(waitUntil([&] { return c->stage() == InitStage::engineLoad; }));
    EXPECT_TRUE(c->isRunning());
    // The old failure is already cleared while the retry is still running.
    EXPECT_EQ(c->failedStage(), std::nullopt);
    EXPECT_EQ(c->errorText(), std::nullopt);
    // "모델 다시 선택" while the retry runs changes nothing.
    c->reselectModel();
    EXPECT_EQ(c->stage(), InitStage::engineLoad);
    engine.release.resolve();
    runTask(std::move(first));
    runTask(std::move(second));
    EXPECT_EQ(c->stage(), InitStage::ready);
    // One run gives exactly these three calls; a second run would have added its own.
    EXPECT_EQ(engine.calls, (QStringList{"unload", "load", "warmUp"}));
}

}  // namespace
