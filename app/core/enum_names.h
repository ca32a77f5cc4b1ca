#pragma once

// Enumerations shared by the app core, meeting capture and the repositories,
// with their text forms ("Enum.value", see enum_info.h). Other subsystems
// specialise EnumInfo beside their own enumerations.

#include "app/core/audio_source.h"
#include "app/core/enum_info.h"
#include "app/core/meeting_phase.h"

namespace orv {

// Capture permission as the host reports it.
enum class PermissionState { granted, denied, notDetermined, unknown };
template <> struct EnumInfo<PermissionState> {
    static constexpr std::string_view enumName = "PermissionState";
    static constexpr std::array<std::string_view, 4> names{"granted", "denied", "notDetermined",
                                                            "unknown"};
};

// The HUD's display mode; the app only ever sends listening.
enum class HudMode { listening };
template <> struct EnumInfo<HudMode> {
    static constexpr std::string_view enumName = "HudMode";
    static constexpr std::array<std::string_view, 1> names{"listening"};
};

// A button pressed on the HUD.
enum class HudAction { close, stopMeeting, openApp };
template <> struct EnumInfo<HudAction> {
    static constexpr std::string_view enumName = "HudAction";
    static constexpr std::array<std::string_view, 3> names{"close", "stopMeeting", "openApp"};
};

// Which lines a speaker rename reaches: that line only, from it on, or all.
enum class SpeakerScope { only, from, all };
template <> struct EnumInfo<SpeakerScope> {
    static constexpr std::string_view enumName = "SpeakerScope";
    static constexpr std::array<std::string_view, 3> names{"only", "from", "all"};
};

}  // namespace orv
