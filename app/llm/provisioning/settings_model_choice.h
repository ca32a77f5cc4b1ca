#pragma once

#include "app/database/settings_store.h"
#include "app/llm/provisioning/startup_controller.h"

namespace orv {

// The start-up sequence's model choice: the settings' modelId, read afresh.
inline StartupController::ModelChoice settingsModelChoice(SettingsStore& store)
{
    return [&store]() -> QCoro::Task<std::optional<QString>> {
        auto loading = store.load();
        const AppSettings settings = co_await std::move(loading);
        co_return std::optional<QString>(settings.modelId());
    };
}

}  // namespace orv
