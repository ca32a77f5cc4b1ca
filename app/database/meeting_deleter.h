#pragma once

#include "app/database/meeting_repository.h"

#include <QCoro/QCoroTask>
#include <QStringList>

namespace orv {

// What the permanent deletion needs of its neighbours: the wrap-up queue
// drops pending summary work of a meeting, the recorder removes its audio.
class SummaryWorkCanceller {
public:
    virtual ~SummaryWorkCanceller() = default;
    virtual QCoro::Task<void> cancel(QString meetingId) = 0;
};

class MeetingAudioRemover {
public:
    virtual ~MeetingAudioRemover() = default;
    virtual QCoro::Task<void> deleteMeetingAudio(QString meetingId) = 0;
};

// Deletes meetings for good: pending summary work, the row (its child rows
// go by cascade, the trigger queues the remote deletion) and the recordings.
class MeetingDeleter {
public:
    MeetingDeleter(MeetingRepository& meetings, SummaryWorkCanceller& wrapUp, MeetingAudioRemover& audio);

    // One id after the other, each step awaited; stops at the first failure.
    // An id that cannot name a recordings folder is refused before anything
    // of that meeting is touched.
    QCoro::Task<void> deleteMeetingsForever(QStringList meetingIds);
    QCoro::Task<void> emptyTrash();
    // The start-up purge: notes trashed more than 365 days before nowMs.
    QCoro::Task<void> purgeTrash(qint64 nowMs);

    static constexpr qint64 kTrashKeepMs = 365LL * 24 * 60 * 60 * 1000;

private:
    MeetingRepository& meetings_;
    SummaryWorkCanceller& wrapUp_;
    MeetingAudioRemover& audio_;
};

}  // namespace orv
