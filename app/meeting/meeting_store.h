#pragma once

#include "app/core/audio_source.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <map>
#include <optional>

#include <QCoro/QCoroTask>

namespace orv {

// Fields of a new meeting row beyond its sources, start and title.
struct NewMeetingFields {
    QString status = QStringLiteral("recording");
    std::optional<QString> folderId;
    std::optional<QString> memo;
    QString participants;
    QString language = QStringLiteral("ko");
    QString origin = QStringLiteral("live");
};

// What the recovery of interrupted meetings did: how many it ended, and the
// ids of those it deleted because they kept nothing.
struct MeetingRecovery {
    int ended = 0;
    QStringList removed;
};

// The meeting-row operations capture needs; the meeting repository answers
// them in the app, an in-memory double in tests.
class MeetingStore {
public:
    virtual ~MeetingStore() = default;
    virtual QCoro::Task<QString> createMeeting(AudioSourceSet sources, int64_t startedAt, QString title,
                                               NewMeetingFields fields) = 0;
    virtual QCoro::Task<void> markRecording(QString id, QString language, AudioSourceSet sources,
                                            int64_t startedAt) = 0;
    virtual QCoro::Task<void> setStatus(QString id, QString status, std::optional<int64_t> endedAt,
                                        std::optional<QString> error) = 0;
    virtual QCoro::Task<void> setRefineStatus(QString id, std::optional<QString> refineStatus) = 0;
    virtual QCoro::Task<void> markUploaded(QString id) = 0;
    virtual QCoro::Task<int64_t> addSegment(QString meetingId, AudioSource source, int64_t startMs, int64_t endMs,
                                            QString text) = 0;
    virtual QCoro::Task<void> retractSegment(int64_t rowId, std::optional<int64_t> replacementId) = 0;
    // Whether the meeting's row exists.
    virtual QCoro::Task<bool> hasMeeting(QString id) { co_return true; }
    // Whether the meeting already holds this very line.
    virtual QCoro::Task<bool> hasSegment(QString meetingId, AudioSource source, int64_t startMs, int64_t endMs,
                                         QString text)
    {
        co_return false;
    }
    // Ids of the meetings left "recording" or "paused".
    virtual QCoro::Task<QStringList> interruptedMeetingIds() = 0;
    // Ends every meeting left "recording" or "paused", none before the end of
    // its audio (audioMs: ms of each meeting's longest track after repair);
    // one that kept no audio and nothing else is deleted.
    virtual QCoro::Task<MeetingRecovery> recoverInterrupted(std::map<QString, int64_t> audioMs) = 0;
};

}  // namespace orv
