/*
 * Opens the application's real main window, on the offscreen platform unless the environment names
 * another, and checks its size, minimum, position, content and icon.
 */
#include "host/host_window.h"

#include <QGuiApplication>
#include <QIcon>
#include <QPixmap>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <gtest/gtest.h>

TEST(HostWindow, OpensAtInitialSizeCentredWithMinimum)
{
    QQmlApplicationEngine engine;
    // The shared screens module the window's theme comes from.
    engine.addImportPath(QStringLiteral("qrc:/"));
    QQuickWindow* window = orv::host::openMainWindow(engine);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->minimumSize(), QSize(1000, 640));
    EXPECT_EQ(window->size(), QSize(1280, 820));
    const QRect area = window->screen()->availableGeometry();
    // A window larger than the work area cannot be expected to sit centred in it, so the position
    // is checked only when 1280 by 820 fits.
    if (area.width() >= 1280 && area.height() >= 820)
        EXPECT_EQ(QRect(window->position(), window->size()).center(), area.center());
    EXPECT_NE(window->findChild<QQuickItem*>(QStringLiteral("placeholderRoot")), nullptr);
    // The app's own icon, drawn, not a generic one.
    EXPECT_FALSE(window->icon().isNull());
    EXPECT_FALSE(window->icon().pixmap(QSize(48, 48)).isNull());
}

int main(int argc, char** argv)
{
    // Qt picks its platform when the QGuiApplication is constructed, so this has to come first. A
    // value already set wins, which allows a run on a real display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
