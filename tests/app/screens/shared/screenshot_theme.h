#pragma once

// With ORVANE_SCREENSHOT_THEME set ("dark" or "light"), the screens of a test
// process paint in that theme, so one run per theme gives the screenshots of
// both.

#include "app/screens/shared/models/app_theme.h"

#include <QQuickWindow>
#include <QString>
#include <QtGlobal>

namespace orv::test {

inline QString screenshotTheme() { return qEnvironmentVariable("ORVANE_SCREENSHOT_THEME"); }

// For screens shown without the app's root (which follows the locator).
inline void useScreenshotTheme(QQuickWindow* window)
{
    if (!screenshotTheme().isEmpty())
        Themes::instance()->setMode(screenshotTheme());
    Themes::instance()->applyToApplication();
    Themes::instance()->paintWindow(window);
}

}  // namespace orv::test
