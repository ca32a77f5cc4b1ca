// The locator exactly as the app builds it: the app library's own catalog,
// a real database on a temporary HOME, nothing given and nothing faked.

#include "app/core/service_registry.h"
#include "app/database/app_database.h"
#include "app/database/meeting_repository.h"
#include "app/startup/service_locator.h"
#include "tests/support/run_task.h"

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
        qputenv("HOME", home.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/.config")).toUtf8());
        qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/.local/share")).toUtf8());
        qputenv("XDG_CACHE_HOME", (home.path() + QStringLiteral("/.cache")).toUtf8());
        qputenv("XDG_RUNTIME_DIR", (home.path() + QStringLiteral("/run")).toUtf8());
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

// A fresh install has no engine pack: the refiner is there but refines nothing.
TEST_F(RealLocatorTest, TheRefinerPortIsFilledAndWithoutAPackRefinesNothing)
{
    auto locator = make(nullptr);
    auto refiner = locator->ports().refiner;
    ASSERT_TRUE(refiner);
    EXPECT_FALSE(refiner->engineAvailable());
    EXPECT_FALSE(runTask(refiner->canRefine(QStringLiteral("any-meeting"))));
    EXPECT_FALSE(refiner->hasWork());
    EXPECT_FALSE(locator->refineAvailable());
    runTask(locator->disposeOnce());
    EXPECT_TRUE(locator->disposeTrace().contains(QStringLiteral("refiner")));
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
