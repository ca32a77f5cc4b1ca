#include "app/core/method_channel.h"
#include "app/startup/startup_gate.h"
#include "host/audio/meeting_native.h"
#include "host/console_filter.h"
#include "host/host_window.h"
#include "host/services/app_lifecycle.h"
#include "host/services/host_services.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>

int main(int argc, char* argv[])
{
    orv::host::installConsoleFilter();
    QGuiApplication app(argc, argv);
    QGuiApplication::setOrganizationName(QStringLiteral("Kestrin"));
    QGuiApplication::setOrganizationDomain(QStringLiteral("kestrin.net"));
    QGuiApplication::setApplicationName(QStringLiteral("Orvane"));
    QGuiApplication::setApplicationVersion(QStringLiteral(ORVANE_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("net.kestrin.orvane"));
    QGuiApplication::setWindowIcon(orv::host::appIcon());

    // Termination signals and the last window closing both end in a clean quit.
    orv::host::AppLifecycle lifecycle(app);

    QQmlApplicationEngine engine;
    QQuickWindow* window = orv::host::openMainWindow(engine);
    if (!window)
        return 1;
    auto& bridge = orv::host::installMeetingBridge(orv::Messenger::instance(), window);
    orv::host::installHostServices(orv::Messenger::instance(), bridge, window);
    // Builds the services, shows the root with its start-up gate and starts
    // the language model; the exit hook disposes everything at quit.
    orv::launchApp(engine, window);
    return QGuiApplication::exec();
}
