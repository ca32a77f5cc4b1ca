#pragma once

#include <QHash>
#include <QMutex>
#include <QString>
#include <optional>

namespace orv {

// Speaker key ("S1") to display name, for one meeting.
using SpeakerNames = QHash<QString, QString>;

// Process-wide cache of each meeting's speaker names. The meeting repository
// fills it from its speaker reads and drops a meeting's entry when that
// meeting's transcript is replaced; speakerLabel reads it.
class SpeakerNameCache {
public:
    static SpeakerNameCache& instance();

    std::optional<SpeakerNames> get(const QString& meetingId) const;
    void put(const QString& meetingId, SpeakerNames names);
    void drop(const QString& meetingId);
    void clear();

private:
    SpeakerNameCache() = default;
    mutable QMutex mutex_;
    QHash<QString, SpeakerNames> byMeeting_;
};

}  // namespace orv
