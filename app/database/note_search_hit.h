#pragma once

#include "app/database/tables.h"

#include <optional>

namespace orv {

// One note found by the search, with the place the text was found.
struct NoteSearchHit {
    MeetingRow meeting;
    QString label;
    QString snippet;
    std::optional<qint64> timeMs;
    qint64 matchCount = 0;

    bool operator==(const NoteSearchHit&) const = default;
};

}  // namespace orv
