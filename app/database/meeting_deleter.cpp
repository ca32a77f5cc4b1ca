/*
 * Deletes meetings permanently, one id at a time: summary work is cancelled, then the row is
 * removed, then the audio, each step awaited before the next. The two trash methods just choose
 * ids and pass them to the same loop, so its id check covers them too.
 */
#include "app/database/meeting_deleter.h"

#include "app/database/recording_folder.h"

namespace orv {

MeetingDeleter::MeetingDeleter(MeetingRepository& meetings, SummaryWorkCanceller& wrapUp, MeetingAudioRemover& audio)
    : meetings_(meetings), wrapUp_(wrapUp), audio_(audio)
{
}

QCoro::Task<void> MeetingDeleter::deleteMeetingsForever(QStringList meetingIds)
{
    AppDatabase& db = meetings_.database();
    for (const QString& id : meetingIds) {
        // Checked per id, not up front: with a good id followed by a bad one, the first meeting is
        // already gone when this throws.
        if (!RecordingFolder::isSafeId(id))
            throw UnsafeMeetingIdError(QStringLiteral("refusing to delete meeting \"%1\"").arg(id));
        auto cancel = wrapUp_.cancel(id);
        co_await std::move(cancel);
        auto remove = db.deleteWhere(db.meetings(), QStringLiteral("\"id\" = ?"), {id});
        co_await std::move(remove);
        auto audio = audio_.deleteMeetingAudio(id);
        co_await std::move(audio);
    }
}

QCoro::Task<void> MeetingDeleter::emptyTrash()
{
    auto idsTask = meetings_.trashedIds();
    QStringList ids = co_await std::move(idsTask);
    auto del = deleteMeetingsForever(ids);
    co_await std::move(del);
}

QCoro::Task<void> MeetingDeleter::purgeTrash(qint64 nowMs)
{
    auto idsTask = meetings_.trashedIds(nowMs - kTrashKeepMs);
    QStringList ids = co_await std::move(idsTask);
    auto del = deleteMeetingsForever(ids);
    co_await std::move(del);
}

}  // namespace orv
