#pragma once

#include "app/database/tables.h"

#include <optional>

namespace orv {

// One entry of the notes list: the first transcript line, the meeting and
// its summary notes.
struct NoteListItem {
    std::optional<QString> preview;
    MeetingRow meeting;
    std::optional<QString> summary;

    bool operator==(const NoteListItem&) const = default;
};

}  // namespace orv
