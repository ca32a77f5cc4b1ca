// The root over the app library as the host has it: the real start-up and
// first-run setup screens, and the whole start on a temporary HOME.

#include "app/startup/screen_sources.h"
#include "app/startup/service_locator.h"
#include "app/startup/wiring.h"
#include "app/database/meeting_repository.h"
#include "app/screens/home/models/live_transcript_model.h"
#include "app/screens/home/models/navigation_state.h"
#include "app/startup/wiring_screens.h"
#include "app/database/app_database.h"
#include "app/llm/provisioning/model_catalog.h"
#include "app/screens/home/models/home_view_model.h"
#include "app/screens/shared/models/icon_font.h"
#include "app/screens/home/models/main_window_state.h"
#include "app/screens/home/models/meeting_start_action.h"
#include "app/screens/home/models/meeting_view_model.h"
#include "app/screens/home/models/model_setup_controller.h"
#include "app/screens/home/models/notifications_view_model.h"
#include "app/startup/startup_gate.h"
#include "app/screens/home/models/startup_view_model.h"
#include "app/screens/home/models/upload_flow.h"
#include "tests/app/startup/screenshot_theme_locator.h"
#include "tests/support/quick_items.h"
#include "tests/support/run_task.h"
#include "tests/app/screens/home/fakes.h"
#include "tests/support/qml_warnings.h"
#include "tests/support/test_env.h"
#include "tests/support/wait_until.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QQmlContext>
#include <QQmlEngine>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QMetaProperty>
#include <QMutex>
#include <QTest>
#include <gtest/gtest.h>

#include "tests/app/startup/fake_startup_stage.h"

namespace orv::test {
namespace {

void click(QQuickWindow& window, QQuickItem* item)
{
    clickCenter(&window, item);
}

// Writes nothing unless ORVANE_SCREENSHOT_DIR is set, so an ordinary run leaves no files behind.
// The result of save() is not checked and save() creates no folders, so the folder must already
// exist for a picture to appear. A picture that cannot be written does not fail the test.
void screenshot(QQuickWindow& window, const QString& name)
{
    const QString out = qEnvironmentVariable("ORVANE_SCREENSHOT_DIR");
    if (!out.isEmpty())
        window.grabWindow().save(out + QStringLiteral("/") + name + QStringLiteral(".png"));
}

// Collects the warnings printed while it lives.
class WarningLog {
public:
    WarningLog()
    {
        // Set before the handler is installed, so the first message that reaches handle() already
        // finds its log.
        current_ = this;
        previous_ = qInstallMessageHandler(&WarningLog::handle);
    }
    ~WarningLog()
    {
        // The earlier handler goes back first, and only then is the pointer that handle() reads
        // cleared.
        qInstallMessageHandler(previous_);
        current_ = nullptr;
    }
    QStringList lines() const
    {
        // Qt calls the message handler on whichever thread printed the message, so the list is
        // copied out under the same lock that guards the appends.
        QMutexLocker lock(&mutex_);
        return lines_;
    }

private:
    // Qt takes a plain function pointer as its handler, so this is static and reaches the object
    // through current_. That one pointer is shared, so only one WarningLog may live at a time.
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        // Debug and info messages are not collected; warnings and the more serious kinds are.
        if (current_ && type != QtDebugMsg && type != QtInfoMsg) {
            QMutexLocker lock(&current_->mutex_);
            current_->lines_ << text;
        }
        // Each message is passed on whatever its type, so the test's output still shows it. The
        // lock has been released by now and is not held while the earlier handler runs.
        if (current_ && current_->previous_)
            current_->previous_(type, context, text);
    }

    static inline WarningLog* current_ = nullptr;
    QtMessageHandler previous_ = nullptr;
    mutable QMutex mutex_;
    QStringList lines_;
};

// The real screens behind the gate, over fake sources.
class RealScreensTest : public ::testing::Test {
protected:
    // Hook for derived fixtures to fill the catalog. SetUp() calls it before anything else because
    // the locator is built from that catalog; steps added later would miss the construction.
    virtual void addSteps() {}
    void SetUp() override
    {
        addSteps();
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(icons.load(prebuiltDir() + QStringLiteral("/phosphor/src")));
        // Must be set before showAppRoot() loads the QML, so that bindings using Icons find it
        // when they are first evaluated.
        engine.rootContext()->setContextProperty(QStringLiteral("Icons"), &icons);
        auto db = std::make_shared<AppDatabase>(dir.path() + QStringLiteral("/app.db"));
        locator = std::make_unique<ServiceLocator>(ServiceLocator::Deps{
            AppPaths(dir.path()), db, std::nullopt, {}, nullptr, [](const QString&) {}, &catalog});
        stage = std::make_shared<FakeStartupStage>();
        stage->afterStart = QStringLiteral("engineLoad");
        gate = std::make_unique<StartupGate>(stage);
        startupModel = std::make_unique<StartupViewModel>(&source);
        setup = std::make_unique<ModelSetupController>(services);
        // Models are handed over per screen, keyed by the name of the property that receives them.
        // Both screens get theirs before the root is shown, so whichever one the gate picks first
        // already has its model.
        gate->setScreenModels(StartupGate::kStartup, {{QStringLiteral("model"), startupModel.get()}});
        gate->setScreenModels(StartupGate::kOnboarding, {{QStringLiteral("controller"), setup.get()}});
        window.resize(1280, 820);
        root = showAppRoot(engine, &window, *locator, gate.get());
        ASSERT_NE(root, nullptr);
        useScreenshotTheme(*locator);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    void TearDown() override { runTask(locator->disposeOnce()); }

    // The models behind the gate's main window, then "ready": the main window
    // once it shows, else null.
    QQuickItem* showMainWindow(ScreenModels& models)
    {
        // The models go to the gate before the stage changes, because "ready" is what makes the
        // gate create the main window and its properties have to be filled from the start.
        gate->setScreenModels(StartupGate::kMain, models.mainWindowModels());
        stage->set(QStringLiteral("ready"));
        QQuickItem* screen = nullptr;
        const bool shown = waitUntil([&] {
            screen = currentScreen(root);
            return screen && screen->objectName() == QLatin1String("main-window");
        });
        // On a timeout, screen may still point at whichever other screen was showing, so the
        // result depends on the wait and not on the pointer.
        return shown ? screen : nullptr;
    }

    // Members are destroyed in reverse order: the window and the engine go first, while the
    // models, gate, locator and icons that their QML is bound to still exist. The two screen
    // models likewise go before the fakes they were built over. Keep this order when adding
    // members.
    QTemporaryDir dir;
    IconFont icons;
    ServiceCatalog catalog;
    std::unique_ptr<ServiceLocator> locator;
    std::shared_ptr<FakeStartupStage> stage;
    std::unique_ptr<StartupGate> gate;
    FakeStartup source;
    FakeSetupServices services;
    std::unique_ptr<StartupViewModel> startupModel;
    std::unique_ptr<ModelSetupController> setup;
    QQmlEngine engine;
    QQuickWindow window;
    QQuickItem* root = nullptr;
};

TEST_F(RealScreensTest, StartupScreenShowsTheModelOfEveryIntermediateStage)
{
    // Each row pairs the name the gate's stage takes with the enum value the start-up model's
    // source takes; the two are set separately and must agree. The error row has to stay last,
    // because the reselect check after the loop uses the screen it leaves behind.
    const std::vector<std::pair<const char*, StartupStage>> table = {
        {"preflight", StartupStage::preflight}, {"modelCheck", StartupStage::modelCheck},
        {"engineLoad", StartupStage::engineLoad}, {"warmup", StartupStage::warmup},
        {"error", StartupStage::error},
    };
    for (const auto& [name, s] : table) {
        SCOPED_TRACE(name);
        // An error also carries the stage that failed, here engineLoad, and the message to show;
        // the other stages need only themselves.
        if (s == StartupStage::error)
            source.set(s, StartupStage::engineLoad, QStringLiteral("모델을 불러오지 못했습니다"));
        else
            source.set(s);
        stage->set(QString::fromLatin1(name));
        QQuickItem* headline = nullptr;
        // The headline is looked up again on every poll, since the screen may be created only
        // after the stage changes. An item that is visible but still without text does not count.
        ASSERT_TRUE(waitUntil([&] {
            headline = findVisible(currentScreen(root), QStringLiteral("init-headline"));
            return headline && !headline->property("text").toString().isEmpty();
        }));
        EXPECT_NE(findVisible(root, QStringLiteral("startup-card")), nullptr);
        EXPECT_EQ(headline->property("text").toString(), startupModel->headline());
        // Checks both directions with one line: the retry button must be visible for error and
        // must not be for the other four stages.
        EXPECT_EQ(findVisible(root, QStringLiteral("init-retry")) != nullptr, s == StartupStage::error);
        screenshot(window, QStringLiteral("real-") + QString::fromLatin1(name));
    }
    // The error's reselect goes back to the controller.
    auto* reselect = findVisible(root, QStringLiteral("init-reselect"));
    ASSERT_NE(reselect, nullptr);
    // Emits the button's signal directly rather than through a mouse click, so this step tests the
    // wiring from the signal to the source and not the button's position.
    QMetaObject::invokeMethod(reselect, "clicked");
    EXPECT_TRUE(waitUntil([&] { return source.reselects == 1; }));
}

TEST_F(RealScreensTest, SetupScreenProbesAndItsEndRunsTheStartUpAgain)
{
    // With the model and the pack both reported as present, startDownload() below is expected to
    // run through to the end without the test feeding it any download progress.
    services.installed << QStringLiteral("gemma-small");
    services.packPresent = true;
    stage->set(QStringLiteral("needsOnboarding"));
    // The name alone would only show that the right screen was picked; comparing the controller
    // also shows that the gate handed over this fixture's object.
    ASSERT_TRUE(waitUntil([&] {
        auto* screen = currentScreen(root);
        return screen && screen->objectName() == QLatin1String("onboarding")
            && screen->property("controller").value<QObject*>() == setup.get();
    }));
    // The memory probe runs once the screen has its controller.
    ASSERT_TRUE(waitUntil([&] { return !setup->memoryLine().isEmpty(); }));
    auto* start = findVisible(root, QStringLiteral("setup-start"));
    ASSERT_NE(start, nullptr);
    screenshot(window, QStringLiteral("real-setup-intro"));
    click(window, start);
    ASSERT_TRUE(waitUntil([&] { return setup->stepName() == QLatin1String("select"); }));
    setup->select(QStringLiteral("gemma-small"));
    setup->startDownload();
    // The end of setup is seen from outside, as one start request on the stage. By then the choice
    // must have been saved exactly once, which the comparison with a one-entry list checks.
    ASSERT_TRUE(waitUntil([&] { return stage->starts == 1; }));
    EXPECT_EQ(services.savedIds, QStringList{QStringLiteral("gemma-small")});
    // The fixture set afterStart to engineLoad, so the start-up card is expected to replace the
    // setup screen after that start.
    ASSERT_TRUE(waitUntil([&] {
        return findVisible(currentScreen(root), QStringLiteral("startup-card")) != nullptr;
    }));
}

// At "ready" the gate shows the real main window with the screen models'
// state, home and notifications, and nothing in it reads a null model.
TEST_F(RealScreensTest, ReadyShowsTheRealMainWindowWithItsModels)
{
    // Created before the models and the main window, so warnings printed while they are being
    // built are collected too.
    WarningLog log;
    auto* models = new ScreenModels(*locator, gate.get());
    QQuickItem* screen = showMainWindow(*models);
    ASSERT_NE(screen, nullptr) << "screen: "
                               << (currentScreen(root) ? currentScreen(root)->objectName().toStdString() : "none");
    // Each model as the screen's typed required property of its name.
    EXPECT_EQ(screen->property("windowState").value<QObject*>(), models->mainWindowState());
    EXPECT_EQ(screen->property("home").value<QObject*>(), models->homeModel());
    EXPECT_EQ(screen->property("notifications").value<QObject*>(), models->notificationsModel());
    EXPECT_EQ(screen->property("badge").value<QObject*>(), models->badgeModel());
    EXPECT_EQ(screen->property("meeting").value<QObject*>(), models->meetingModel());
    EXPECT_EQ(screen->property("startAction").value<QObject*>(), models->startAction());
    EXPECT_EQ(screen->property("meetingNotices").value<QObject*>(), models->noticesModel());
    EXPECT_EQ(screen->property("uploadFlow").value<QObject*>(), models->uploadFlow());
    // The value comparisons above would also pass for a property declared as a plain QObject or
    // var. The meta type tells them apart: it names HomeViewModel only when the QML declares that
    // type.
    const QMetaProperty home = screen->metaObject()->property(screen->metaObject()->indexOfProperty("home"));
    EXPECT_EQ(home.metaType().metaObject(), &HomeViewModel::staticMetaObject);
    ASSERT_NE(findVisible(screen, QStringLiteral("sidebar")), nullptr);
    // The home list starts empty.
    EXPECT_NE(findVisible(screen, QStringLiteral("home")), nullptr);
    auto* homeScreen = findVisible(screen, QStringLiteral("home"));
    // Follows the model one level further down: the main window must pass on its own home model to
    // the home screen inside it.
    EXPECT_EQ(homeScreen->property("home").value<QObject*>(), models->homeModel());
    screenshot(window, QStringLiteral("real-main"));

    // The notifications section shows the panel over its model.
    models->mainWindowState()->setSection(Section::notifications);
    QQuickItem* panel = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (panel = findVisible(screen, QStringLiteral("section-notifications"))) != nullptr; }));
    EXPECT_EQ(panel->property("notifications").value<QObject*>(), models->notificationsModel());

    // Back to the start-up screen during a recovery, and a fresh main window
    // at the next "ready" gets the models again.
    stage->set(QStringLiteral("engineLoad"));
    ASSERT_TRUE(waitUntil([&] { return findVisible(currentScreen(root), QStringLiteral("startup-card")) != nullptr; }));
    stage->set(QStringLiteral("ready"));
    // The screen is fetched again because the earlier pointer belongs to the main window that the
    // start-up screen replaced; it must not be used after that switch.
    ASSERT_TRUE(waitUntil([&] {
        screen = currentScreen(root);
        return screen && screen->objectName() == QLatin1String("main-window");
    }));
    EXPECT_EQ(screen->property("home").value<QObject*>(), models->homeModel());
    EXPECT_EQ(screen->property("notifications").value<QObject*>(), models->notificationsModel());
    // Gives the event loop a moment to run delayed bindings and deletions, so that warnings they
    // print are in the log before it is read.
    QTest::qWait(50);

    // Only lines that point at the app's QML or at a failed lookup count. A platform warning about
    // a missing theme, for example, has none of these markers and does not fail the test.
    QStringList qml;
    for (const QString& line : log.lines())
        if (line.contains(QLatin1String("qrc:/")) || line.contains(QLatin1String("null"))
            || line.contains(QLatin1String("TypeError")) || line.contains(QLatin1String("ReferenceError")))
            qml << line;
    EXPECT_TRUE(qml.isEmpty()) << qml.join(QLatin1Char('\n')).toStdString();
}

// The real stores behind the main window: a note opened while it is the
// live note shows the live screen with the stored lines as they arrive.
class RealStoresScreensTest : public RealScreensTest {
protected:
    // Adds the storage steps to the catalog in time for the locator, so the tests below work on a
    // real database in the temporary folder.
    void addSteps() override { addStorageSteps(catalog); }
};

TEST_F(RealStoresScreensTest, TheLiveNoteShowsItsStoredLines)
{
    WarningLog log;
    auto* models = new ScreenModels(*locator, gate.get());
    QQuickItem* screen = showMainWindow(*models);
    ASSERT_NE(screen, nullptr) << "screen: "
                               << (currentScreen(root) ? currentScreen(root)->objectName().toStdString() : "none");
    // Needed before the comparison below: if there were no live note model, a null property would
    // equal a null pointer and the check would pass.
    ASSERT_TRUE(models->liveNote());
    EXPECT_EQ(screen->property("liveNote").value<QObject*>(), models->liveNote());

    auto repo = locator->services().get<MeetingRepository>();
    const QString id = runTask(repo->createMeeting({AudioSource::mic, AudioSource::system}, 1000, QStringLiteral("주간 회의")));
    // The home list follows the notes table.
    ASSERT_TRUE(waitUntil([&] { return models->homeModel()->rowCount() == 1; }));
    // The note is marked as live before it is opened, so the page already finds it to be the live
    // one when it decides which layout to show.
    models->liveNote()->follow(id);
    models->mainWindowState()->navigation().openNote(id);
    // The note page shows the recording's live layout.
    QPointer<QQuickItem> live;
    // findChild() also returns items that are hidden or switched off, so finding the layout is not
    // enough and its active property is checked as well.
    ASSERT_TRUE(waitUntil([&] {
        live = screen->findChild<QQuickItem*>(QStringLiteral("note-live"));
        return live && live->property("active").toBool();
    }));
    qint64 last = 0;
    for (int i = 0; i < 3; ++i)
        last = runTask(repo->addSegment(id, i % 2 ? AudioSource::mic : AudioSource::system, i * 1000, i * 1000 + 900,
                                 QStringLiteral("줄 %1").arg(i)));
    // The model is awaited first and the drawn line after it, so a failure shows whether the lines
    // did not reach the model or did not reach the screen.
    ASSERT_TRUE(waitUntil([&] { return models->liveNote()->transcript()->count() == 3; }));
    // The lines are the page's own; the dock floats over them.
    ASSERT_TRUE(waitUntil([&] { return findVisible(screen, QStringLiteral("live-line-") + QString::number(last)) != nullptr; }))
        << "no line item";
    screenshot(window, QStringLiteral("real-live-note"));

    // Another note is not the live one: the library's page shows instead.
    models->mainWindowState()->navigation().openNote(QStringLiteral("00000000-0000-4000-8000-000000000000"));
    // The page may either switch the live layout off or destroy it. The QPointer turns null when
    // the item is deleted, so both outcomes satisfy the wait without touching a dead item.
    ASSERT_TRUE(waitUntil([&] { return !live || !live->property("active").toBool(); }));

    QStringList qml;
    for (const QString& line : log.lines())
        if (line.contains(QLatin1String("qrc:/")) || line.contains(QLatin1String("TypeError"))
            || line.contains(QLatin1String("ReferenceError")))
            qml << line;
    EXPECT_TRUE(qml.isEmpty()) << qml.join(QLatin1Char('\n')).toStdString();
}

// The whole start as the host runs it, on a temporary HOME with every XDG
// folder inside it: the old data directory is taken over and, with no model
// chosen yet, the real first-run setup shows over the real catalog.
TEST(LaunchAppTest, FreshHomeShowsTheRealSetupScreen)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString h = home.path();
    // HOME and the XDG folders have to be set before launchApp(), so that the paths it works out
    // lie inside the temporary folder and not in the user's own.
    qputenv("HOME", h.toUtf8());
    const std::vector<std::pair<const char*, QString>> xdg = {
        {"XDG_DATA_HOME", h + QStringLiteral("/.local/share")}, {"XDG_CONFIG_HOME", h + QStringLiteral("/.config")},
        {"XDG_CACHE_HOME", h + QStringLiteral("/.cache")},      {"XDG_STATE_HOME", h + QStringLiteral("/.local/state")},
        {"XDG_RUNTIME_DIR", h + QStringLiteral("/run")},
    };
    for (const auto& [name, path] : xdg) {
        QDir().mkpath(path);
        qputenv(name, path.toUtf8());
    }
    // The XDG rules require the runtime folder to be accessible to its owner only, and mkpath()
    // gives no such guarantee, so the mode is set explicitly.
    QFile::setPermissions(h + QStringLiteral("/run"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // Plays the part of the data an earlier installation left behind. The marker file is looked
    // for under the new folder at the end of the test.
    QDir().mkpath(h + QStringLiteral("/.local/share/dev.skylance.app/recordings"));
    {
        // The inner block closes the file before the start-up moves its folder.
        QFile marker(h + QStringLiteral("/.local/share/dev.skylance.app/recordings/keep.txt"));
        ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    }

    QQmlEngine engine;
    QQuickWindow window;
    window.resize(1000, 680);
    // Stands in for whatever the host's window already shows; launchApp() is expected to hide it
    // once its own root is there, which is checked below.
    auto* placeholder = new QQuickItem(window.contentItem());
    placeholder->setObjectName(QStringLiteral("placeholderRoot"));
    launchApp(engine, &window);
    window.show();
    QQuickItem* root = nullptr;
    QObject* controller = nullptr;
    // Root, screen and controller are all read afresh on each poll, because they appear one after
    // another during the start. The limit is longer than in the other tests since this one goes
    // through the whole real start-up.
    ASSERT_TRUE(waitUntil(
        [&] {
            root = window.contentItem()->findChild<QQuickItem*>(QStringLiteral("appRoot"));
            auto* screen = currentScreen(root);
            controller = screen ? screen->property("controller").value<QObject*>() : nullptr;
            return screen && screen->objectName() == QLatin1String("onboarding") && controller;
        },
        20000))
        << "screen: " << (currentScreen(root) ? currentScreen(root)->objectName().toStdString() : std::string("none"));
    EXPECT_FALSE(placeholder->isVisible());
    auto* setup = qobject_cast<ModelSetupController*>(controller);
    ASSERT_NE(setup, nullptr);
    // Here launchApp() itself must have published Icons; the test sets nothing. A non-empty glyph
    // for a known name shows that the font's table was really loaded and not just the object
    // registered.
    auto* icons = qobject_cast<IconFont*>(engine.rootContext()->contextProperty(QStringLiteral("Icons")).value<QObject*>());
    ASSERT_NE(icons, nullptr);
    EXPECT_FALSE(icons->glyph(QStringLiteral("house")).isEmpty());

    // The probe reads this machine's memory; the tiles are the catalog's.
    ASSERT_TRUE(waitUntil([&] { return !setup->memoryLine().isEmpty() || !setup->errorText().isEmpty(); }));
    EXPECT_TRUE(setup->errorText().isEmpty()) << setup->errorText().toStdString();
    auto* start = findVisible(root, QStringLiteral("setup-start"));
    ASSERT_NE(start, nullptr);
    screenshot(window, QStringLiteral("launch-setup"));
    click(window, start);
    ASSERT_TRUE(waitUntil([&] { return setup->stepName() == QLatin1String("select"); }));
    EXPECT_EQ(setup->tiles().size(), ModelCatalog::builtIn().llmModels().size());
    EXPECT_NE(findVisible(root, QStringLiteral("setup-download")), nullptr);

    // Together these checks show a move and not a copy: the marker is under the new folder, the
    // logs folder has been created beside it, and the old folder is gone.
    const QString support = h + QStringLiteral("/.local/share/net.kestrin.orvane");
    EXPECT_TRUE(QFileInfo::exists(support + QStringLiteral("/recordings/keep.txt")));
    EXPECT_TRUE(QFileInfo(support + QStringLiteral("/logs")).isDir());
    EXPECT_FALSE(QFileInfo::exists(h + QStringLiteral("/.local/share/dev.skylance.app")));
}

}  // namespace
}  // namespace orv::test
