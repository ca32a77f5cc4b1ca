/*
 * Carries one extracted action item as plain, comparable data, with its kind limited to five
 * values that EnumInfo pairs with text names.
 */
#pragma once

#include "app/core/enum_info.h"

#include <QString>
#include <array>
#include <optional>

namespace orv {

enum class ActionType { assignment, request, offer, proposal, other };

template <> struct EnumInfo<ActionType> {
    static constexpr std::string_view enumName = "ActionType";
    // Same order as the enumerators, so offer, value 2, lines up with names[2].
    static constexpr std::array<std::string_view, 5> names{"assignment", "request", "offer", "proposal", "other"};
};

// One action item as the extractor hands it over.
struct ActionItemDraft {
    QString task;
    QString owner;
    QString due;
    ActionType type = ActionType::other;
    bool confirmed = false;
    std::optional<qint64> timeMs;

    bool operator==(const ActionItemDraft&) const = default;
};

}  // namespace orv
