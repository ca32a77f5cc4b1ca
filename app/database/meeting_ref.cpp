/*
 * Forwards transcript edits to the repository and hands back its results, keeping no state beyond
 * the repository pointer and the meeting id. Errors thrown by the repository reach the caller
 * through the awaited task.
 */
#include "app/database/meeting_ref.h"

namespace orv {

QCoro::Task<int> MeetingRef::replaceText(QString search, QString replacement)
{
    auto task = repository_->replaceInTranscript(meetingId_, search, replacement);
    co_return co_await std::move(task);
}

QCoro::Task<void> MeetingRef::renameSpeaker(qint64 segmentId, QString name, SpeakerScope scope)
{
    auto task = repository_->renameSpeaker(meetingId_, segmentId, name, scope);
    co_await std::move(task);
}

QCoro::Task<int> MeetingRef::updateLineText(qint64 segmentId, QString text)
{
    // Passes the segment id alone, without the stored meeting id; deleteMark does likewise with
    // the mark id.
    auto task = repository_->updateSegmentText(segmentId, text);
    co_return co_await std::move(task);
}

QCoro::Task<QString> MeetingRef::addMark(QString kind, qint64 atMs, QString content, std::optional<qint64> endMs)
{
    auto task = repository_->addMark(meetingId_, kind, atMs, content, endMs);
    co_return co_await std::move(task);
}

QCoro::Task<int> MeetingRef::deleteMark(QString markId)
{
    auto task = repository_->deleteMark(markId);
    co_return co_await std::move(task);
}

}  // namespace orv
