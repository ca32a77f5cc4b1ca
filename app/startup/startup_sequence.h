#pragma once

#include "app/core/app_paths.h"
#include "app/startup/database_check.h"
#include "app/startup/exit_hook.h"
#include "app/startup/legacy_migration.h"
#include "app/startup/service_locator.h"

#include <QCoro/QCoroTask>
#include <functional>
#include <memory>
#include <optional>

namespace orv {

// The support directory of the platform after the one-time legacy
// migration. Throws FileSystemException when the platform gives none.
QCoro::Task<AppPaths> prepareAppPaths(LogFn log = {});

// What the entry point needs from its caller.
struct StartupOptions {
    // The support directory; the platform's (after the legacy migration)
    // when empty.
    QString supportDir;
    std::optional<CloudConfig> cloud;
    // Initialises the backend client; called only with a configuration.
    std::function<QCoro::Task<void>(const CloudConfig&)> initBackend;
    // Makes the worker hosts and channel clients into the bag ("LlmWorkerHost",
    // "KnowledgeChannel", "HelperClient", "MeetingChannel", "WhisperBackend").
    std::function<void(ServiceRegistry&, const AppPaths&)> makeGiven;
    // Shows the root view over the locator.
    std::function<void(ServiceLocator&)> showRoot;
    // Shows why the database cannot be used while the check holds the
    // start-up; called with null once it opens, before the root is shown.
    std::function<void(DatabaseCheck*)> showDatabaseProblem;
    const ServiceCatalog* catalog = nullptr;
    Clock* clock = nullptr;
    LogFn console;
    // Where the exit hook listens; the running application when null.
    QCoreApplication* app = nullptr;
};

// The services in their order over the given database, else a fresh one on
// the paths' "app.db", after the directories are made.
QCoro::Task<std::shared_ptr<ServiceLocator>> buildServices(std::optional<CloudConfig> cloud, AppPaths paths,
                                                           ServiceRegistry given, const ServiceCatalog* catalog = nullptr,
                                                           Clock* clock = nullptr, LogFn console = {},
                                                           std::shared_ptr<AppDatabase> database = nullptr);

// What the running application keeps until the process ends.
struct RunningApp {
    std::shared_ptr<ServiceLocator> locator;
    std::shared_ptr<ExitHook> exitHook;
};

// The entry point: paths and migration, backend, the database check, services,
// exit hook, root view, attaches, ServiceLocator.start, then the model's
// start-up, which it awaits. A database that cannot be used holds the start
// (showDatabaseProblem) until a check finds it open; nothing uses it before.
// Fails (and shows nothing) when the paths or the services cannot be made.
// ready is called with the running app as soon as the root is shown.
QCoro::Task<void> startApp(StartupOptions options, std::function<void(RunningApp)> ready = {});

}  // namespace orv
