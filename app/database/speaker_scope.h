#pragma once

#include "app/core/enum_info.h"

#include <array>

namespace orv {

// Which lines a speaker rename reaches: that line only, from it on, or all.
enum class SpeakerScope { only, from, all };
template <> struct EnumInfo<SpeakerScope> {
    static constexpr std::string_view enumName = "SpeakerScope";
    static constexpr std::array<std::string_view, 3> names{"only", "from", "all"};
};

}  // namespace orv
