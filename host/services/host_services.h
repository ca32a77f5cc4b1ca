#pragma once

#include "host/services/knowledge_channel.h"
#include "host/services/meeting_services.h"

#include <QWindow>
#include <memory>

namespace orv {
class Messenger;
}

namespace orv::host {

class MeetingNative;

// Everything the host offers besides capture, hung on the main window: the HUD,
// hot-key, player, panel, share and conversion methods of the meeting bridge,
// the knowledge channel with the file-drop layer, and the updater channel.
struct HostServices {
    std::unique_ptr<MeetingServices> meeting;
    std::unique_ptr<KnowledgeChannel> knowledge;
    std::unique_ptr<UpdaterChannel> updater;
    std::unique_ptr<FileDropFilter> drop;
};

// Makes the services once for the process and plugs them into the bridge (its
// shutdown then also releases the hot key and hides the HUD). Call after the
// main window and the bridge exist.
HostServices& installHostServices(Messenger& messenger, MeetingNative& bridge, QWindow* mainWindow);

}  // namespace orv::host
