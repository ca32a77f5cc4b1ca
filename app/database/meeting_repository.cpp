/*
 * Reads and writes meeting rows and the rows that hang on them through AppDatabase. Simple updates
 * fill a companion with the columns to change and match by id, while work that must read and write
 * together runs as one transaction whose lambda captures its inputs by value. Line times are
 * milliseconds from the meeting's start, whereas started_at and ended_at are absolute, so
 * started_at is added before the two are compared. Replacing lines or assigning speakers also
 * drops the meeting's cached speaker names once the transaction has succeeded.
 */
#include "app/database/meeting_repository.h"
#include "app/database/search_index.h"

#include "app/core/time_text.h"
#include "app/database/meeting_titles.h"
#include "app/database/speaker_labels.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUuid>
#include <limits>

namespace orv {

QString newUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

namespace {

const QString kById = QStringLiteral("\"id\" = ?");
const QString kByMeeting = QStringLiteral("\"meeting_id\" = ?");

// Surrounding whitespace is cut, and text with nothing else in it gives nullopt: " note " becomes
// "note", while "   " becomes no value.
std::optional<QString> trimmedOrNull(const QString& text)
{
    QString t = text.trimmed();
    if (t.isEmpty())
        return std::nullopt;
    return t;
}

}  // namespace

MeetingRepository::MeetingRepository(AppDatabase& db, WorkspaceGetter workspace)
    : db_(db), workspace_(std::move(workspace))
{
    // Attached ahead of any later write, so the index sees every change.
    const QString path = db_.path();
    // The posted job gets its own copy of the path and does not touch this repository. The empty
    // handler ignores the outcome, so a failure to set up the index does not fail the
    // construction.
    db_.post([path](SqlSession& s) { search_index::ensure(s, path); }, [](std::exception_ptr) {});
}

std::optional<QString> MeetingRepository::currentWorkspace() const
{
    // Calling an empty std::function throws, so a repository without a getter answers "no
    // workspace" here instead.
    if (!workspace_)
        return std::nullopt;
    return workspace_();
}

QCoro::Task<std::optional<MeetingRow>> MeetingRepository::getMeeting(QString id)
{
    auto task = db_.selectOne(db_.meetings(), {.where = kById, .args = {id}});
    auto row = co_await std::move(task);
    co_return row;
}

Stream<std::optional<MeetingRow>> MeetingRepository::watchMeeting(const QString& id)
{
    // The table handle and the id are copied into the query because the watch outlives this call;
    // a captured reference to either would dangle when the query runs later.
    const MeetingsTable table = db_.meetings();
    return db_.watch<std::optional<MeetingRow>>({table.sqlTableName()}, [table, id](SqlSession& s) {
        return s.selectOne(table, {.where = kById, .args = {id}});
    });
}

QCoro::Task<std::vector<MeetingRow>> MeetingRepository::getAllMeetings()
{
    // There is no filter on trashed_at, so meetings in the trash come back too.
    auto task = db_.select(db_.meetings(), {.orderBy = QStringLiteral("\"started_at\" DESC")});
    auto rows = co_await std::move(task);
    co_return rows;
}

SqlSelect MeetingRepository::segmentsQuery(const QString& meetingId, std::optional<qint64> afterSegmentId) const
{
    SqlSelect q{.where = kByMeeting, .args = {meetingId},
                .orderBy = QStringLiteral("\"start_ms\" ASC, \"id\" ASC")};
    if (afterSegmentId) {
        // Arguments bind by position: the meeting id fills the first placeholder and the segment
        // id this second one, so the condition and its argument must be appended together and in
        // this order.
        q.where += QStringLiteral(" AND \"id\" > ?");
        q.args.push_back(*afterSegmentId);
    }
    return q;
}

std::vector<TranscriptSegmentRow> MeetingRepository::segmentsIn(SqlSession& s, const AppDatabase& db,
                                                                const QString& meetingId)
{
    // Keeps the order of segmentsQuery, so code inside a transaction sees the lines as the
    // asynchronous readers do. Change both together.
    return s.select(db.transcriptSegments(),
                    {.where = kByMeeting, .args = {meetingId}, .orderBy = QStringLiteral("\"start_ms\" ASC, \"id\" ASC")});
}

QCoro::Task<std::vector<TranscriptSegmentRow>> MeetingRepository::getSegments(QString meetingId)
{
    auto task = db_.select(db_.transcriptSegments(), segmentsQuery(meetingId));
    auto rows = co_await std::move(task);
    co_return rows;
}

Stream<std::vector<TranscriptSegmentRow>> MeetingRepository::watchSegments(const QString& meetingId)
{
    return db_.watchSelect(db_.transcriptSegments(), segmentsQuery(meetingId));
}

namespace {

// Takes the first column of each row, so a query passed through here must select the id first.
QStringList idsOf(const SqlRows& rows)
{
    QStringList ids;
    for (const SqlRow& r : rows)
        ids << r.at(0).toText();
    return ids;
}

}  // namespace

QCoro::Task<QStringList> MeetingRepository::pendingRefineIds()
{
    auto task = db_.query(QStringLiteral("SELECT id FROM meetings WHERE refine_status IN ('queued', 'running') "
                                         "ORDER BY started_at ASC"));
    auto rows = co_await std::move(task);
    co_return idsOf(rows);
}

QCoro::Task<QStringList> MeetingRepository::recentEndedIds(qint64 cutoffMs)
{
    // A meeting without an end time is left out as well, because comparing NULL with the cutoff is
    // not true in SQL. At most three ids come back, the latest ended first.
    auto task = db_.query(QStringLiteral("SELECT id FROM meetings WHERE status = 'ended' AND ended_at >= ? "
                                         "AND trashed_at IS NULL ORDER BY ended_at DESC LIMIT 3"),
                          {cutoffMs});
    auto rows = co_await std::move(task);
    co_return idsOf(rows);
}

QCoro::Task<QString> MeetingRepository::createMeeting(AudioSourceSet sources, qint64 startedAt, QString title,
                                                      NewMeetingOptions options)
{
    // The id is made here rather than by the database, so it can be returned without reading the
    // new row back.
    const QString id = newUuid();
    MeetingsCompanion row = MeetingsCompanion::insert(id, title, startedAt, encodeAudioSources(sources));
    row.status = options.status;
    row.language = options.language;
    row.folderId = options.folderId;
    row.memo = options.memo;
    row.participants = options.participants;
    row.origin = options.origin;
    row.syncWs = currentWorkspace();
    auto task = db_.insert(db_.meetings(), row);
    co_await std::move(task);
    co_return id;
}

namespace {

// The start plus the end of the meeting's last stored line, when it has one.
std::optional<qint64> lastLineEnd(SqlSession& s, const QString& id)
{
    // An aggregate without GROUP BY yields one row even when nothing matches, with a NULL value,
    // so the null test below is what detects a meeting without lines. A start of 10,000 and a last
    // line ending at 4,000 give 14,000.
    const auto row = s.queryOne(QStringLiteral("SELECT m.started_at + MAX(t.end_ms) FROM meetings m "
                                               "JOIN transcript_segments t ON t.meeting_id = m.id WHERE m.id = ?"),
                                {id});
    if (!row || row->at(0).isNull())
        return std::nullopt;
    return row->at(0).toInteger();
}

}  // namespace

QCoro::Task<int> MeetingRepository::setStatus(QString id, QString status, std::optional<qint64> endedAt,
                                              std::optional<QString> error)
{
    const AppDatabase* db = &db_;
    // The last line is read and the end written in one transaction, so no line can slip in between
    // the two.
    auto task = db_.transaction([db, id, status, endedAt, error](SqlSession& s) {
        MeetingsCompanion c;
        c.status = status;
        if (endedAt) {
            // Tracks that stopped early (a write error, a full disk) must not
            // make the note end before what was heard.
            qint64 end = *endedAt;
            // With a start of 10,000, a last line ending at 4,000 and a given end of 12,000, the
            // stored end is 14,000. Without lines, value_or leaves the given end as it is, and
            // statuses other than ended do not look at the lines.
            if (status == QLatin1String("ended"))
                end = std::max(end, lastLineEnd(s, id).value_or(end));
            c.endedAt = end;
        }
        if (error)
            c.error = *error;
        return s.update(db->meetings(), c, kById, {id});
    });
    co_return co_await std::move(task);
}

QCoro::Task<int> MeetingRepository::setRefineStatus(QString id, std::optional<QString> refineStatus)
{
    MeetingsCompanion c;
    c.refineStatus = refineStatus;
    auto task = db_.update(db_.meetings(), c, kById, {id});
    co_return co_await std::move(task);
}

QCoro::Task<int> MeetingRepository::markRecording(QString id, QString language, AudioSourceSet sources,
                                                  qint64 startedAt)
{
    MeetingsCompanion c;
    c.startedAt = startedAt;
    // Written as an explicit null, like the error below: a column left unset keeps its value, and
    // the end time or error of an earlier recording would stay on a row that is recording again.
    c.endedAt = ColumnValue<qint64>::null();
    c.status = QStringLiteral("recording");
    c.sources = encodeAudioSources(sources);
    c.language = language;
    c.error = ColumnValue<QString>::null();
    auto task = db_.update(db_.meetings(), c, kById, {id});
    co_return co_await std::move(task);
}

QCoro::Task<int> MeetingRepository::markUploaded(QString id)
{
    MeetingsCompanion c;
    // The origin matters to recovery too: holdsContent counts any origin other than live as
    // content, so an interrupted meeting marked here is ended rather than deleted.
    c.origin = QStringLiteral("upload");
    auto task = db_.update(db_.meetings(), c, kById, {id});
    co_return co_await std::move(task);
}

QCoro::Task<int> MeetingRepository::markShared(QString id, QStringList recipients)
{
    MeetingsCompanion c;
    c.sharedAt = qint64(nowMs());
    // Without recipients the column is left alone, so sharing again without names moves the time
    // but keeps the earlier list.
    if (!recipients.isEmpty())
        c.sharedWith = recipients.join(QStringLiteral(", "));
    auto task = db_.update(db_.meetings(), c, kById, {id});
    co_return co_await std::move(task);
}

QCoro::Task<int> MeetingRepository::saveBriefing(QString id, QString briefing, QStringList terms)
{
    MeetingsCompanion c;
    c.briefing = trimmedOrNull(briefing);
    // Terms are stored as a JSON array, which keeps a term containing a comma in one piece; the
    // comma join used for participants could not.
    if (terms.isEmpty())
        c.briefTerms = ColumnValue<QString>::null();
    else
        c.briefTerms = QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(terms)).toJson(QJsonDocument::Compact));
    auto task = db_.update(db_.meetings(), c, kById, {id});
    co_return co_await std::move(task);
}

QCoro::Task<int> MeetingRepository::saveMemoAndParticipants(QString id, std::optional<QString> memo,
                                                            std::optional<QStringList> participants)
{
    MeetingsCompanion c;
    // An absent argument leaves its column untouched, whereas a given one is a change even when
    // empty: an empty participants list overwrites the old names with an empty string.
    if (memo)
        c.memo = trimmedOrNull(*memo);
    if (participants)
        c.participants = participants->join(QStringLiteral(", "));
    auto task = db_.update(db_.meetings(), c, kById, {id});
    co_return co_await std::move(task);
}

QCoro::Task<int> MeetingRepository::rename(QString id, QString title)
{
    MeetingsCompanion c;
    c.title = title;
    auto task = db_.update(db_.meetings(), c, kById, {id});
    co_return co_await std::move(task);
}

QCoro::Task<int> MeetingRepository::setCorrectedLines(QString id, qint64 count)
{
    MeetingsCompanion c;
    c.correctedLines = count;
    auto task = db_.update(db_.meetings(), c, kById, {id});
    co_return co_await std::move(task);
}

QCoro::Task<qint64> MeetingRepository::addSegment(QString meetingId, AudioSource source, qint64 startMs, qint64 endMs,
                                                  QString text)
{
    auto row = TranscriptSegmentsCompanion::insert(meetingId, audioSourceName(source), startMs, endMs, text,
                                                   qint64(nowMs()));
    const AppDatabase* db = &db_;
    // The insert and the end correction commit together. With a start of 10,000 and a stored end
    // of 12,000, a line ending at 4,000 moves the end to 14,000, while one ending at 1,500 changes
    // nothing. A meeting that has not ended is skipped, since setStatus looks at the last line
    // when it stores the end.
    auto task = db_.transaction([db, row, meetingId, endMs](SqlSession& s) {
        const qint64 id = s.insert(db->transcriptSegments(), row);
        // A line drained after the stop reaches past the stored end: the
        // meeting lasts at least until its last line.
        s.execute(QStringLiteral("UPDATE meetings SET ended_at = started_at + ? WHERE id = ? AND status = 'ended' "
                                 "AND ended_at IS NOT NULL AND ended_at < started_at + ?"),
                  {endMs, meetingId, endMs});
        return id;
    });
    co_return co_await std::move(task);
}

QCoro::Task<void> MeetingRepository::retractSegment(qint64 segmentId, std::optional<qint64> replacementId)
{
    const AppDatabase* db = &db_;
    auto task = db_.transaction([db, segmentId, replacementId](SqlSession& s) {
        // Given a replacement, the insights move to it before the old line goes, so they stay
        // attached to a line that exists. Both steps share the transaction, so a failed delete
        // undoes the move.
        MeetingInsightsCompanion link;
        link.segmentId = replacementId;
        s.update(db->insights(), link, QStringLiteral("\"segment_id\" = ?"), {segmentId});
        s.deleteWhere(db->transcriptSegments(), kById, {segmentId});
    });
    co_await std::move(task);
}

namespace {

// Distance of an old line's start from a new line; a change of source
// counts half a millisecond, so the same source wins a tie.
double relinkScore(const TranscriptSegmentRow& old, const SegmentDraft& line)
{
    // Only the old line's start counts, and anywhere within the new line's span, ends included,
    // the distance is 0. For an old start of 5,000, a line from 1,000 to 4,500 scores 500 and one
    // from 5,200 to 6,000 scores 200, so the later line wins.
    double d = 0;
    if (old.startMs() < line.startMs)
        d = double(line.startMs - old.startMs());
    else if (old.startMs() > line.endMs)
        d = double(old.startMs() - line.endMs);
    if (audioSourceName(line.source) != old.source())
        d += 0.5;
    return d;
}

}  // namespace

QCoro::Task<void> MeetingRepository::replaceSegments(QString meetingId, std::vector<SegmentDraft> lines,
                                                     OrderedSpeakerNames speakers, SegmentsCheck unchanged)
{
    const AppDatabase* db = &db_;
    auto task = db_.transaction([db, meetingId, lines, speakers, unchanged](SqlSession& s) {
        const auto current = segmentsIn(s, *db, meetingId);
        if (unchanged && !unchanged(current))
            throw SegmentsChangedError(QStringLiteral("the segments of ") + meetingId + QStringLiteral(" changed"));
        // The old lines are kept by id because relinking needs their start and source after the
        // rows are deleted.
        QHash<qint64, TranscriptSegmentRow> old;
        for (const auto& seg : current)
            old.insert(seg.id(), seg);
        // Collected before the delete, so the loop further down still knows which insight pointed
        // at which line, whatever the delete does to segment_id.
        const auto insights = s.select(
            db->insights(), {.where = QStringLiteral("\"meeting_id\" = ? AND \"segment_id\" IS NOT NULL"), .args = {meetingId}});
        s.deleteWhere(db->transcriptSegments(), kByMeeting, {meetingId});

        const qint64 now = nowMs();
        // newIds[i] is the row id of lines[i]. Relinking picks an index in lines and uses it here,
        // so the two must stay parallel.
        std::vector<qint64> newIds;
        newIds.reserve(lines.size());
        for (const SegmentDraft& line : lines) {
            auto row = TranscriptSegmentsCompanion::insert(meetingId, audioSourceName(line.source), line.startMs,
                                                           line.endMs, line.text, now);
            row.speaker = line.speaker;
            newIds.push_back(s.insert(db->transcriptSegments(), row));
        }

        for (const InsightRow& insight : insights) {
            MeetingInsightsCompanion link;
            auto it = old.constFind(*insight.segmentId());
            // The link is cleared when there are no new lines to choose from, or when it pointed
            // at something other than a current line of this meeting.
            if (it == old.constEnd() || lines.empty()) {
                link.segmentId = ColumnValue<qint64>::null();
            } else {
                double best = std::numeric_limits<double>::infinity();
                size_t bestIndex = 0;
                for (size_t i = 0; i < lines.size(); ++i) {
                    const double score = relinkScore(*it, lines[i]);
                    // The strict comparison keeps the earliest entry among equal scores. The list
                    // is not empty here and scores are finite, so the first pass always sets a
                    // best line.
                    if (score < best) {
                        best = score;
                        bestIndex = i;
                    }
                }
                link.segmentId = newIds[bestIndex];
            }
            s.update(db->insights(), link, kById, {insight.id()});
        }

        // A name already stored for a key stays, because the insert is ignored on conflict; the
        // names given here only fill gaps.
        for (const auto& [key, name] : speakers)
            s.insert(db->meetingSpeakers(), MeetingSpeakersCompanion::insert(meetingId, key, name),
                     InsertMode::OrIgnore);
    });
    co_await std::move(task);
    // Only after the commit: a failed replacement keeps the cached names.
    SpeakerNameCache::instance().drop(meetingId);
}

QCoro::Task<int> MeetingRepository::assignSpeakers(QString meetingId, SpeakerAssignment keysFor,
                                                   OrderedSpeakerNames speakers)
{
    const AppDatabase* db = &db_;
    auto task = db_.transaction([db, meetingId, keysFor, speakers](SqlSession& s) {
        const auto current = segmentsIn(s, *db, meetingId);
        const auto keys = keysFor(current);
        int given = 0;
        // The two lists are matched by position and may differ in length: lines beyond the last
        // key are left alone and surplus keys are ignored. An empty entry keeps the line's present
        // speaker rather than clearing it. For five lines and three keys, one of them empty, two
        // rows are updated and 2 is returned.
        for (size_t i = 0; i < current.size() && i < keys.size(); ++i) {
            if (!keys[i])
                continue;
            TranscriptSegmentsCompanion c;
            c.speaker = *keys[i];
            s.update(db->transcriptSegments(), c, kById, {current[i].id()});
            ++given;
        }
        for (const auto& [key, name] : speakers)
            s.insert(db->meetingSpeakers(), MeetingSpeakersCompanion::insert(meetingId, key, name),
                     InsertMode::OrIgnore);
        return given;
    });
    const int given = co_await std::move(task);
    SpeakerNameCache::instance().drop(meetingId);
    co_return given;
}

namespace {

bool filled(const std::optional<QString>& text)
{
    return text && !text->trimmed().isEmpty();
}

// Whether the meeting holds anything the user made besides its row: a line, a
// mark, a question, a note, an action item or an extra summary, speaker names,
// a memo, participants, a briefing or its terms, or a title of the user's.
// A live meeting is titled by its own start; any other title (one typed, or
// the default title of a planned note made earlier) is the user's.
bool holdsContent(SqlSession& s, const MeetingRow& m)
{
    if (filled(m.memo()) || filled(m.briefing()))
        return true;
    // The terms are JSON text, so an empty array is two characters long and would otherwise pass
    // as filled.
    if (filled(m.briefTerms()) && m.briefTerms()->trimmed() != QLatin1String("[]"))
        return true;
    if (!m.participants().trimmed().isEmpty() || m.origin() != QLatin1String("live"))
        return true;
    if (m.title().trimmed() != defaultMeetingTitle(QDateTime::fromMSecsSinceEpoch(m.startedAt())))
        return true;
    // Table names cannot be bound as SQL arguments, so these fixed names are put into the text. A
    // new table of user content keyed by meeting_id has to be added here, or recovery may delete a
    // meeting whose only content is in it.
    for (const char* table : {"transcript_segments", "note_marks", "insights", "notes", "action_items",
                              "extra_summaries", "meeting_speakers"}) {
        const auto row = s.queryOne(
            QStringLiteral("SELECT EXISTS (SELECT 1 FROM %1 WHERE meeting_id = ?)").arg(QLatin1String(table)), {m.id()});
        if (row && row->at(0).toInteger() != 0)
            return true;
    }
    return false;
}

// Runs inside the caller's transaction, so the changes to all meetings take effect together or not
// at all. A null audioMs means nothing is known about the audio, and then no meeting is deleted.
InterruptedRecovery recoverIn(SqlSession& s, const AppDatabase* db, const std::map<QString, qint64>* audioMs)
{
    InterruptedRecovery result;
    const auto open = s.select(db->meetings(), {.where = QStringLiteral("\"status\" IN ('recording', 'paused')")});
    for (const MeetingRow& m : open) {
        auto last = s.queryOne(QStringLiteral("SELECT MAX(end_ms) FROM transcript_segments WHERE meeting_id = ?"),
                               {m.id()});
        // An offset from the meeting's start, not a clock time. It is 0 when there are no lines,
        // in which case MAX gives a row holding NULL.
        qint64 end = last && !last->at(0).isNull() ? last->at(0).toInteger() : 0;
        if (audioMs) {
            auto audio = audioMs->find(m.id());
            if (audio != audioMs->end()) {
                if (audio->second <= 0 && !holdsContent(s, m)) {
                    s.deleteWhere(db->meetings(), kById, {m.id()});
                    result.removed << m.id();
                    // Skips the update and the count below, so a deleted meeting appears in
                    // removed and not in ended.
                    continue;
                }
                // The lines were cut from the audio, so the audio reaches at
                // least as far; ending at the last line would cut kept sound.
                end = std::max(end, audio->second);
            }
        }
        MeetingsCompanion c;
        c.status = QStringLiteral("ended");
        // The offset becomes an absolute time here: a start of 10,000, a last line ending at 4,000
        // and 6,500 of audio give 16,500.
        c.endedAt = m.startedAt() + end;
        c.error = QStringLiteral("앱이 녹음 중에 종료되었습니다");
        s.update(db->meetings(), c, kById, {m.id()});
        ++result.ended;
    }
    // This covers the insights of all meetings, not just the ones ended above. Recovery therefore
    // has to run before new questions or recordings start, or it would fail an answer and end a
    // recording still in progress.
    s.execute(QStringLiteral("UPDATE insights SET status = 'failed', error = '중단됨' WHERE status = 'answering'"));
    return result;
}

}  // namespace

QCoro::Task<int> MeetingRepository::recoverInterrupted()
{
    const AppDatabase* db = &db_;
    // With no audio map nothing is removed, so the count of ended meetings is the whole result.
    auto task = db_.transaction([db](SqlSession& s) { return recoverIn(s, db, nullptr).ended; });
    co_return co_await std::move(task);
}

QCoro::Task<InterruptedRecovery> MeetingRepository::recoverInterrupted(std::map<QString, qint64> audioMs)
{
    const AppDatabase* db = &db_;
    // The map is moved into the lambda, and recoverIn gets a pointer to that copy, which lasts for
    // the whole call.
    auto task = db_.transaction([db, audioMs = std::move(audioMs)](SqlSession& s) { return recoverIn(s, db, &audioMs); });
    co_return co_await std::move(task);
}

}  // namespace orv
