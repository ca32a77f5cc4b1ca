#pragma once

#include "app/meeting/meeting_store.h"
#include "app/meeting/space_reserve.h"

namespace orv {

class MeetingRepository;

// The meeting store of the app: the database's meeting repository. With a
// reserve file beside the database, a status write that finds the disk full
// gives up the reserve and is tried once more, so a meeting can always end.
class RepositoryMeetingStore : public MeetingStore {
public:
    explicit RepositoryMeetingStore(MeetingRepository& repository, QString reserveFile = {});

    QCoro::Task<QString> createMeeting(AudioSourceSet sources, int64_t startedAt, QString title,
                                       NewMeetingFields fields) override;
    QCoro::Task<void> markRecording(QString id, QString language, AudioSourceSet sources, int64_t startedAt) override;
    QCoro::Task<void> setStatus(QString id, QString status, std::optional<int64_t> endedAt,
                                std::optional<QString> error) override;
    QCoro::Task<void> setRefineStatus(QString id, std::optional<QString> refineStatus) override;
    QCoro::Task<void> markUploaded(QString id) override;
    QCoro::Task<int64_t> addSegment(QString meetingId, AudioSource source, int64_t startMs, int64_t endMs,
                                    QString text) override;
    QCoro::Task<void> retractSegment(int64_t rowId, std::optional<int64_t> replacementId) override;
    QCoro::Task<bool> hasMeeting(QString id) override;
    QCoro::Task<bool> hasSegment(QString meetingId, AudioSource source, int64_t startMs, int64_t endMs,
                                 QString text) override;
    QCoro::Task<QStringList> interruptedMeetingIds() override;
    QCoro::Task<MeetingRecovery> recoverInterrupted(std::map<QString, int64_t> audioMs) override;

    const SpaceReserve& reserve() const { return reserve_; }

private:
    MeetingRepository& repository_;
    SpaceReserve reserve_;
};

}  // namespace orv
