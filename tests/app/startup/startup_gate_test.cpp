/*
 * The gate turns a start-up stage into a page, and the root's loader puts that page's screen into
 * the window. The plain tests ask the gate directly, including the case where a failed database
 * check overrides the stage. The AppRootTest cases build a real window, set the fake stage and
 * read back the item that the loader holds. A page shows a placeholder until the gate has the
 * models for its screen, so the tests that load their own QML file set both a URL and models.
 */
#include "app/startup/service_locator.h"
#include "app/database/app_database.h"
#include "app/startup/database_check.h"
#include "app/screens/home/models/database_error_view_model.h"
#include "app/screens/shared/models/app_theme.h"
#include "app/startup/startup_gate.h"
#include "tests/support/run_task.h"
#include "tests/support/wait_until.h"

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "tests/support/qml_warnings.h"
#include "tests/app/startup/fake_startup_stage.h"

namespace orv::test {
namespace {

// Seven stages share three pages. The error stage has no page of its own: it stays on the start-up
// page, as preflight and warmup do.
TEST(StartupGateTest, PageForEveryStage)
{
    const std::vector<std::pair<const char*, QString>> table = {
        {"preflight", StartupGate::kStartup},  {"modelCheck", StartupGate::kStartup},
        {"needsOnboarding", StartupGate::kOnboarding}, {"engineLoad", StartupGate::kStartup},
        {"warmup", StartupGate::kStartup},     {"ready", StartupGate::kMain},
        {"error", StartupGate::kStartup},
    };
    for (const auto& [stage, page] : table)
        EXPECT_EQ(StartupGate::pageForStage(QString::fromLatin1(stage)), page) << stage;
}

// While the database check holds a problem the gate shows the database error
// screen whatever the model's stage; its retry and folder reach the check.
TEST(StartupGateTest, ADatabaseProblemTakesThePageUntilTheFileOpens)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("app.db"));
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // A file filled with one repeated byte exists and can be read but is no database, so the
        // check must report it as damaged.
        f.write(QByteArray(4096, char(0x42)));
    }
    auto db = std::make_shared<AppDatabase>(file);
    DatabaseCheck check(db, file);
    auto stage = std::make_shared<FakeStartupStage>();
    StartupGate gate(stage);
    QStringList opened;
    // The callback records the folder, so the test sees what openFolder() passes on without
    // opening a file manager.
    gate.setDatabaseCheck(&check, [&opened](const QString& folder) { opened << folder; });
    int screens = 0;
    QObject::connect(&gate, &StartupGate::screenChanged, [&screens] { ++screens; });
    EXPECT_EQ(gate.page(), StartupGate::kStartup) << "nothing to show before a check";

    EXPECT_FALSE(runTask(check.check()));
    EXPECT_EQ(gate.page(), StartupGate::kDatabase);
    // The count is exact: going from the start-up page to the database page announces one change.
    EXPECT_EQ(screens, 1);
    EXPECT_EQ(gate.pageUrl(), QUrl(QStringLiteral("qrc:/Orvane/Screens/DatabaseErrorScreen.qml")));
    EXPECT_TRUE(gate.pageHasModels());
    DatabaseErrorViewModel* model = gate.databaseModel();
    ASSERT_NE(model, nullptr);
    // The gate supplies this page's model itself; the test never calls setScreenModels() for it.
    EXPECT_EQ(gate.screenModel(StartupGate::kDatabase, QStringLiteral("model")), model);
    EXPECT_EQ(model->kind(), QStringLiteral("damaged"));
    EXPECT_EQ(model->pathLine(), QStringLiteral("파일 위치: ") + file);
    // The stage moves on behind the error page. The gate must still follow it, since the page
    // after the retry is main and not start-up.
    stage->set(QStringLiteral("ready"));
    EXPECT_EQ(gate.page(), StartupGate::kDatabase) << "the model's stage does not take over";

    model->openFolder();
    EXPECT_EQ(opened, QStringList{dir.path()});
    // With the damaged file gone, the retry can open the database at the same path. retry() is not
    // awaited here, so the test polls the check.
    ASSERT_TRUE(QFile::remove(file));
    model->retry();
    ASSERT_TRUE(waitUntil([&] { return check.isOpen(); }));
    EXPECT_EQ(gate.page(), StartupGate::kMain);
    db->close();
}

// The root in a real window over a locator with a fake start-up stage.
class AppRootTest : public ::testing::Test {
protected:
    // The gate gets the fake stage directly and the locator gets an empty catalog, so a test
    // drives the pages with stage->set() alone. The root is built before the window is shown, and
    // a null root ends the set-up there.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        auto db = std::make_shared<AppDatabase>(dir.path() + QStringLiteral("/app.db"));
        locator = std::make_unique<ServiceLocator>(ServiceLocator::Deps{
            AppPaths(dir.path()), db, std::nullopt, {}, nullptr, [](const QString&) {}, &catalog});
        stage = std::make_shared<FakeStartupStage>();
        // FinishingSetupRunsTheStartUpAgainAndMovesOn relies on this: after the restart the page
        // must be start-up, which is the page of engineLoad.
        stage->afterStart = QStringLiteral("engineLoad");
        gate = std::make_unique<StartupGate>(stage);
        window = std::make_unique<QQuickWindow>();
        window->resize(1280, 820);
        root = showAppRoot(engine, window.get(), *locator, gate.get());
        ASSERT_NE(root, nullptr);
        window->show();
    }
    void TearDown() override
    {
        // The window goes before the locator is disposed, so no window is left on show while the
        // services shut down.
        window.reset();
        runTask(locator->disposeOnce());
    }
    // The item the gate's loader holds now.
    QQuickItem* currentItem()
    {
        // Looked up afresh at each call, because the loader replaces its item when the page or its
        // models change. Null means that there is no view or no item yet.
        auto* view = root->findChild<QQuickItem*>(QStringLiteral("gateView"));
        return view ? view->property("current").value<QQuickItem*>() : nullptr;
    }
    QString pageName()
    {
        QQuickItem* current = currentItem();
        // An empty name stands for no item, so a wait that compares names keeps polling instead of
        // reading through null.
        return current ? current->objectName() : QString();
    }
    // A screen file of the temporary folder for `page`, taking `model`.
    void useScreen(const QString& page, const QString& name, const QByteArray& color)
    {
        const QString file = dir.path() + u'/' + name + QStringLiteral(".qml");
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The name serves as both file name and objectName, so pageName() returns it once the
        // screen is loaded. The model is a required property: QML cannot create the item unless
        // the gate passes one.
        f.write("import QtQuick\nRectangle { objectName: \"" + name.toUtf8()
                + "\"; required property QtObject model; color: \"" + color + "\" }\n");
        // Closing flushes the text to disk before the gate learns the URL and the loader may read
        // the file.
        f.close();
        gate->setPageUrl(page, QUrl::fromLocalFile(file));
    }
    void screenshot(const QString& name)
    {
        const QString out = qEnvironmentVariable("ORVANE_SCREENSHOT_DIR");
        // Without the environment variable nothing is grabbed, and the tests run the same apart
        // from the pictures.
        if (out.isEmpty())
            return;
        EXPECT_EQ(root->size(), QSizeF(1280, 820));
        QImage image = window->grabWindow();
        ASSERT_FALSE(image.isNull());
        EXPECT_TRUE(image.save(out + QStringLiteral("/gate-") + name + QStringLiteral(".png")));
    }

    QTemporaryDir dir;
    ServiceCatalog catalog;
    std::unique_ptr<ServiceLocator> locator;
    std::shared_ptr<FakeStartupStage> stage;
    std::unique_ptr<StartupGate> gate;
    // Members are destroyed in reverse order, so the engine outlives the window with its QML
    // items, and the catalog outlives the locator that holds its address. Keep this order when
    // adding members.
    QQmlEngine engine;
    std::unique_ptr<QQuickWindow> window;
    QQuickItem* root = nullptr;
};

TEST_F(AppRootTest, GateShowsTheScreenOfEachStageAndFollowsChanges)
{
    const std::vector<std::pair<const char*, const char*>> table = {
        {"preflight", "startup"}, {"needsOnboarding", "onboarding"}, {"engineLoad", "startup"},
        {"warmup", "startup"},    {"ready", "main"},                 {"error", "startup"},
    };
    for (const auto& [s, page] : table) {
        SCOPED_TRACE(s);
        stage->set(QString::fromLatin1(s));
        // Neighbouring stages can share a page: from engineLoad to warmup the name is startup
        // already, so the wait ends at once. From warmup to ready it has to wait for main.
        ASSERT_TRUE(waitUntil([&] { return pageName() == QString::fromLatin1(page); })) << pageName().toStdString();
        screenshot(QString::fromLatin1(s));
    }
}

TEST_F(AppRootTest, FinishingSetupRunsTheStartUpAgainAndMovesOn)
{
    stage->set(QStringLiteral("needsOnboarding"));
    ASSERT_TRUE(waitUntil([&] { return pageName() == QLatin1String("onboarding"); }));
    auto* done = root->findChild<QQuickItem*>(QStringLiteral("setup-done"));
    ASSERT_NE(done, nullptr);
    // Finding the setup-done item shows that the onboarding page is really loaded; the test then
    // calls the gate directly instead of clicking it.
    gate->finishSetup();
    EXPECT_EQ(stage->starts, 1);
    ASSERT_TRUE(waitUntil([&] { return pageName() == QLatin1String("startup"); }));
    stage->set(QStringLiteral("ready"));
    ASSERT_TRUE(waitUntil([&] { return pageName() == QLatin1String("main"); }));
}

// What the root and its screens paint follows the locator's theme mode at once.
TEST_F(AppRootTest, TheRootAndItsScreenPaintTheThemeInForceAtOnce)
{
    Themes* themes = Themes::instance();
    EXPECT_EQ(root->property("title").toString(), QStringLiteral("Orvane"));
    EXPECT_EQ(window->title(), QStringLiteral("Orvane"));
    // Both lambdas read the property again at each call, so they give the colour in force at that
    // moment and not one kept from before the switch.
    auto background = [&] { return root->findChild<QQuickItem*>(QStringLiteral("rootBackground"))->property("color").value<QColor>(); };
    auto screenColour = [&] { return currentItem()->property("color").value<QColor>(); };
    struct Case {
        QString mode;
        const AppTheme* theme;
    };
    for (const Case& c : {Case{ServiceLocator::kDark, themes->dark()}, Case{ServiceLocator::kLight, themes->light()}}) {
        // No wait follows the switch: the root, the window, the screen and the attached palette
        // must have the new colours by the time setThemeMode() returns.
        locator->setThemeMode(c.mode);
        EXPECT_EQ(background(), c.theme->background) << c.mode.toStdString();
        EXPECT_EQ(window->color(), c.theme->background) << c.mode.toStdString();
        EXPECT_EQ(screenColour(), c.theme->surfaceContainer) << c.mode.toStdString();
        EXPECT_EQ(AppPalette::of(root)->error(), c.theme->palette()->error()) << c.mode.toStdString();
    }
    // The loop ended in light mode. Going back to dark first makes the main page load under dark
    // and then change to light while it is on show. Its placeholder paints the theme's background,
    // where the start-up one paints surfaceContainer.
    locator->setThemeMode(ServiceLocator::kDark);
    stage->set(QStringLiteral("ready"));
    ASSERT_TRUE(waitUntil([&] { return pageName() == QLatin1String("main"); }));
    EXPECT_EQ(screenColour(), themes->dark()->background);
    screenshot(QStringLiteral("ready-dark"));
    locator->setThemeMode(ServiceLocator::kLight);
    EXPECT_EQ(screenColour(), themes->light()->background);
}

TEST_F(AppRootTest, ALoadableScreenIsShownInsteadOfItsPlaceholder)
{
    useScreen(StartupGate::kMain, QStringLiteral("custom"), "green");
    QObject model;
    // The URL and the models are both set before ready arrives, so the main page can load the
    // custom screen when it first appears.
    gate->setScreenModels(StartupGate::kMain, {{QStringLiteral("model"), &model}});
    stage->set(QStringLiteral("ready"));
    ASSERT_TRUE(waitUntil([&] {
        auto* item = currentItem();
        return item && item->objectName() == QLatin1String("custom")
            && item->property("color").value<QColor>() == QColor("green");
    }));
    // Its models come as its required properties.
    EXPECT_EQ(currentItem()->property("model").value<QObject*>(), &model);
}

// A page shows its placeholder until the gate holds its screen's models; new
// models for the page on show load its screen again over them.
TEST_F(AppRootTest, ThePageShowsItsScreenOnceItHasItsModels)
{
    useScreen(StartupGate::kStartup, QStringLiteral("custom-startup"), "blue");
    EXPECT_EQ(pageName(), QLatin1String("startup"));  // the placeholder: no models yet
    QObject first;
    gate->setScreenModels(StartupGate::kStartup, {{QStringLiteral("model"), &first}});
    ASSERT_TRUE(waitUntil([&] { return pageName() == QLatin1String("custom-startup"); }));
    EXPECT_EQ(currentItem()->property("model").value<QObject*>(), &first);

    // The same models again change nothing.
    QQuickItem* shown = currentItem();
    // The same item pointer afterwards proves that the screen was not loaded again, so whatever
    // state it held is kept.
    gate->setScreenModels(StartupGate::kStartup, {{QStringLiteral("model"), &first}});
    EXPECT_EQ(currentItem(), shown);
    QObject second;
    gate->setScreenModels(StartupGate::kStartup, {{QStringLiteral("model"), &second}});
    // The old and the new screen have the same objectName, so the wait looks at the model to tell
    // them apart. It also allows for a moment with no item during the reload.
    ASSERT_TRUE(waitUntil([&] {
        return currentItem() && currentItem()->property("model").value<QObject*>() == &second;
    }));
    EXPECT_EQ(gate->screenModel(StartupGate::kStartup, QStringLiteral("model")), &second);

    // The page's URL is still set, yet without models the page falls back to its placeholder.
    gate->clearScreenModels(StartupGate::kStartup);
    ASSERT_TRUE(waitUntil([&] { return pageName() == QLatin1String("startup"); }));
}

}  // namespace
}  // namespace orv::test
