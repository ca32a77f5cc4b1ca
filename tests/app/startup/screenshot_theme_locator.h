#pragma once

// With ORVANE_SCREENSHOT_THEME set, the real root over a locator opens in that
// theme as after a user's choice: the stored setting, restored as at a start,
// so the start's own restore cannot put the light theme back afterwards.

#include "app/database/settings_store.h"
#include "app/startup/service_locator.h"
#include "tests/app/screens/shared/screenshot_theme.h"
#include "tests/support/run_task.h"

namespace orv::test {

inline void useScreenshotTheme(ServiceLocator& locator)
{
    if (screenshotTheme().isEmpty())
        return;
    const AppSettings stored = runTask(locator.settings().load());
    runTask(locator.settings().save(stored.copyWith({.appearance = screenshotTheme()})));
    runTask(locator.applyThemeMode());
}

}  // namespace orv::test
