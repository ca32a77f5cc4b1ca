/*
 * Brings the application up as a chain of coroutines in which each stage is awaited before the
 * next begins. startApp settles the support directory, holds at the database until it can be used,
 * then hands that same database to buildServices. The resulting locator goes to the exit hook,
 * showRoot and the caller before its attaches and its own start run. An exception from an awaited
 * stage leaves startApp, so the later stages do not run.
 */
#include "app/startup/startup_sequence.h"

#include "app/database/app_database.h"

#include <QCoreApplication>
#include <QDebug>

namespace orv {

namespace {

void printLine(const QString& line)
{
    qDebug().noquote() << line;
}

}  // namespace

QCoro::Task<AppPaths> prepareAppPaths(LogFn log)
{
    const QString dir = AppPaths::platformSupportDir();
    if (dir.isEmpty())
        throw FileSystemException(QStringLiteral("no application-support directory"));
    LegacyMigration migration(LegacyMigration::fromEnvironment(dir, log ? log : LogFn(printLine)));
    auto migrate = migration.run();
    co_await migrate;
    co_return AppPaths(dir);
}

QCoro::Task<std::shared_ptr<ServiceLocator>> buildServices(std::optional<CloudConfig> cloud, AppPaths paths,
                                                           ServiceRegistry given, const ServiceCatalog* catalog,
                                                           Clock* clock, LogFn console,
                                                           std::shared_ptr<AppDatabase> database)
{
    auto ensure = paths.ensureDirectories(console);
    co_await ensure;
    // startApp passes the database it has already checked; this fallback serves callers that give
    // none.
    if (!database)
        database = std::make_shared<AppDatabase>(paths.databaseFile());
    ServiceLocator::Deps deps{paths, std::move(database), std::move(cloud),
                              std::move(given), clock, std::move(console), catalog};
    co_return std::make_shared<ServiceLocator>(std::move(deps));
}

QCoro::Task<void> startApp(StartupOptions options, std::function<void(RunningApp)> ready)
{
    const LogFn console = options.console ? options.console : LogFn(printLine);
    AppPaths paths(options.supportDir);
    // With no directory given, paths was built from an empty string and is replaced here before
    // anything reads it.
    if (options.supportDir.isEmpty()) {
        auto prepare = prepareAppPaths(console);
        paths = co_await prepare;
    }
    if (options.cloud && options.initBackend) {
        auto init = options.initBackend(*options.cloud);
        co_await init;
    }
    // The database is opened before any service is made, so no service runs
    // against a file that cannot serve it.
    auto ensure = paths.ensureDirectories(console);
    co_await ensure;
    auto database = std::make_shared<AppDatabase>(paths.databaseFile());
    auto check = std::make_shared<DatabaseCheck>(database, paths.databaseFile(), console);
    auto first = check->check();
    const bool open = co_await first;
    if (!open) {
        // The receiver gets a raw pointer, valid while this coroutine holds the shared one; the
        // null call after untilOpen tells it to let go.
        if (options.showDatabaseProblem)
            options.showDatabaseProblem(check.get());
        auto opened = check->untilOpen();
        co_await opened;
        if (options.showDatabaseProblem)
            options.showDatabaseProblem(nullptr);
    }

    ServiceRegistry given;
    if (options.makeGiven)
        options.makeGiven(given, paths);
    auto build = buildServices(options.cloud, paths, std::move(given), options.catalog, options.clock, console,
                               std::move(database));
    std::shared_ptr<ServiceLocator> locator = co_await build;

    // The hook holds the locator weakly so that it does not keep the services alive; once they are
    // gone, an exit has nothing to dispose.
    std::weak_ptr<ServiceLocator> weak = locator;
    auto hook = std::make_shared<ExitHook>(ExitHook::Deps{
        .disposeOnce = [weak]() -> QCoro::Task<void> {
            auto l = weak.lock();
            return l ? l->disposeOnce() : ExitHook::nothingToDispose();
        },
        .clock = options.clock,
        .log = console,
        .exit = {},
    });
    hook->install(options.app ? options.app : QCoreApplication::instance());

    if (options.showRoot)
        options.showRoot(*locator);
    // Both are locals of this coroutine, so a receiver that needs them after the start-up must
    // keep its copy.
    if (ready)
        ready(RunningApp{locator, hook});

    locator->startAttaches();
    locator->start();
    // Awaited last, with the root already on show; without a start-up port the sequence simply
    // ends here.
    if (auto startup = locator->ports().startup) {
        auto model = startup->start();
        co_await model;
    }
}

}  // namespace orv
