#pragma once

// The real main window behind the start-up gate over a test's locator: the
// screen models the app makes, the icon font and a start-up stage moved to
// "ready" by hand. Declare it after the locator, so it goes first.

#include "app/screens/shared/models/icon_font.h"
#include "app/startup/service_locator.h"
#include "app/startup/startup_gate.h"
#include "app/startup/wiring_screens.h"
#include "tests/app/startup/screenshot_theme_locator.h"
#include "tests/app/startup/fake_startup_stage.h"
#include "tests/support/quick_items.h"
#include "tests/support/test_env.h"
#include "tests/support/wait_until.h"

#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

namespace orv::test {

struct MainWindowHarness {
    // Shows the window at the size until the main window is the gate's screen.
    void show(ServiceLocator& locator, QSize size)
    {
        ASSERT_TRUE(icons.load(prebuiltDir() + QStringLiteral("/phosphor/src")));
        engine.rootContext()->setContextProperty(QStringLiteral("Icons"), &icons);
        stage = std::make_shared<FakeStartupStage>();
        gate = std::make_unique<StartupGate>(stage);
        models = new ScreenModels(locator, gate.get());
        gate->setScreenModels(StartupGate::kMain, models->mainWindowModels());
        window.resize(size);
        root = showAppRoot(engine, &window, locator, gate.get());
        ASSERT_NE(root, nullptr);
        useScreenshotTheme(locator);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        stage->set(QStringLiteral("ready"));
        ASSERT_TRUE(waitUntil([&] {
            screen = currentScreen(root);
            return screen && screen->objectName() == QLatin1String("main-window");
        }));
    }

    IconFont icons;
    std::shared_ptr<FakeStartupStage> stage;
    std::unique_ptr<StartupGate> gate;
    ScreenModels* models = nullptr;  // the gate's child
    QQmlEngine engine;
    QQuickWindow window;
    QQuickItem* root = nullptr;
    QQuickItem* screen = nullptr;
};

}  // namespace orv::test
