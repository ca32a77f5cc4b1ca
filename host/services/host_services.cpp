/*
 * Builds the host's services on the first call and wires them to the bridge, the messenger and the
 * main window. Calls on the bridge go to the meeting services by method name, while dropped files
 * go to the knowledge channel.
 */
#include "host/services/host_services.h"

#include "host/audio/meeting_native.h"

#include <QPointer>

namespace orv::host {

HostServices& installHostServices(Messenger& messenger, MeetingNative& bridge, QWindow* mainWindow)
{
    // Lives to the end of the process, like the bridge it serves.
    static HostServices* services = nullptr;
    // Later calls return the first set and ignore their arguments.
    if (services)
        return *services;
    services = new HostServices();

    // Becomes null when the window is destroyed, so the callbacks below then yield nullptr.
    QPointer<QWindow> window(mainWindow);
    auto panels = std::make_shared<DesktopFilePanels>([window]() -> QWindow* { return window.data(); });
    std::shared_ptr<LevelMeter> meter = bridge.meter();

    MeetingServices::Deps deps;
    // Holds the bridge by reference, so the bridge must outlive the services.
    deps.callApp = [&bridge](const QString& method, Value arguments) {
        bridge.invokeOnApp(method, std::move(arguments));
    };
    deps.levels = [meter]() -> HudLevels::Levels { return meter ? meter->snapshot() : HudLevels::Levels{}; };
    deps.window = [window]() -> QWindow* { return window.data(); };
    deps.panels = panels;
    services->meeting = std::make_unique<MeetingServices>(std::move(deps));

    MeetingServices* meeting = services->meeting.get();
    for (const QString& method : MeetingServices::methods()) {
        // Each handler keeps its own copy of the method name, which handle receives with the
        // arguments.
        bridge.setMethodHandler(method, [meeting, method](Value arguments) {
            return meeting->handle(MethodCall{method, std::move(arguments)});
        });
    }
    bridge.addShutdownStep([meeting] { meeting->shutdown(); });

    services->updater = std::make_unique<UpdaterChannel>(&messenger);
    services->knowledge = std::make_unique<KnowledgeChannel>(panels, &messenger);
    KnowledgeChannel* knowledge = services->knowledge.get();
    // Made after the knowledge channel because the callback captures its raw pointer.
    services->drop = std::make_unique<FileDropFilter>([knowledge](const QStringList& paths) {
        knowledge->reportDrop(paths);
    });
    services->drop->attach(mainWindow);
    return *services;
}

}  // namespace orv::host
