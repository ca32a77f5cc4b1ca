/*
 * Gives start-up tests a ServiceLocator whose catalog puts fakes into its ports, over a database
 * file in a temporary directory. SetUp creates the fakes and registers the factories, but the
 * locator exists only once a test calls make(). Most fakes write to one shared journal, so a test
 * can check the order of calls across them. TearDown disposes of the locator before the members it
 * points to are destroyed.
 */
#pragma once

#include "app/startup/service_locator.h"
#include "app/database/app_database.h"
#include "app/database/settings_store.h"
#include "tests/app/startup/fakes.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace orv::test {

// A locator over a real database in a temporary directory, with fakes in the
// ports and a manual clock.
class LocatorFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        journal = std::make_shared<QStringList>();
        store = std::make_shared<FakeMeetingStore>(journal);
        notifications = std::make_shared<FakeNotifications>(journal);
        refiner = std::make_shared<FakeRefiner>(journal);
        corrector = std::make_shared<FakeCorrector>(journal);
        wrapUp = std::make_shared<FakeWrapUp>(journal);
        templates = std::make_shared<FakeTemplateSummary>(journal);
        controller = std::make_shared<FakeController>();
        brief = std::make_shared<FakeLiveBrief>(journal);
        background = std::make_shared<FakeBackgroundWork>();
        // The factories read the fixture's members when they are called, so a fake replaced before
        // that is the one that lands in the port. This entry fills two ports, so notifications
        // arrive together with meetings.
        catalog.add(QStringLiteral("MeetingRepository"), [this](ServiceLocator& l) {
            l.ports().meetings = store;
            l.ports().notifications = notifications;
        });
        catalog.add(QStringLiteral("TranscriptRefiner"), [this](ServiceLocator& l) { l.ports().refiner = refiner; });
        catalog.add(QStringLiteral("MeetingController"), [this](ServiceLocator& l) {
            l.ports().meetingController = controller;
            l.ports().backgroundWork = background;
        });
        catalog.add(QStringLiteral("TranscriptCorrector"), [this](ServiceLocator& l) { l.ports().corrector = corrector; });
        catalog.add(QStringLiteral("WrapUp"), [this](ServiceLocator& l) { l.ports().wrapUp = wrapUp; });
        catalog.add(QStringLiteral("TemplateSummary"), [this](ServiceLocator& l) { l.ports().templateSummary = templates; });
        catalog.add(QStringLiteral("LiveBrief"), [this](ServiceLocator& l) { l.ports().liveBrief = brief; });
    }

    void TearDown() override
    {
        // Null when the test never called make() or SetUp failed early.
        if (locator)
            runTask(locator->disposeOnce());
    }

    // The reference is valid until the next make() or the end of the fixture. The locator gets
    // plain pointers to the clock and the catalog, which stay owned here.
    ServiceLocator& make()
    {
        database = std::make_shared<AppDatabase>(dir.path() + QStringLiteral("/app.db"));
        ServiceLocator::Deps deps{AppPaths(dir.path()), database, std::nullopt, {}, &clock,
                                  [this](const QString& line) { logLines << line; }, &catalog};
        locator = std::make_unique<ServiceLocator>(std::move(deps));
        return *locator;
    }

    // Needs make() first, since that sets database. The changes are applied to default settings,
    // not to the stored ones, so a second call does not build on the first.
    void saveSettings(const AppSettings::Changes& changes)
    {
        SettingsStore settings(*database);
        runTask(settings.save(AppSettings().copyWith(changes)));
    }

    bool logged(const QString& start) const
    {
        for (const auto& l : logLines)
            if (l.startsWith(start))
                return true;
        return false;
    }

    // Lets the locator's housekeeping finish, then forgets the journal.
    void settle()
    {
        pumpEvents(50);
        // Empties the shared list in place, so the fakes go on writing to the same journal.
        journal->clear();
    }

    // Members are destroyed in reverse order: the locator goes first, and the directory outlives
    // the database inside it.
    QTemporaryDir dir;
    ManualClock clock;
    ServiceCatalog catalog;
    Journal journal;
    QStringList logLines;
    std::shared_ptr<FakeMeetingStore> store;
    std::shared_ptr<FakeNotifications> notifications;
    std::shared_ptr<FakeRefiner> refiner;
    std::shared_ptr<FakeCorrector> corrector;
    std::shared_ptr<FakeWrapUp> wrapUp;
    std::shared_ptr<FakeTemplateSummary> templates;
    std::shared_ptr<FakeController> controller;
    std::shared_ptr<FakeLiveBrief> brief;
    std::shared_ptr<FakeBackgroundWork> background;
    std::shared_ptr<AppDatabase> database;
    std::unique_ptr<ServiceLocator> locator;
};

}  // namespace orv::test
