#include "app/startup/service_locator.h"
#include "app/startup/startup_sequence.h"
#include "app/startup/wiring.h"
#include "app/startup/wiring_screens.h"
#include "app/screens/home/models/icon_font.h"
#include "app/screens/home/models/model_setup_controller.h"
#include "app/screens/home/models/startup_view_model.h"
#include "app/startup/startup_gate.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QPointer>
#include <QQuickWindow>

namespace orv {

namespace {

QCoro::Task<void> launch(StartupOptions options, std::function<void(RunningApp)> ready)
{
    try {
        auto start = startApp(std::move(options), std::move(ready));
        co_await start;
    } catch (const AppException& e) {
        qWarning().noquote() << "[main] start-up failed:" << e.toString();
    } catch (const std::exception& e) {
        qWarning().noquote() << "[main] start-up failed:" << e.what();
    }
}

// The icon font: beside the installed program, else the prebuilt folder of
// the build tree.
void loadIcons(IconFont& icons)
{
    const QString appDir = QCoreApplication::applicationDirPath();
    QStringList candidates{appDir + QStringLiteral("/phosphor"), appDir + QStringLiteral("/../share/orvane/phosphor")};
#ifdef ORVANE_DEV_ICON_DIR
    candidates << QStringLiteral(ORVANE_DEV_ICON_DIR);
#endif
    for (const QString& dir : candidates)
        if (QDir(dir).exists() && icons.load(dir))
            return;
    qWarning().noquote() << "[main] icon font not found in" << candidates.join(QStringLiteral(", "));
}

// Hands the screens their view models; the setup screen gets a fresh
// controller each time the first-run setup shows again.
ScreenModels* attachScreenModels(ServiceLocator& locator, StartupGate* gate)
{
    auto* models = new ScreenModels(locator, gate);
    // Null without a StartupController: the screen shows without its model.
    gate->setScreenModels(StartupGate::kStartup, {{QStringLiteral("model"), models->startupModel()}});
    gate->setScreenModels(StartupGate::kMain, models->mainWindowModels());
    // Only when the page changes, so a finished controller stays on its
    // screen until the start-up moves on.
    auto shown = std::make_shared<QString>();
    auto refreshSetup = [gate, models, shown] {
        const QString page = gate->page();
        if (page == *shown)
            return;
        *shown = page;
        // Says in the log which screen the window shows.
        qInfo().noquote() << "[main] page" << page;
        if (page != StartupGate::kOnboarding) {
            // The setup screen is gone; the next one starts without a
            // finished controller.
            gate->clearScreenModels(StartupGate::kOnboarding);
            return;
        }
        gate->setScreenModels(StartupGate::kOnboarding, {{QStringLiteral("controller"), models->setupModel()}});
    };
    refreshSetup();
    // Before the view hears of the new page (screenChanged follows changed).
    QObject::connect(gate, &StartupGate::changed, models, refreshSetup);
    return models;
}

// The stage behind the database error screen: once the file opens, the gate
// stands on the start-up's placeholder until the real root takes over.
class BeforeStart : public StartupStagePort {
public:
    QString stage() const override { return QStringLiteral("preflight"); }
    QCoro::Task<void> start() override { co_return; }
    Subscription onChanged(std::function<void()>) override { return {}; }
};

}  // namespace

void launchApp(QQmlEngine& engine, QQuickWindow* window)
{
    // Kept until the process ends and never destroyed: nothing may run
    // against disposed services while the process winds down.
    static auto* running = new RunningApp;
    auto* icons = new IconFont(&engine);
    loadIcons(*icons);
    engine.rootContext()->setContextProperty(QStringLiteral("Icons"), icons);
    StartupOptions options;
    options.cloud = loadCloudConfig([](const QString& line) { qWarning().noquote() << line; });
    // A root of its own over the database check alone: no service exists
    // yet. It goes once the database opens and the real root follows.
    auto problemRoot = std::make_shared<QPointer<QQuickItem>>();
    auto problemGate = std::make_shared<QPointer<StartupGate>>();
    options.showDatabaseProblem = [&engine, window, problemRoot, problemGate](DatabaseCheck* check) {
        if (!check) {
            delete problemRoot->data();
            delete problemGate->data();
            return;
        }
        auto* gate = new StartupGate(std::make_shared<BeforeStart>(), check);
        gate->setDatabaseCheck(check);
        *problemGate = gate;
        *problemRoot = showAppRoot(engine, window, static_cast<QObject*>(nullptr), gate);
    };
    options.showRoot = [&engine, window](ServiceLocator& locator) {
        auto* gate = new StartupGate(locator.ports().startup, &locator);
        attachScreenModels(locator, gate);
        showAppRoot(engine, window, locator, gate);
    };
    launch(std::move(options), [](RunningApp app) { *running = std::move(app); });
}

}  // namespace orv
