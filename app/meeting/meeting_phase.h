#pragma once

#include "app/core/enum_info.h"

#include <array>

namespace orv {

// The state of the meeting controller.
enum class MeetingPhase { idle, preparing, loadingModel, starting, recording, paused, stopping, error };

template <> struct EnumInfo<MeetingPhase> {
    static constexpr std::string_view enumName = "MeetingPhase";
    static constexpr std::array<std::string_view, 8> names{
        "idle", "preparing", "loadingModel", "starting", "recording", "paused", "stopping", "error"};
};

// True while a meeting is being set up, recorded or stopped; a paused
// meeting counts as not active.
constexpr bool isActive(MeetingPhase phase)
{
    switch (phase) {
    case MeetingPhase::preparing:
    case MeetingPhase::loadingModel:
    case MeetingPhase::starting:
    case MeetingPhase::recording:
    case MeetingPhase::stopping:
        return true;
    case MeetingPhase::idle:
    case MeetingPhase::paused:
    case MeetingPhase::error:
        return false;
    }
    return false;
}

}  // namespace orv
