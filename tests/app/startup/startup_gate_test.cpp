#include "app/startup/service_locator.h"
#include "app/database/app_database.h"
#include "app/startup/startup_gate.h"
#include "tests/support/run_task.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "tests/app/startup/fake_stage.h"

namespace orv::test {
namespace {

template <typename F> bool pumpUntil(F condition, int timeoutMs = 5000)
{
    QElapsedTimer t;
    t.start();
    while (!condition()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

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

// The root in a real window over a locator with a fake start-up stage.
class AppRootTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        auto db = std::make_shared<AppDatabase>(dir.path() + QStringLiteral("/app.db"));
        locator = std::make_unique<ServiceLocator>(ServiceLocator::Deps{
            AppPaths(dir.path()), db, std::nullopt, {}, nullptr, [](const QString&) {}, &catalog});
        stage = std::make_shared<FakeStage>();
        gate = std::make_unique<StartupGate>(stage);
        window = std::make_unique<QQuickWindow>();
        window->resize(1280, 820);
        root = showAppRoot(engine, window.get(), *locator, gate.get());
        ASSERT_NE(root, nullptr);
        window->show();
    }
    void TearDown() override
    {
        window.reset();
        runTask(locator->disposeOnce());
    }
    QString pageName()
    {
        // The item the gate's loader holds now.
        auto* view = root->findChild<QQuickItem*>(QStringLiteral("gateView"));
        if (!view)
            return {};
        auto* current = view->property("current").value<QQuickItem*>();
        return current ? current->objectName() : QString();
    }
    void screenshot(const QString& name)
    {
        const QString out = qEnvironmentVariable("ORVANE_SCREENSHOT_DIR");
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
    std::shared_ptr<FakeStage> stage;
    std::unique_ptr<StartupGate> gate;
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
        ASSERT_TRUE(pumpUntil([&] { return pageName() == QString::fromLatin1(page); })) << pageName().toStdString();
        screenshot(QString::fromLatin1(s));
    }
}

TEST_F(AppRootTest, FinishingSetupRunsTheStartUpAgainAndMovesOn)
{
    stage->set(QStringLiteral("needsOnboarding"));
    ASSERT_TRUE(pumpUntil([&] { return pageName() == QLatin1String("onboarding"); }));
    auto* done = root->findChild<QQuickItem*>(QStringLiteral("setup-done"));
    ASSERT_NE(done, nullptr);
    gate->finishSetup();
    EXPECT_EQ(stage->starts, 1);
    ASSERT_TRUE(pumpUntil([&] { return pageName() == QLatin1String("startup"); }));
    stage->set(QStringLiteral("ready"));
    ASSERT_TRUE(pumpUntil([&] { return pageName() == QLatin1String("main"); }));
}

TEST_F(AppRootTest, ThemeFollowsTheLocatorsThemeModeAtOnce)
{
    QObject* theme = root->property("theme").value<QObject*>();
    ASSERT_NE(theme, nullptr);
    EXPECT_FALSE(theme->property("dark").toBool());
    EXPECT_EQ(root->property("title").toString(), QStringLiteral("Orvane"));
    EXPECT_EQ(window->title(), QStringLiteral("Orvane"));
    const QColor light = theme->property("background").value<QColor>();
    locator->setThemeMode(ServiceLocator::kDark);
    EXPECT_TRUE(theme->property("dark").toBool());
    EXPECT_NE(theme->property("background").value<QColor>(), light);
    QObject* palette = theme->property("palette").value<QObject*>();
    ASSERT_NE(palette, nullptr);
    EXPECT_EQ(palette->property("error").value<QColor>(), QColor("#FF8A80"));
    stage->set(QStringLiteral("ready"));
    ASSERT_TRUE(pumpUntil([&] { return pageName() == QLatin1String("main"); }));
    screenshot(QStringLiteral("ready-dark"));
    locator->setThemeMode(ServiceLocator::kLight);
    EXPECT_EQ(palette->property("error").value<QColor>(), QColor("#D93025"));
}

TEST_F(AppRootTest, ALoadableScreenIsShownInsteadOfItsPlaceholder)
{
    const QString file = dir.path() + QStringLiteral("/Custom.qml");
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("import QtQuick\nRectangle { objectName: \"main\"; property var model; color: \"green\" }\n");
    f.close();
    gate->setPageUrl(StartupGate::kMain, QUrl::fromLocalFile(file));
    stage->set(QStringLiteral("ready"));
    ASSERT_TRUE(pumpUntil([&] {
        auto* view = root->findChild<QQuickItem*>(QStringLiteral("gateView"));
        auto* item = view ? view->property("current").value<QQuickItem*>() : nullptr;
        return item && item->metaObject()->indexOfProperty("model") >= 0 && item->property("color").value<QColor>() == QColor("green");
    }));
}

}  // namespace
}  // namespace orv::test

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
