/*
 * Turns cloud JSON into local rows and settles it against what is already there. mergeCloudNote
 * picks the outcome for one note inside a transaction and hands content to applyCloudNote, which
 * writes the meeting row first and then replaces its child rows table by table. The small readers
 * at the top separate an absent value from one of the wrong type, and the latter throws so the
 * surrounding transaction rolls back. Folder entries take a shorter path through applyCloudFolder,
 * which mergeFolderByName reuses before it moves notes. A NULL server_version marks a row as
 * detached from the cloud copy throughout.
 */
#include "app/sync/sync_apply.h"

#include "app/database/meeting_titles.h"
#include "app/sync/note_sync_payload.h"
#include "app/sync/sync_outbox.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QUuid>

namespace orv {

namespace {

QString newUuid() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

// Being noreturn lets the readers below end in this call without a return value after it.
[[noreturn]] void malformed(const QString& key)
{
    throw CloudNoteMalformed(QStringLiteral("클라우드 노트의 \"%1\" 형식이 맞지 않아요").arg(key));
}

// JSON null and a missing key count as the same thing, so the backend may send either for an empty
// value.
bool absent(const QJsonValue& v) { return v.isNull() || v.isUndefined(); }

std::optional<QString> optText(const QJsonObject& o, const QString& key)
{
    const QJsonValue v = o.value(key);
    if (v.isString())
        return v.toString();
    if (absent(v))
        return std::nullopt;
    malformed(key);
}

// JSON numbers arrive as doubles: a fraction is cut off toward zero, and integers are exact up to
// 2^53, which leaves ample room for millisecond times.
std::optional<qint64> optInt(const QJsonObject& o, const QString& key)
{
    const QJsonValue v = o.value(key);
    if (v.isDouble())
        return qint64(v.toDouble());
    if (absent(v))
        return std::nullopt;
    malformed(key);
}

// Throws for an absent value as well as for a wrong type, with the same message naming the key.
qint64 reqInt(const QJsonObject& o, const QString& key)
{
    const auto v = optInt(o, key);
    if (!v)
        malformed(key);
    return *v;
}

QString reqText(const QJsonObject& o, const QString& key)
{
    const auto v = optText(o, key);
    if (!v)
        malformed(key);
    return *v;
}

// An absent list reads as empty, and the writers delete before they insert, so a note without
// "marks" ends up with no marks locally.
QJsonArray listOf(const QJsonObject& o, const QString& key)
{
    const QJsonValue v = o.value(key);
    if (v.isArray())
        return v.toArray();
    if (absent(v))
        return {};
    malformed(key);
}

// An empty optional is bound as SQL NULL, while an empty text stays an empty text.
SqlValue orNull(const std::optional<QString>& v) { return v ? SqlValue(*v) : SqlValue(); }
SqlValue orNull(const std::optional<qint64>& v) { return v ? SqlValue(*v) : SqlValue(); }

void writeMeeting(SqlSession& s, const QJsonObject& note, const QString& target, bool copy, const QString& ws)
{
    const qint64 started = reqInt(note, QStringLiteral("started_at"));
    const auto explicitEnd = optInt(note, QStringLiteral("ended_at"));
    // The result is dropped on purpose: this call only makes a duration of the wrong type throw,
    // which cloudNoteEnd would otherwise pass over as if it were absent.
    optInt(note, QStringLiteral("duration_ms"));
    const auto ended = explicitEnd ? explicitEnd : cloudNoteEnd(note);
    QString title = optText(note, QStringLiteral("title")).value_or(QString());
    if (copy)
        title = conflictCopyTitle(title);
    std::optional<QString> folder = optText(note, QStringLiteral("folder_id"));
    // A folder that is not stored locally is dropped from the note instead of being kept as a
    // dangling id, so the note then shows up without a folder.
    if (folder && !s.queryOne(QStringLiteral("SELECT 1 FROM note_folders WHERE id = ?"), {*folder}))
        folder.reset();
    const auto trashed = optInt(note, QStringLiteral("trashed_at"));
    const QString origin = optText(note, QStringLiteral("origin")).value_or(QStringLiteral("upload"));
    const auto memo = optText(note, QStringLiteral("memo"));
    const QString participants = optText(note, QStringLiteral("participants")).value_or(QString());
    // A conflict copy has no counterpart in the cloud yet, so it gets no version and "version" is
    // not required here. An ordinary note without one is malformed.
    const std::optional<qint64> version =
        copy ? std::nullopt : std::optional<qint64>(reqInt(note, QStringLiteral("version")));
    const auto audio = optText(note, QStringLiteral("audio_path"));
    // The recording belongs to the original note. The path is still read above for a copy, so a
    // wrong type throws in both cases.
    const std::optional<QString> remoteAudio = copy ? std::nullopt : audio;

    // One argument list serves both statements below, which is why the INSERT names id last,
    // matching the WHERE of the UPDATE. Adding a column means changing the list and both
    // statements in the same position.
    const SqlArgs values{title,          started,       orNull(ended), orNull(folder), orNull(trashed), origin,
                         orNull(memo),   participants,  orNull(version), ws,           orNull(remoteAudio), target};
    const bool exists = s.queryOne(QStringLiteral("SELECT 1 FROM meetings WHERE id = ?"), {target}).has_value();
    // The UPDATE leaves out columns such as sources and sync_mode, so an existing note keeps its
    // local values for them. INSERT OR REPLACE would lose those.
    if (exists)
        s.execute(QStringLiteral("UPDATE meetings SET title = ?, started_at = ?, ended_at = ?, status = 'ended', "
                                 "folder_id = ?, trashed_at = ?, origin = ?, memo = ?, participants = ?, "
                                 "server_version = ?, sync_ws = ?, remote_audio = ? WHERE id = ?"),
                  values);
    else
        s.execute(QStringLiteral("INSERT INTO meetings (title, started_at, ended_at, status, sources, folder_id, "
                                 "trashed_at, origin, memo, participants, server_version, sync_ws, remote_audio, id) "
                                 "VALUES (?, ?, ?, 'ended', '', ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                  values);
}

void writeSegments(SqlSession& s, const QJsonArray& raw, const CloudNoteContent& content, const QString& target,
                   qint64 now)
{
    // Entries whose speaker is a number below 1 were written without one.
    QSet<qint64> unvoiced;
    // The raw entries are read again beside the parsed ones. For example, {"idx": 4, "speaker": 0}
    // puts 4 into the set, and the parsed segment with id 4 is then stored with a NULL speaker,
    // whatever speaker the parser gave it.
    for (const QJsonValue& v : raw) {
        const QJsonObject o = v.toObject();
        const QJsonValue speaker = o.value(QStringLiteral("speaker"));
        if (!v.isObject() || !speaker.isDouble() || speaker.toDouble() >= 1)
            continue;
        // Without an index the entry could not be matched to its parsed segment, so the note is
        // refused.
        if (!o.value(QStringLiteral("idx")).isDouble())
            malformed(QStringLiteral("idx"));
        unvoiced.insert(qint64(o.value(QStringLiteral("idx")).toDouble()));
    }
    s.execute(QStringLiteral("DELETE FROM transcript_segments WHERE meeting_id = ?"), {target});
    // The index in seg.id() serves only for the lookup and is not written; the table order follows
    // the sorted content.segments.
    for (const TranscriptSegmentRow& seg : content.segments)
        s.execute(QStringLiteral("INSERT INTO transcript_segments (meeting_id, source, start_ms, end_ms, content, "
                                 "created_at, speaker) VALUES (?, 'mic', ?, ?, ?, ?, ?)"),
                  {target, seg.startMs(), seg.endMs(), seg.content(), now,
                   unvoiced.contains(seg.id()) ? SqlValue() : orNull(seg.speaker())});
}

void writeSpeakers(SqlSession& s, const QJsonArray& raw, const QString& target)
{
    s.execute(QStringLiteral("DELETE FROM meeting_speakers WHERE meeting_id = ?"), {target});
    for (const QJsonValue& v : raw) {
        const QJsonObject o = v.toObject();
        // Unlike most other values, an unreadable speaker entry is skipped and does not fail the
        // note; only the display name is lost.
        if (!v.isObject() || !o.value(QStringLiteral("speaker")).isDouble() || !o.value(QStringLiteral("name")).isString())
            continue;
        // The number becomes the local key through speakerKeyFor, the same form that
        // speakerNumbers reads back for upload. If two entries give the same key, REPLACE lets the
        // later name win.
        s.execute(QStringLiteral("INSERT OR REPLACE INTO meeting_speakers (meeting_id, speaker_key, display_name) "
                                 "VALUES (?, ?, ?)"),
                  {target, speakerKeyFor(qint64(o.value(QStringLiteral("speaker")).toDouble())),
                   o.value(QStringLiteral("name")).toString()});
    }
}

void writeSummary(SqlSession& s, const CloudNoteContent& content, const QString& target, qint64 now)
{
    s.execute(QStringLiteral("DELETE FROM meeting_summaries WHERE meeting_id = ?"), {target});
    // Having no row, rather than an empty 'done' row, is how a note without a summary is stored.
    // The old row is already gone at this point.
    if (!content.brief && !content.notes && content.keywords.isEmpty())
        return;
    // Keywords are kept as compact JSON array text, such as ["a","b"], which parseKeywordList can
    // read; an empty list becomes NULL.
    const SqlValue keywords =
        content.keywords.isEmpty()
            ? SqlValue()
            : SqlValue(QString::fromUtf8(
                  QJsonDocument(QJsonArray::fromStringList(content.keywords)).toJson(QJsonDocument::Compact)));
    s.execute(QStringLiteral("INSERT INTO meeting_summaries (meeting_id, status, brief, notes, keywords, "
                             "segment_count, updated_at, completed_at) VALUES (?, 'done', ?, ?, ?, ?, ?, ?)"),
              {target, orNull(content.brief), orNull(content.notes), keywords, qint64(content.segments.size()), now,
               now});
}

void writeActionItems(SqlSession& s, const CloudNoteContent& content, const QString& target, qint64 now)
{
    s.execute(QStringLiteral("DELETE FROM action_items WHERE meeting_id = ?"), {target});
    // Items get fresh ids on each apply, so an id from before a cloud overwrite no longer finds
    // its row. They are stored as confirmed, and their order survives in position.
    for (const ActionItemRow& item : content.actionItems)
        s.execute(QStringLiteral("INSERT INTO action_items (id, meeting_id, task, owner, due, type, confirmed, "
                                 "time_ms, done, position, created_at) VALUES (?, ?, ?, ?, ?, ?, 1, ?, ?, ?, ?)"),
                  {newUuid(), target, item.task(), item.owner(), item.due(), item.type(), orNull(item.timeMs()),
                   item.done(), item.position(), now});
}

void writeMarks(SqlSession& s, const QJsonArray& raw, const QString& target, bool copy, qint64 now)
{
    s.execute(QStringLiteral("DELETE FROM note_marks WHERE meeting_id = ?"), {target});
    for (const QJsonValue& v : raw) {
        if (!v.isObject())
            continue;
        const QJsonObject o = v.toObject();
        // A copy needs new ids because the original note still holds marks under the cloud ids,
        // and INSERT OR REPLACE could take those rows away from it.
        const QString id = copy ? newUuid() : reqText(o, QStringLiteral("id"));
        // An entry that is an object must have kind and at_ms, or the whole note fails. Content
        // falls back to an empty text and missing times to the time of this apply.
        s.execute(QStringLiteral("INSERT OR REPLACE INTO note_marks (id, meeting_id, kind, at_ms, end_ms, content, "
                                 "created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
                  {id, target, reqText(o, QStringLiteral("kind")), reqInt(o, QStringLiteral("at_ms")),
                   orNull(optInt(o, QStringLiteral("end_ms"))),
                   optText(o, QStringLiteral("content")).value_or(QString()),
                   optInt(o, QStringLiteral("created_at")).value_or(now),
                   optInt(o, QStringLiteral("updated_at")).value_or(now)});
    }
}

void writeExtras(SqlSession& s, const CloudNoteContent& content, const QString& target, bool copy)
{
    s.execute(QStringLiteral("DELETE FROM extra_summaries WHERE meeting_id = ?"), {target});
    // As with marks, a copy gets new ids so that the original keeps its own extra summaries.
    for (const ExtraSummaryRow& e : content.extras)
        s.execute(QStringLiteral("INSERT OR REPLACE INTO extra_summaries (id, meeting_id, title, body, content, status, "
                                 "created_at) VALUES (?, ?, ?, ?, ?, 'done', ?)"),
                  {copy ? newUuid() : e.id(), target, e.title(), e.body(), e.content(), e.createdAt()});
}

}  // namespace

void applyCloudNote(AppDatabase&, SqlSession& s, const QJsonObject& note, const QString& workspaceId,
                    const std::optional<QString>& copyId, qint64 nowMs)
{
    guardedWrite(s, [&](SqlSession& tx) {
        // The presence of copyId switches every later step: the target id, the title, the version,
        // the recording path and the ids of marks and extras.
        const bool copy = copyId.has_value();
        const QString target = copy ? *copyId : reqText(note, QStringLiteral("id"));
        // The meeting row comes first because the child rows refer to it by meeting_id. The lists
        // are parsed only afterwards, so a malformed entry can throw when the row is already
        // written; calling this outside a transaction would leave that half done.
        writeMeeting(tx, note, target, copy, workspaceId);
        const QJsonArray segments = listOf(note, QStringLiteral("segments"));
        const CloudNoteContent content = parseCloudNote(target, segments, listOf(note, QStringLiteral("summaries")),
                                                        listOf(note, QStringLiteral("extras")));
        writeSegments(tx, segments, content, target, nowMs);
        writeSpeakers(tx, listOf(note, QStringLiteral("speakers")), target);
        writeSummary(tx, content, target, nowMs);
        writeActionItems(tx, content, target, nowMs);
        writeMarks(tx, listOf(note, QStringLiteral("marks")), target, copy, nowMs);
        writeExtras(tx, content, target, copy);
    });
}

void trashDeletedNote(SqlSession& s, const QString& noteId, const QString& workspaceId, qint64 nowMs)
{
    guardedWrite(s, [&](SqlSession& tx) {
        // COALESCE keeps an earlier trash time: a note trashed locally at 100 stays at 100 when
        // the deletion arrives at 500. Its content is left in place, so it can still be restored.
        tx.execute(QStringLiteral("UPDATE meetings SET trashed_at = COALESCE(trashed_at, ?), server_version = NULL, "
                                  "sync_ws = ?, remote_audio = NULL WHERE id = ?"),
                   {nowMs, workspaceId, noteId});
    });
}

CloudMergeResult mergeCloudNote(AppDatabase& db, SqlSession& s, const QJsonObject& note, const QString& workspaceId,
                                bool forced, qint64 nowMs)
{
    // The local state is read and acted on in one transaction, so an edit cannot slip in between
    // the decision and the write.
    return s.transaction([&](SqlSession& tx) {
        CloudMergeResult out;
        const QString id = reqText(note, QStringLiteral("id"));
        const bool deleted = note.value(QStringLiteral("deleted")).toBool(false);
        const auto local = tx.queryOne(QStringLiteral("SELECT sync_mode FROM meetings WHERE id = ?"), {id});
        if (!local) {
            // A deletion of a note that was never stored here needs no action.
            if (!deleted)
                applyCloudNote(db, tx, note, workspaceId, std::nullopt, nowMs);
            return out;
        }
        // A note kept local is neither overwritten nor trashed, even when forced is set.
        if (local->at(0).toText() == QLatin1String("local_only"))
            return out;
        // Pending means there are local changes the cloud has not seen: either the caller says so,
        // or the note still waits in the outbox.
        const bool pending =
            forced || tx.queryOne(QStringLiteral("SELECT 1 FROM sync_outbox WHERE kind = 'note' AND ref_id = ?"), {id});
        if (deleted && !pending) {
            trashDeletedNote(tx, id, workspaceId, nowMs);
        } else if (deleted) {
            // The local edits win: the note goes back to the cloud as a new one.
            tx.execute(QStringLiteral("UPDATE meetings SET server_version = NULL, remote_audio = NULL, sync_ws = ? "
                                      "WHERE id = ?"),
                       {workspaceId, id});
            enqueueOutbox(tx, nowMs, outbox_kind::kNote, id);
            out.rerun = true;
        } else if (pending) {
            // Both sides changed. Say the local note was based on version 4 and the cloud is at 6:
            // the cloud content goes into a new copy without a version, while the local row keeps
            // its content and takes 6 as its base. Both are then queued. Reading the version first
            // makes a missing one throw before anything is written.
            const qint64 version = reqInt(note, QStringLiteral("version"));
            const QString copyId = newUuid();
            applyCloudNote(db, tx, note, workspaceId, copyId, nowMs);
            // The guarded write above queues nothing by itself, so the copy has to be queued
            // explicitly.
            enqueueOutbox(tx, nowMs, outbox_kind::kNote, copyId);
            // The local content goes up next on top of the cloud version.
            tx.execute(QStringLiteral("UPDATE meetings SET server_version = ?, sync_ws = ? WHERE id = ?"),
                       {version, workspaceId, id});
            enqueueOutbox(tx, nowMs, outbox_kind::kNote, id);
            out.copyId = copyId;
            out.rerun = true;
        } else {
            // No local changes are waiting, so the cloud content simply replaces the local one.
            applyCloudNote(db, tx, note, workspaceId, std::nullopt, nowMs);
        }
        return out;
    });
}

QString cloudFolderId(const QJsonObject& entry)
{
    const QJsonValue id = entry.value(QStringLiteral("id"));
    if (!id.isString())
        throw CloudNoteMalformed(QStringLiteral("클라우드 폴더에 id가 없어요"));
    return id.toString();
}

void applyCloudFolder(SqlSession& s, const QJsonObject& entry, const QString& workspaceId, qint64 nowMs)
{
    const QString id = cloudFolderId(entry);
    guardedWrite(s, [&](SqlSession& tx) {
        if (entry.value(QStringLiteral("deleted")).toBool(false)) {
            // The notes are released before the folder row goes, so none is left pointing at a
            // missing folder. Under the guard this does not queue them for upload.
            tx.execute(QStringLiteral("UPDATE meetings SET folder_id = NULL WHERE folder_id = ?"), {id});
            tx.execute(QStringLiteral("DELETE FROM note_folders WHERE id = ?"), {id});
            return;
        }
        QString name = entry.value(QStringLiteral("name")).toString();
        if (name.isEmpty())
            name = QStringLiteral("폴더");
        // Folder entries are read more leniently than notes: a version that is not a number
        // becomes NULL, and a name that is empty or not a text gets the default one.
        const QJsonValue v = entry.value(QStringLiteral("version"));
        const SqlValue version = v.isDouble() ? SqlValue(qint64(v.toDouble())) : SqlValue();
        if (tx.queryOne(QStringLiteral("SELECT 1 FROM note_folders WHERE id = ?"), {id}))
            tx.execute(QStringLiteral("UPDATE note_folders SET name = ?, server_version = ?, sync_ws = ? WHERE id = ?"),
                       {name, version, workspaceId, id});
        else
            tx.execute(QStringLiteral("INSERT INTO note_folders (id, name, created_at, server_version, sync_ws) "
                                      "VALUES (?, ?, ?, ?, ?)"),
                       {id, name, nowMs, version, workspaceId});
    });
}

void mergeFolderByName(SqlSession& s, const QString& localFolderId, const QJsonObject& cloudFolder,
                       const QString& workspaceId, qint64 nowMs)
{
    const QString cloudId = cloudFolderId(cloudFolder);
    s.transaction([&](SqlSession& tx) {
        if (!tx.queryOne(QStringLiteral("SELECT 1 FROM note_folders WHERE id = ?"), {cloudId})) {
            QJsonObject live = cloudFolder;
            // With a true "deleted" flag applyCloudFolder would remove the folder instead of
            // creating it, and the notes below would move to a missing id.
            live.insert(QStringLiteral("deleted"), false);
            applyCloudFolder(tx, live, workspaceId, nowMs);
        }
        // Not guarded: the moved notes go up with their new folder.
        tx.execute(QStringLiteral("UPDATE meetings SET folder_id = ? WHERE folder_id = ?"), {cloudId, localFolderId});
        // This runs after the notes have moved out. The guard keeps the removal from being queued
        // as a folder deletion for a folder the cloud never had.
        guardedWrite(tx, [&](SqlSession& g) {
            g.execute(QStringLiteral("DELETE FROM note_folders WHERE id = ?"), {localFolderId});
        });
        // Uploads or deletions queued earlier for the local folder have nothing left to refer to.
        tx.execute(QStringLiteral("DELETE FROM sync_outbox WHERE kind IN ('folder', 'folder_delete') AND ref_id = ?"),
                   {localFolderId});
    });
}

}  // namespace orv
