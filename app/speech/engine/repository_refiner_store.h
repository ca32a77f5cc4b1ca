#pragma once

// The transcript refiner's view of the real meeting repository. Meeting ids
// are texts there and integers in the refiner: idFor hands out a stable
// integer per meeting id for this store's life.
//
// While a job runs (from its "running" status on), the transcript it first
// read is its baseline: a replacement whose meeting no longer holds exactly
// the baseline (or the lines the job itself wrote last) is refused with
// TranscriptChangedException, so an edit made during the refinement survives
// even when it lands after the refiner's own last look.

#include "app/database/meeting_repository.h"
#include "app/speech/engine/transcript_refiner.h"

#include <QHash>
#include <functional>
#include <map>
#include <optional>

namespace orv {

class RepositoryRefinerStore : public RefinerStore {
public:
    struct Recordings {
        // Track files that exist, mic before system.
        std::function<std::map<AudioSource, QString>(const QString& meetingId)> existingTracks;
        std::function<QCoro::Task<void>(QString meetingId)> deleteMeetingAudio;
    };

    RepositoryRefinerStore(MeetingRepository& repository, Recordings recordings);

    int64_t idFor(const QString& meetingId);
    std::optional<QString> meetingIdOf(int64_t id) const;

    QCoro::Task<bool> meetingExists(int64_t id) override;
    QCoro::Task<void> setRefineStatus(int64_t id, std::optional<QString> status) override;
    QCoro::Task<std::vector<RefineSegmentDraft>> getSegments(int64_t id) override;
    QCoro::Task<void> replaceSegments(int64_t id, std::vector<RefineSegmentDraft> lines, SpeakerNames names) override;
    QCoro::Task<int> mergeSpeakers(int64_t id, std::vector<RefineSegmentDraft> refined, SpeakerNames names) override;
    QCoro::Task<SpeakerNames> speakerNames(int64_t id) override;
    std::map<AudioSource, QString> existingTracks(int64_t id) override;
    QCoro::Task<void> deleteMeetingAudio(int64_t id) override;

private:
    QString meetingId(int64_t id) const;  // ArgumentError for an id never handed out
    QCoro::Task<std::vector<RefineSegmentDraft>> currentLines(QString meetingId);

    MeetingRepository& repository_;
    Recordings recordings_;
    QHash<QString, int64_t> ids_;
    std::vector<QString> meetingIds_;
    std::map<int64_t, std::vector<RefineSegmentDraft>> baseline_;
};

}  // namespace orv
