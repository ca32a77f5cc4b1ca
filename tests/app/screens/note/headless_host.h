#pragma once

#include "host/services/meeting_services.h"

#include <memory>

namespace orv::test {

// The host's meeting services without a window, programs or level meters:
// the real player and file work answer the meeting channel.
inline std::unique_ptr<host::MeetingServices> headlessMeetingServices()
{
    host::MeetingServices::Deps d;
    d.callApp = [](const QString&, Value) {};
    d.levels = [] { return host::HudLevels::Levels{}; };
    d.window = []() -> QWindow* { return nullptr; };
    d.launch = [](const QString&, const QStringList&) { return false; };
    d.findProgram = [](const QString&) { return QString(); };
    d.reveal = [](const QString&) -> QCoro::Task<bool> { co_return false; };
    return std::make_unique<host::MeetingServices>(std::move(d));
}

}  // namespace orv::test
