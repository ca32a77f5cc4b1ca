// The start-up sequence end to end: StartupController over LlmService, its
// worker process and our runtime, on a generated GGUF model installed as a
// catalog entry; the choice read from a real settings store.

#include "app/database/app_database.h"
#include "app/database/settings_store.h"
#include "app/llm/llm_service.h"
#include "app/llm/llm_worker_host.h"
#include "app/llm/provisioning/llm_service_engine.h"
#include "app/llm/provisioning/settings_model_choice.h"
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

// Returns the given path, or an empty string when the script exits with an error, which SetUp()
// checks.
QString makeGguf(const QString& out)
{
    QProcess p;
    // The child gets exactly this list as its environment, so the variable is added to a copy of
    // the current one.
    QStringList env = QProcess::systemEnvironment();
    env.append(QStringLiteral("ORVANE_PREBUILT_DIR=") + prebuiltDir());
    p.setEnvironment(env);
    p.start(QStringLiteral("/usr/bin/python3"), {sourceDir() + QStringLiteral("/scripts/fixtures/make_gguf.py"), out,
                                                 QStringLiteral("--eos-scale"), QStringLiteral("3"), QStringLiteral("--seed"), QStringLiteral("3")});
    p.waitForFinished(120'000);
    return p.exitCode() == 0 ? out : QString();
}

class StartupWithLlmServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A child process inherits this environment by default, so the variable is set before the
        // worker host exists.
        qputenv("ORVANE_LLM_THREADS", "2");
        fixture = makeGguf(dir.path() + "/fixture.gguf");
        ASSERT_FALSE(fixture.isEmpty());
        const QByteArray bytes = readFile(fixture);
        // Size and digest describe the undamaged fixture; each test then installs this file or a
        // changed one and is measured against them.
        const QJsonArray entries{QJsonObject{{"id", "tiny-llm"}, {"name", "Tiny"}, {"version", "1"}, {"minRamGb", 1},
                                             {"url", "https://hub.example/r/resolve/abc/tiny.gguf"},
                                             {"sizeBytes", double(bytes.size())}, {"sha256", sha256Hex(bytes)}}};
        catalog.emplace(ModelCatalog::parse(QJsonDocument(entries).toJson()));
        files.emplace(support());
        model = *catalog->byId("tiny-llm");
        // Only the directory is made here; each test puts its own file in it.
        QDir().mkpath(QFileInfo(files->pathOf(model)).absolutePath());
        service = std::make_unique<LlmService>(new LlmWorkerHost());
        engine = std::make_unique<LlmServiceEngine>(*service);
        db = std::make_unique<AppDatabase>(dir.path() + "/app.db");
        settings = std::make_unique<SettingsStore>(*db);
        // The choice goes through the real store, so the controller finds tiny-llm only if saving
        // and reading back both work.
        AppSettings chosen = AppSettings().copyWith(AppSettings::Changes{.modelId = QStringLiteral("tiny-llm")});
        runTask(settings->save(chosen), 30'000);
    }
    void TearDown() override
    {
        // TearDown() also runs when SetUp() stopped at its assertion, and then there is no service
        // yet. Otherwise the host is disposed of before the members are destroyed.
        if (service)
            runTask(service->host()->dispose(), 30'000);
    }
    QString support() const { return dir.path() + "/support"; }
    std::unique_ptr<StartupController> controller()
    {
        return std::make_unique<StartupController>(
            StartupController::Deps{AppPaths(support()), settingsModelChoice(*settings), &*catalog, &*files, engine.get()});
    }

    QTemporaryDir dir;
    QString fixture;
    std::optional<ModelCatalog> catalog;
    std::optional<ModelFiles> files;
    CatalogModel model;
    // The engine refers to the service and the settings to the database. Members are destroyed in
    // reverse order, so each user goes before what it uses.
    std::unique_ptr<LlmService> service;
    std::unique_ptr<LlmServiceEngine> engine;
    std::unique_ptr<AppDatabase> db;
    std::unique_ptr<SettingsStore> settings;
};

TEST_F(StartupWithLlmServiceTest, TheGeneratedModelReachesReady)
{
    ASSERT_TRUE(QFile::copy(fixture, files->pathOf(model)));
    auto c = controller();
    runTask(c->start(), 120'000);
    EXPECT_EQ(c->stage(), InitStage::ready) << c->errorTextOrEmpty().toStdString();
    EXPECT_EQ(service->status(), LlmStatus::ready);
}

TEST_F(StartupWithLlmServiceTest, AFileOneByteShortNeedsOnboarding)
{
    // The size check turns this file down before the engine is asked, so the service is still
    // unloaded at the end.
    writeFile(files->pathOf(model), readFile(fixture).chopped(1));
    auto c = controller();
    runTask(c->start(), 60'000);
    EXPECT_EQ(c->stage(), InitStage::needsOnboarding);
    EXPECT_EQ(service->status(), LlmStatus::unloaded);
}

// Right size, wrong content: the runtime refuses it (a block count of 0 used
// to abort the worker inside the engine), the digest says it is damaged, and
// the message shown names the engine's cause.
TEST_F(StartupWithLlmServiceTest, AnEngineThatCannotLoadEndsInErrorAtEngineLoad)
{
    const QByteArray good = readFile(fixture);
    QByteArray junkMagic = good;
    // Four bytes replace four, so the size check passes and the runtime is the one to refuse the
    // file.
    junkMagic.replace(0, 4, "JUNK");
    QByteArray noBlocks = good;
    const QByteArray key("llama.block_count");
    // In GGUF metadata a key's text is followed by a four-byte type tag and then the value. The
    // key has 17 characters, so the block count is the four bytes from at + 21.
    const qsizetype at = noBlocks.indexOf(key);
    // indexOf() gives -1 for a missing key, and 0 is impossible because the file begins with its
    // magic.
    ASSERT_GT(at, 0);
    noBlocks.replace(at + key.size() + 4, 4, QByteArray(4, '\0'));  // after the u32 type tag
    const std::pair<QByteArray, QString> cases[] = {
        {junkMagic, "invalid magic"},
        {noBlocks, "block count 0 is out of range (1 to 512)"},
    };
    // One controller serves both cases and the final retry, so the second case and the retry start
    // from an error stage and a failed service.
    auto c = controller();
    for (const auto& [damaged, cause] : cases) {
        SCOPED_TRACE(cause.toStdString());
        writeFile(files->pathOf(model), damaged);
        runTask(c->start(), 120'000);
        EXPECT_EQ(c->stage(), InitStage::error);
        EXPECT_EQ(c->failedStage(), InitStage::engineLoad);
        EXPECT_EQ(service->status(), LlmStatus::error);
        // The file must really be gone from its path: QFile::copy() does not overwrite, so the
        // copy after the loop would fail if it were still there.
        EXPECT_FALSE(files->isInstalled(model));
        const QString shown = c->errorTextOrEmpty();
        // The opening bracket at the end of this prefix is where the engine's cause follows.
        EXPECT_TRUE(shown.startsWith(QStringLiteral("모델 파일이 손상되었습니다. 모델을 다시 선택해 내려받으세요. ("))) << shown.toStdString();
        EXPECT_TRUE(shown.contains(cause)) << shown.toStdString();
        // The cause must come from a worker that refused the file and reported why, not from a
        // worker process that ended.
        EXPECT_FALSE(shown.contains("worker died")) << shown.toStdString();
    }

    // A good file again (as the setup's download would bring): the retry
    // unloads the failed service and reaches ready.
    ASSERT_TRUE(QFile::copy(fixture, files->pathOf(model)));
    runTask(c->start(), 120'000);
    EXPECT_EQ(c->stage(), InitStage::ready) << c->errorTextOrEmpty().toStdString();
}

}  // namespace
