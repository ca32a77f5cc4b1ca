#pragma once

// The meeting's enumerations that the host, the controller and the screens
// share, with their text forms ("Enum.value", see enum_info.h).

#include "app/core/audio_source.h"
#include "app/core/enum_info.h"
#include "app/meeting/meeting_phase.h"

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

}  // namespace orv
