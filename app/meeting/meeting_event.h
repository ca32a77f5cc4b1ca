#pragma once

#include <QString>
#include <variant>

namespace orv {

// The recording of the meeting ended (after a stop, or an abort that had a row).
struct MeetingEnded {
    QString meetingId;
    bool operator==(const MeetingEnded&) const = default;
};

// A live transcript line of the meeting was stored.
struct SegmentStored {
    QString meetingId;
    bool operator==(const SegmentStored&) const = default;
};

// What the meeting controller broadcasts.
using MeetingEvent = std::variant<MeetingEnded, SegmentStored>;

inline const QString& meetingIdOf(const MeetingEvent& event)
{
    return std::visit([](const auto& e) -> const QString& { return e.meetingId; }, event);
}

}  // namespace orv
