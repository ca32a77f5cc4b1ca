/*
 * Brings up the app's main window the way startup does, with the real locator, models and root,
 * and a scripted stage in place of the real startup steps. SetUp builds it from the bottom up:
 * home folder, paths, database, locator, gate, models, then the window. The stage is set to
 * "ready" last, and the main page is awaited before a test begins. Tests then add notes through
 * the repository and drive the window by item name, and TearDown disposes the locator while the
 * members still exist.
 */
#pragma once

// The real main window over the app library's own services on a temporary
// HOME: the real screen models and root, driven by clicks and keys.
// Screenshots go to $ORVANE_SCREENSHOT_DIR when that is set.

#include "app/database/app_database.h"
#include "app/database/meeting_repository.h"
#include "app/screens/shared/models/icon_font.h"
#include "tests/app/startup/screenshot_theme_locator.h"
#include "app/screens/home/models/main_window_state.h"
#include "app/screens/home/models/navigation_state.h"
#include "app/screens/notes/models/library_screens.h"
#include "app/screens/note/models/note_page_controller.h"
#include "app/screens/note/models/note_page_model.h"
#include "app/screens/note/models/note_screens.h"
#include "app/startup/service_locator.h"
#include "app/startup/startup_gate.h"
#include "app/startup/wiring.h"
#include "app/startup/wiring_screens.h"
#include "tests/app/startup/fake_startup_stage.h"
#include "tests/support/quick_items.h"
#include "tests/support/run_task.h"
#include "tests/support/test_env.h"
#include "tests/support/wait_until.h"

#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace orv::test {

class LibraryWindowFixture : public ::testing::Test {
protected:
    // The backend the locator is configured with; none unless a case says so.
    virtual std::optional<CloudConfig> cloud() { return std::nullopt; }
    // Backend cases keep the home their main made: the secret store lives there.
    virtual bool ownHome() { return true; }

    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        // Comes before the paths and services are built, so whatever they look up under HOME lands
        // in the temporary folder.
        if (ownHome())
            useHome(home.path());
        paths = AppPaths(home.path() + QStringLiteral("/support"));
        // The folders come before the database, whose file path is taken from the same paths.
        runTask(paths.ensureDirectories({}));
        auto db = std::make_shared<AppDatabase>(paths.databaseFile());
        locator = std::make_unique<ServiceLocator>(
            ServiceLocator::Deps{paths, db, cloud(), {}, nullptr, [](const QString&) {}, nullptr});
        ASSERT_TRUE(icons.load(prebuiltDir() + QStringLiteral("/phosphor/src")));
        engine.rootContext()->setContextProperty(QStringLiteral("Icons"), &icons);
        stage = std::make_shared<FakeStartupStage>();
        gate = std::make_unique<StartupGate>(stage);
        models = new ScreenModels(*locator, gate.get());
        // The gate needs the main window's models before the stage says "ready", since that is
        // when the main page gets built.
        gate->setScreenModels(StartupGate::kMain, models->mainWindowModels());
        window.resize(1440, 860);
        root = showAppRoot(engine, &window, *locator, gate.get());
        ASSERT_NE(root, nullptr);
        useScreenshotTheme(*locator);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        window.requestActivate();
        // Key presses go to the active window, so an exposed window alone is not enough for key().
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        stage->set(QStringLiteral("ready"));
        ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("main-window")) != nullptr; }));
        meetings = locator->services().get<MeetingRepository>();
    }
    // Runs the asynchronous shutdown to its end while the engine, window and temporary home are
    // still there.
    void TearDown() override { runTask(locator->disposeOnce()); }

    NavigationState& nav() { return models->mainWindowState()->navigation(); }
    QQuickItem* find(const QString& name) { return findVisible(window.contentItem(), name); }
    bool has(const QString& name) { return waitUntil([&] { return find(name) != nullptr; }); }
    // False means the item didn't become visible in time; tests should assert on it, or later
    // steps act on the wrong page.
    bool click(const QString& name)
    {
        QQuickItem* item = nullptr;
        if (!waitUntil([&] { return (item = find(name)) != nullptr; }))
            return false;
        QTest::qWait(50);  // laid out
        clickCenter(&window, item);
        return true;
    }
    QString text(const QString& name)
    {
        QQuickItem* item = find(name);
        return item ? item->property("text").toString() : QString();
    }
    void key(int k) { QTest::keyClick(&window, Qt::Key(k)); }
    void screenshot(const QString& name)
    {
        const QString dir = qEnvironmentVariable("ORVANE_SCREENSHOT_DIR");
        if (dir.isEmpty())
            return;
        // Leaves animations time to finish before the picture is taken.
        QTest::qWait(400);
        window.grabWindow().save(dir + QStringLiteral("/") + name + QStringLiteral(".png"));
    }
    // Stores a finished meeting. Any status in the options is replaced by "ended", and the second
    // call supplies the end time: a start of 1000000 with a length of 60000 ends at 1060000.
    QString note(const QString& title, qint64 startedAt, qint64 lengthMs, NewMeetingOptions o = {})
    {
        o.status = QStringLiteral("ended");
        const QString id = runTask(meetings->createMeeting({AudioSource::mic}, startedAt, title, o));
        runTask(meetings->setStatus(id, QStringLiteral("ended"), startedAt + lengthMs));
        return id;
    }
    // Takes one snapshot: waits for the watch to deliver its first value, copies it and cancels
    // the watch. If nothing arrives in time, the list comes back empty.
    std::vector<NoteFolderRow> folders()
    {
        auto w = meetings->watchFolders();
        std::vector<NoteFolderRow> out;
        waitUntil([&] { return w->latest().has_value(); });
        if (w->latest())
            out = *w->latest();
        w->cancel();
        return out;
    }

    // Members are destroyed in reverse order, so the temporary home goes last, after the services
    // with files in it, and the window goes before the engine that made its items.
    QTemporaryDir home;
    AppPaths paths{QString()};
    std::unique_ptr<ServiceLocator> locator;
    IconFont icons;
    QQmlEngine engine;
    QQuickWindow window;
    std::shared_ptr<FakeStartupStage> stage;
    std::unique_ptr<StartupGate> gate;
    ScreenModels* models = nullptr;
    QQuickItem* root = nullptr;
    std::shared_ptr<MeetingRepository> meetings;
};

}  // namespace orv::test
