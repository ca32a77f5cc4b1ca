// A small host for the life-cycle tests: a main window, the HUD card and a
// termination hook standing in for the capture stop. It reports on stdout.
#include "host/services/app_lifecycle.h"
#include "host/services/meeting_services.h"

#include <QGuiApplication>
#include <QTimer>
#include <QWindow>
#include <cstdio>
#include <thread>

using namespace orv;

namespace {
void say(const char* line)
{
    std::printf("%s\n", line);
    std::fflush(stdout);
}
}  // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    host::AppLifecycle lifecycle(app);
    const QStringList args = app.arguments();
    const bool closeWindow = args.contains(QStringLiteral("--close-window"));

    host::MeetingServices::Deps deps;
    deps.levels = [] { return host::HudLevels::Levels{{QStringLiteral("mic"), 0.5}}; };
    // Kept to the end of the process and past the application, as the
    // program keeps its host services.
    auto& services = *new host::MeetingServices(std::move(deps));
    int hooks = 0;
    lifecycle.addTerminationHook([&] {
        ++hooks;
        // Stands in for the bridge's capture stop, which may take a moment.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        say("capture stopped");
        services.shutdown();
        say(services.hud() && !services.hud()->isShown() ? "hud hidden" : "hud still shown");
    });
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [&] {
        std::printf("hooks %d\n", hooks);
        std::fflush(stdout);
    });

    QWindow window;
    window.resize(400, 300);
    window.show();
    QTimer::singleShot(0, &app, [&] {
        auto task = services.handle(MethodCall{QStringLiteral("showHud"), Value()});
        Q_UNUSED(task);
        QTimer::singleShot(100, &app, [&] {
            say(services.hud() && services.hud()->isShown() ? "ready" : "no hud");
            if (closeWindow)
                window.close();
        });
    });
    const int rc = QGuiApplication::exec();
    say("exited");
    return rc;
}
