/*
 * Binds a repository and one meeting id together, so that callers can edit a transcript without
 * naming the meeting on each call. The edits are passed on to the repository, which does the
 * database work.
 */
#pragma once

#include "app/database/meeting_repository.h"

namespace orv {

// One note's repository and meeting id, handed to its transcript views.
class MeetingRef {
public:
    MeetingRef(MeetingRepository& repository, QString meetingId)
        : repository_(&repository), meetingId_(std::move(meetingId)) {}

    const QString& meetingId() const { return meetingId_; }
    MeetingRepository& repository() const { return *repository_; }

    QCoro::Task<int> replaceText(QString search, QString replacement);
    QCoro::Task<void> renameSpeaker(qint64 segmentId, QString name, SpeakerScope scope);
    QCoro::Task<int> updateLineText(qint64 segmentId, QString text);
    QCoro::Task<QString> addMark(QString kind, qint64 atMs, QString content = {},
                                 std::optional<qint64> endMs = std::nullopt);
    QCoro::Task<int> deleteMark(QString markId);

private:
    // Not owned: the repository must outlive this object and its copies. A pointer, unlike a
    // reference member, keeps the class assignable.
    MeetingRepository* repository_;
    QString meetingId_;
};

}  // namespace orv
