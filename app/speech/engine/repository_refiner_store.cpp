/*
 * Lets the refiner, which knows meetings by integer, work on a repository that knows them by text.
 * Ids come from idFor and are translated back before each repository call. getSegments records the
 * lines a job started from, replaceSegments has the repository compare them with the stored rows
 * before writing, and setRefineStatus clears them between jobs. Recordings are reached through two
 * optional callbacks.
 */
#include "app/speech/engine/repository_refiner_store.h"

#include "app/speech/engine/vq_protocol.h"

#include <algorithm>

namespace orv {

namespace {

// Both sides of the baseline comparison are built here, so only these five fields can count as an
// edit; a change in another column of the row goes unnoticed.
std::vector<RefineSegmentDraft> draftsOf(const std::vector<TranscriptSegmentRow>& rows)
{
    std::vector<RefineSegmentDraft> lines;
    lines.reserve(rows.size());
    for (const auto& r : rows)
        lines.push_back({audioSourceFromName(r.source()), r.startMs(), r.endMs(), r.content(), r.speaker()});
    return lines;
}

OrderedSpeakerNames orderedNames(const SpeakerNames& names)
{
    OrderedSpeakerNames ordered;
    for (auto it = names.cbegin(); it != names.cend(); ++it)
        ordered.emplace_back(it.key(), it.value());
    // Sorted by key, then name, so the repository gets the same order whatever order the map
    // iterates in.
    std::sort(ordered.begin(), ordered.end());
    return ordered;
}

}  // namespace

// Only a reference to the repository is kept, so the repository must outlive the store.
RepositoryRefinerStore::RepositoryRefinerStore(MeetingRepository& repository, Recordings recordings)
    : repository_(repository), recordings_(std::move(recordings))
{
}

// An id is the meeting's position in meetingIds_ plus one: the first meeting gets 1, the second 2,
// and asking for the first again gives 1. Entries are not removed, and both containers must grow
// together, or ids would point at the wrong meeting.
int64_t RepositoryRefinerStore::idFor(const QString& meetingId)
{
    auto it = ids_.constFind(meetingId);
    if (it != ids_.constEnd())
        return *it;
    meetingIds_.push_back(meetingId);
    const int64_t id = int64_t(meetingIds_.size());
    ids_.insert(meetingId, id);
    return id;
}

std::optional<QString> RepositoryRefinerStore::meetingIdOf(int64_t id) const
{
    // With two meetings known, 1 and 2 map to indexes 0 and 1, while 0 and 3 give none.
    if (id < 1 || id > int64_t(meetingIds_.size()))
        return std::nullopt;
    return meetingIds_[size_t(id - 1)];
}

QString RepositoryRefinerStore::meetingId(int64_t id) const
{
    auto m = meetingIdOf(id);
    if (!m)
        throw ArgumentError(QStringLiteral("unknown refinement id ") + QString::number(id));
    return *m;
}

// An id never handed out counts as a missing meeting here, where most other calls raise
// ArgumentError.
QCoro::Task<bool> RepositoryRefinerStore::meetingExists(int64_t id)
{
    auto m = meetingIdOf(id);
    if (!m)
        co_return false;
    auto reading = repository_.getMeeting(*m);
    const auto row = co_await reading;
    co_return row.has_value();
}

QCoro::Task<void> RepositoryRefinerStore::setRefineStatus(int64_t id, std::optional<QString> status)
{
    // Every status change starts or ends a job: the next read sets a new baseline.
    baseline_.erase(id);
    auto writing = repository_.setRefineStatus(meetingId(id), std::move(status));
    co_await writing;
}

QCoro::Task<std::vector<RefineSegmentDraft>> RepositoryRefinerStore::currentLines(QString meetingId)
{
    auto reading = repository_.getSegments(meetingId);
    const auto rows = co_await reading;
    std::vector<RefineSegmentDraft> lines = draftsOf(rows);
    co_return lines;
}

QCoro::Task<std::vector<RefineSegmentDraft>> RepositoryRefinerStore::getSegments(int64_t id)
{
    auto reading = currentLines(meetingId(id));
    std::vector<RefineSegmentDraft> lines = co_await reading;
    // Only the first read after a status change is recorded. If later reads replaced it, an edit
    // made in between would pass as the job's own starting point. An empty transcript is recorded
    // too, since the test is for the entry and not its content.
    if (!baseline_.count(id))
        baseline_[id] = lines;
    co_return lines;
}

QCoro::Task<void> RepositoryRefinerStore::replaceSegments(int64_t id, std::vector<RefineSegmentDraft> lines, SpeakerNames names)
{
    const QString m = meetingId(id);
    // The comparison runs inside the write's transaction: an edit that lands
    // between a check and the write cannot be lost.
    MeetingRepository::SegmentsCheck unchanged;
    if (auto it = baseline_.find(id); it != baseline_.end()) {
        // The baseline is copied into the check, which therefore does not depend on the map entry
        // while the write is awaited. Without a recorded baseline the check is handed over empty.
        unchanged = [baseline = it->second](const std::vector<TranscriptSegmentRow>& rows) {
            return draftsOf(rows) == baseline;
        };
    }
    std::vector<SegmentDraft> drafts;
    drafts.reserve(lines.size());
    // The lines are copied, not moved, because they become the new baseline after the write.
    for (const auto& l : lines)
        drafts.push_back({l.source, l.startMs, l.endMs, l.text, l.speakerKey});
    bool changed = false;
    try {
        auto writing = repository_.replaceSegments(m, std::move(drafts), orderedNames(names), unchanged);
        co_await writing;
    } catch (const SegmentsChangedError&) {
        changed = true;
    }
    if (changed)
        throw TranscriptChangedException(QStringLiteral("the transcript of ") + m + QStringLiteral(" changed during refinement"));
    // Reached only when the write succeeded. If a job read A and wrote B, its next replacement is
    // compared with B; had a user changed B to C meanwhile, it would be refused.
    baseline_[id] = std::move(lines);
}

QCoro::Task<int> RepositoryRefinerStore::mergeSpeakers(int64_t id, std::vector<RefineSegmentDraft> refined,
                                                       SpeakerNames names)
{
    const QString m = meetingId(id);
    // The speaker keys are worked out from the rows the repository passes in, not from lines read
    // earlier. The baseline is neither checked nor moved here.
    auto keysFor = [refined = std::move(refined)](const std::vector<TranscriptSegmentRow>& rows) {
        return refine::speakersForLines(draftsOf(rows), refined);
    };
    auto writing = repository_.assignSpeakers(m, std::move(keysFor), orderedNames(names));
    const int given = co_await writing;
    co_return given;
}

QCoro::Task<SpeakerNames> RepositoryRefinerStore::speakerNames(int64_t id)
{
    auto reading = repository_.speakerNames(meetingId(id));
    const OrderedSpeakerNames names = co_await reading;
    SpeakerNames out;
    for (const auto& [key, name] : names)
        out.insert(key, name);
    co_return out;
}

// An unknown id or an unset callback gives an empty map, not an error.
std::map<AudioSource, QString> RepositoryRefinerStore::existingTracks(int64_t id)
{
    auto m = meetingIdOf(id);
    if (!m || !recordings_.existingTracks)
        return {};
    return recordings_.existingTracks(*m);
}

QCoro::Task<void> RepositoryRefinerStore::deleteMeetingAudio(int64_t id)
{
    // Without the callback nothing happens and the id is not even looked up; with it, an unknown
    // id raises ArgumentError.
    if (!recordings_.deleteMeetingAudio)
        co_return;
    auto deleting = recordings_.deleteMeetingAudio(meetingId(id));
    co_await deleting;
}

}  // namespace orv
