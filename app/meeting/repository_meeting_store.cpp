/*
 * Answers the meeting store's calls by forwarding them to the database repository, converting
 * option structs, integer types and results on the way. Exceptions from the repository pass
 * through to the caller, except that a status write refused by a full disk is repeated after the
 * reserve file is released. The reserve is set up at construction and renewed after a meeting row
 * has been created, so one release covers one emergency until the next successful creation.
 */
#include "app/meeting/repository_meeting_store.h"

#include "app/database/meeting_repository.h"
#include "app/database/sql_value.h"
#include "app/meeting/meeting_user_text.h"

namespace orv {

// The repository is held by reference and must outlive this store.
RepositoryMeetingStore::RepositoryMeetingStore(MeetingRepository& repository, QString reserveFile)
    : repository_(repository), reserve_(std::move(reserveFile))
{
    reserve_.ensure();
}

QCoro::Task<QString> RepositoryMeetingStore::createMeeting(AudioSourceSet sources, int64_t startedAt, QString title,
                                                           NewMeetingFields fields)
{
    NewMeetingOptions options;
    options.status = fields.status;
    options.folderId = fields.folderId;
    options.memo = fields.memo;
    options.participants = fields.participants;
    options.language = fields.language;
    options.origin = fields.origin;
    auto task = repository_.createMeeting(sources, startedAt, title, options);
    // A failed creation throws here, so the reserve is not touched until the row exists.
    const QString id = co_await task;
    // Made again once a full disk has room.
    reserve_.ensure();
    co_return id;
}

QCoro::Task<void> RepositoryMeetingStore::markRecording(QString id, QString language, AudioSourceSet sources,
                                                        int64_t startedAt)
{
    auto task = repository_.markRecording(id, language, sources, startedAt);
    co_await task;
}

QCoro::Task<void> RepositoryMeetingStore::setStatus(QString id, QString status, std::optional<int64_t> endedAt,
                                                    std::optional<QString> error)
{
    // An absent end stays absent; it is not turned into 0, which would be a real timestamp.
    std::optional<qint64> end;
    if (endedAt)
        end = qint64(*endedAt);
    // co_await is not allowed inside a catch handler, so the handler just records that a second
    // try is due and the retry runs after it.
    bool full = false;
    try {
        auto task = repository_.setStatus(id, status, end, error);
        co_await task;
    } catch (const DatabaseError& e) {
        // The order matters: the reserve is given up for a full disk and for no other database
        // error. If there was nothing to release, the original exception goes on to the caller.
        if (!isDatabaseFull(e) || !reserve_.release())
            throw;
        full = true;
    }
    if (full) {
        // The same values are written again. A second failure is not caught, so the caller sees
        // it.
        auto again = repository_.setStatus(id, status, end, error);
        co_await again;
    }
}

QCoro::Task<void> RepositoryMeetingStore::setRefineStatus(QString id, std::optional<QString> refineStatus)
{
    auto task = repository_.setRefineStatus(id, refineStatus);
    co_await task;
}

QCoro::Task<void> RepositoryMeetingStore::markUploaded(QString id)
{
    auto task = repository_.markUploaded(id);
    co_await task;
}

QCoro::Task<int64_t> RepositoryMeetingStore::addSegment(QString meetingId, AudioSource source, int64_t startMs,
                                                        int64_t endMs, QString text)
{
    auto task = repository_.addSegment(meetingId, source, startMs, endMs, text);
    const qint64 id = co_await task;
    co_return int64_t(id);
}

QCoro::Task<void> RepositoryMeetingStore::retractSegment(int64_t rowId, std::optional<int64_t> replacementId)
{
    std::optional<qint64> replacement;
    if (replacementId)
        replacement = qint64(*replacementId);
    auto task = repository_.retractSegment(rowId, replacement);
    co_await task;
}

QCoro::Task<bool> RepositoryMeetingStore::hasMeeting(QString id)
{
    auto task = repository_.getMeeting(id);
    const auto row = co_await task;
    co_return row.has_value();
}

QCoro::Task<bool> RepositoryMeetingStore::hasSegment(QString meetingId, AudioSource source, int64_t startMs,
                                                     int64_t endMs, QString text)
{
    // Loads the meeting's segments and scans them. A match needs the same start, end, source name
    // and text, so a line with equal words that starts 1 ms later counts as a different one.
    // SegmentWriter relies on this when it replays a journal.
    auto task = repository_.getSegments(meetingId);
    const std::vector<TranscriptSegmentRow> rows = co_await task;
    const QString name = audioSourceName(source);
    for (const TranscriptSegmentRow& r : rows)
        if (r.startMs() == startMs && r.endMs() == endMs && r.source() == name && r.content() == text)
            co_return true;
    co_return false;
}

QCoro::Task<QStringList> RepositoryMeetingStore::interruptedMeetingIds()
{
    // Filters the full meeting list here and keeps the repository's order.
    auto task = repository_.getAllMeetings();
    const std::vector<MeetingRow> rows = co_await task;
    QStringList ids;
    for (const MeetingRow& row : rows)
        if (row.status() == QLatin1String("recording") || row.status() == QLatin1String("paused"))
            ids << row.id();
    co_return ids;
}

QCoro::Task<MeetingRecovery> RepositoryMeetingStore::recoverInterrupted(std::map<QString, int64_t> audioMs)
{
    // Copied entry by entry because int64_t and qint64 can be distinct types on some platforms,
    // which makes the two maps unrelated types.
    std::map<QString, qint64> audio(audioMs.begin(), audioMs.end());
    auto task = repository_.recoverInterrupted(std::move(audio));
    const InterruptedRecovery done = co_await task;
    co_return MeetingRecovery{done.ended, done.removed};
}

}  // namespace orv
