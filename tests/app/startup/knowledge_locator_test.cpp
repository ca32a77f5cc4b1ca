// The app's real locator on a fresh HOME, nothing given and nothing faked:
// the knowledge helper is installed from the build's bin/, started, handed a
// random-weight embedding model and reaches ready; with a damaged index file
// it starts on a fresh index and the app's documents become searchable again.

#include "app/core/service_registry.h"
#include "app/database/app_database.h"
#include "app/knowledge/helper/helper_launch_agent.h"
#include "app/knowledge/helper/helper_supervisor.h"
#include "app/knowledge/helper/index_rebuild.h"
#include "app/knowledge/helper/knowledge_engine.h"
#include "app/llm/provisioning/model_catalog.h"
#include "app/llm/provisioning/model_files.h"
#include "app/startup/service_locator.h"
#include "tests/support/test_env.h"
#include "tests/helper/embedding_fixture.h"
#include "tests/support/run_task.h"
#include "tests/support/wait_until.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <gtest/gtest.h>


namespace orv::test {
namespace {

class KnowledgeLocatorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        // Each case runs in its own process (ctest), so the environment is ours.
        useHome(home.path());
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        QDir().mkpath(home.path() + QStringLiteral("/run"));
        QFile::setPermissions(home.path() + QStringLiteral("/run"), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                                        | QFileDevice::ExeOwner);
        paths = AppPaths(home.path() + QStringLiteral("/support"));
        runTask(paths.ensureDirectories({}));
    }
    void TearDown() override
    {
        if (!locator)
            return;
        runTask(locator->disposeOnce());
        // The helper outlives the app by design; this test's one is ended here.
        auto agent = locator->services().get<HelperLaunchAgent>();
        runTask(agent->remove());
        EXPECT_FALSE(runTask(agent->isLoaded()));
    }

    void build()
    {
        db = std::make_shared<AppDatabase>(paths.databaseFile());
        locator = std::make_unique<ServiceLocator>(ServiceLocator::Deps{
            paths, db, std::nullopt, {}, nullptr, [this](const QString& l) { log << l; }, nullptr});
        // The catalog's embedding model, as a download would leave it: a
        // random-weight model of the catalog's size.
        const auto model = locator->services().get<ModelCatalog>()->embeddingModel();
        ASSERT_TRUE(model);
        const QString target = locator->services().get<ModelFiles>()->pathOf(*model);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(target).absolutePath()));
        ASSERT_TRUE(QFile::copy(makeEmbeddingGguf(modelDir.path()), target));
        QFile padded(target);
        ASSERT_TRUE(padded.resize(model->sizeBytes));
    }

    HelperSupervisor& supervisor() { return *locator->services().get<HelperSupervisor>(); }

    void startAndWaitReady()
    {
        locator->ports().helper->start();
        const bool ready = waitUntil([&] {
            return supervisor().phase() == KnowledgePhase::ready || supervisor().phase() == KnowledgePhase::error;
        }, 120000);
        ASSERT_TRUE(ready) << supervisor().statusText().toStdString();
        ASSERT_EQ(supervisor().phase(), KnowledgePhase::ready)
            << supervisor().statusText().toStdString() << "\n" << log.join('\n').toStdString();
        EXPECT_EQ(supervisor().statusText(), QStringLiteral("지식 엔진 준비됨 (CPU)"));
    }

    QTemporaryDir home;
    QTemporaryDir modelDir;
    AppPaths paths{QString()};
    std::shared_ptr<AppDatabase> db;
    std::unique_ptr<ServiceLocator> locator;
    QStringList log;
};

TEST_F(KnowledgeLocatorTest, OnAFreshHomeTheHelperIsInstalledFromTheBuildAndReachesReady)
{
    build();
    EXPECT_EQ(supervisor().phase(), KnowledgePhase::idle);
    startAndWaitReady();
    EXPECT_TRUE(QFileInfo(paths.helperDir() + QStringLiteral("/bin/skylance_helper")).isExecutable());
    EXPECT_TRUE(log.filter(QStringLiteral("bring-up failed")).isEmpty()) << log.join('\n').toStdString();

    // It answers: an empty knowledge base finds nothing, without failing.
    const auto hits = runTask(supervisor().engine().retrieve(QStringLiteral("회의"), {QStringLiteral("x")}, 3, -1.0));
    EXPECT_TRUE(hits.isEmpty());
}

TEST_F(KnowledgeLocatorTest, ADamagedIndexIsKeptAsideAndTheAppsDocumentsAreSearchableAgain)
{
    // An index file that is no database at all.
    QDir().mkpath(paths.helperDataDir());
    QByteArray garbage(64 * 1024, '\0');
    QRandomGenerator rng(3);
    for (char& c : garbage)
        c = char(rng.bounded(256));
    {
        QFile index(paths.helperDataDir() + QStringLiteral("/index.db"));
        ASSERT_TRUE(index.open(QIODevice::WriteOnly));
        index.write(garbage);
    }
    build();
    // Documents the app holds as indexed.
    const QStringList texts = {QStringLiteral("분기별 예산 회의에서 마케팅 비용을 줄이기로 결정했습니다."),
                               QStringLiteral("The release moves to March after the design review."),
                               QStringLiteral("신규 채용 일정과 면접 담당자를 다음 주까지 확정합니다.")};
    for (int i = 0; i < texts.size(); ++i) {
        const SqlArgs args{QStringLiteral("doc-%1").arg(i), QStringLiteral("문서 %1.txt").arg(i),
                           QStringLiteral("file:///home/u/doc-%1.txt").arg(i), texts[i], qint64(texts[i].size()),
                           qint64(1000 + i)};
        runTask(db->execute(QStringLiteral("INSERT INTO documents (id, name, source_uri, source_type, content, "
                                           "size_bytes, status, chunk_count, created_at) "
                                           "VALUES (?, ?, ?, 'txt', ?, ?, 'ready', 1, ?)"),
                            args));
    }
    auto rebuild = locator->services().get<IndexRebuild>();
    QList<QPair<int, int>> progress;
    QObject::connect(rebuild.get(), &IndexRebuild::progressChanged,
                     [&] { progress.append({rebuild->done(), rebuild->total()}); });

    startAndWaitReady();
    ASSERT_TRUE(waitUntil([&] { return rebuild->done() == 3 && !rebuild->running(); }, 60000))
        << log.join('\n').toStdString();
    EXPECT_TRUE(progress.contains(QPair<int, int>(0, 3)));
    EXPECT_TRUE(progress.contains(QPair<int, int>(3, 3)));

    // The damaged file is kept under a dated name, untouched.
    const QStringList aside =
        QDir(paths.helperDataDir()).entryList({QStringLiteral("index.db.damaged-*")}, QDir::Files);
    ASSERT_EQ(aside.size(), 1) << QDir(paths.helperDataDir()).entryList().join(' ').toStdString();
    QFile kept(paths.helperDataDir() + QLatin1Char('/') + aside.first());
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), garbage);

    // Every document is ready again and found by its own words.
    const SqlRows rows = runTask(db->query(QStringLiteral("SELECT id, status, chunk_count FROM documents ORDER BY id")));
    ASSERT_EQ(rows.size(), 3u);
    for (const SqlRow& row : rows) {
        EXPECT_EQ(row.value(QStringLiteral("status")).toText(), QStringLiteral("ready"));
        EXPECT_EQ(row.value(QStringLiteral("chunk_count")).toInteger(), 1);
    }
    const QStringList ids = {QStringLiteral("doc-0"), QStringLiteral("doc-1"), QStringLiteral("doc-2")};
    for (int i = 0; i < texts.size(); ++i) {
        const auto hits = runTask(supervisor().engine().retrieve(texts[i], ids, 1, -1.0));
        ASSERT_EQ(hits.size(), 1);
        EXPECT_EQ(hits[0].documentId, ids[i]);
        EXPECT_EQ(hits[0].text, texts[i]);
    }

    // A second ready finds nothing missing and indexes nothing.
    runTask(rebuild->run());
    EXPECT_EQ(log.filter(QStringLiteral("missing from the index")).size(), 1) << log.join('\n').toStdString();
}

}  // namespace
}  // namespace orv::test
