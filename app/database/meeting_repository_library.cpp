// Folders, the trash and the notes list of MeetingRepository.
#include "app/database/meeting_repository.h"

#include "app/core/time_text.h"

namespace orv {

namespace {

// Builds the notes list, keeps folders, and moves meetings in and out of the trash. A meeting is
// in the trash when its trashed_at is set, so trashing and restoring write only that column and
// leave the row in place, and the list queries filter on it. Watch methods return streams tied to
// the tables they read, while the coroutines run once. The coroutines take their arguments by
// value because a caller's object may be gone by the time they resume.
const QString kById = QStringLiteral("\"id\" = ?");

// "?, ?, ?" for n values.
QString placeholders(qsizetype n)
{
    QStringList p;
    for (qsizetype i = 0; i < n; ++i)
        p << QStringLiteral("?");
    return p.join(QStringLiteral(", "));
}

// Gives one bound value per id in list order, so the count agrees with placeholders(ids.size()) in
// the same statement.
SqlArgs argsOf(const QStringList& ids)
{
    SqlArgs args;
    for (const QString& id : ids)
        args.emplace_back(id);
    return args;
}

}  // namespace

// Any scope other than "received" or "shared" means the user's own notes, and only there is
// folderId looked at; the other two ignore it.
Stream<std::vector<NoteListItem>> MeetingRepository::watchNoteList(const QString& scope,
                                                                   const std::optional<QString>& folderId)
{
    // Each subselect yields one value per meeting: the text of the earliest transcript line, with
    // the id settling equal start times, and the summary notes. Where there is none the value is
    // NULL, which becomes nullopt in the list item.
    QString sql = QStringLiteral(
        "SELECT m.*, (SELECT s.content FROM transcript_segments s WHERE s.meeting_id = m.id ORDER BY s.start_ms, s.id "
        "LIMIT 1) AS preview, (SELECT ms.notes FROM meeting_summaries ms WHERE ms.meeting_id = m.id) AS summary "
        "FROM meetings m WHERE m.trashed_at IS NULL AND ");
    SqlArgs args;
    if (scope == QStringLiteral("received")) {
        sql += QStringLiteral("m.origin = 'received'");
    } else if (scope == QStringLiteral("shared")) {
        sql += QStringLiteral("m.shared_at IS NOT NULL");
    } else {
        sql += QStringLiteral("m.origin != 'received'");
        if (folderId) {
            // The text with ?1 and its bound value are added together; without a folder the
            // statement has no parameter and args stays empty.
            sql += QStringLiteral(" AND m.folder_id = ?1");
            args.emplace_back(*folderId);
        }
    }
    sql += QStringLiteral(" ORDER BY ")
        + (scope == QStringLiteral("shared") ? QStringLiteral("m.shared_at DESC") : QStringLiteral("m.started_at DESC"));

    const MeetingsTable table = db_.meetings();
    // These are the tables the SQL reads. A table added to the query belongs here too, or its
    // changes would not refresh the list. The lambda holds copies because it can run after this
    // method has returned.
    return db_.watch<std::vector<NoteListItem>>(
        {QStringLiteral("meetings"), QStringLiteral("transcript_segments"), QStringLiteral("meeting_summaries")},
        [table, sql, args](SqlSession& s) {
            std::vector<NoteListItem> items;
            for (const SqlRow& r : s.query(sql, args)) {
                const SqlValue preview = r.value(QStringLiteral("preview"));
                const SqlValue summary = r.value(QStringLiteral("summary"));
                items.push_back(NoteListItem{preview.isNull() ? std::nullopt : std::optional(preview.toText()),
                                             table.map(r),
                                             summary.isNull() ? std::nullopt : std::optional(summary.toText())});
            }
            return items;
        });
}

Stream<std::vector<NoteFolderRow>> MeetingRepository::watchFolders()
{
    return db_.watchSelect(db_.noteFolders(), {.orderBy = QStringLiteral("\"created_at\" ASC")});
}

QCoro::Task<QString> MeetingRepository::createFolder(QString name)
{
    // The id is made before the insert, so it can be returned without reading the row back.
    const QString id = newUuid();
    auto row = NoteFoldersCompanion::insert(id, name.trimmed(), qint64(nowMs()));
    row.syncWs = currentWorkspace();
    auto task = db_.insert(db_.noteFolders(), row);
    co_await std::move(task);
    co_return id;
}

QCoro::Task<int> MeetingRepository::renameFolder(QString folderId, QString name)
{
    NoteFoldersCompanion c;
    c.name = name.trimmed();
    auto task = db_.update(db_.noteFolders(), c, kById, {folderId});
    co_return co_await std::move(task);
}

// Trashes the folder's meetings and removes the folder in one transaction, so a failure leaves
// neither half done. Meetings already in the trash are skipped and keep their earlier time, which
// trashedIds compares with its cutoff.
QCoro::Task<void> MeetingRepository::deleteFolder(QString folderId)
{
    const AppDatabase* db = &db_;
    auto task = db_.transaction([db, folderId](SqlSession& s) {
        MeetingsCompanion c;
        c.trashedAt = qint64(nowMs());
        s.update(db->meetings(), c, QStringLiteral("\"folder_id\" = ? AND \"trashed_at\" IS NULL"), {folderId});
        s.deleteWhere(db->noteFolders(), kById, {folderId});
    });
    co_await std::move(task);
}

// Any existing folder stops the creation, whatever its name, so a default folder that was renamed
// is not made a second time.
QCoro::Task<void> MeetingRepository::ensureDefaultFolder()
{
    auto count = db_.query(QStringLiteral("SELECT COUNT(*) FROM note_folders"));
    SqlRows rows = co_await std::move(count);
    if (!rows.empty() && rows.front().at(0).toInteger() > 0)
        co_return;
    auto create = createFolder(QStringLiteral("기본폴더"));
    co_await std::move(create);
}

QCoro::Task<int> MeetingRepository::setFolder(QString meetingId, std::optional<QString> folderId)
{
    MeetingsCompanion c;
    c.folderId = folderId;
    auto task = db_.update(db_.meetings(), c, kById, {meetingId});
    co_return co_await std::move(task);
}

QCoro::Task<int> MeetingRepository::moveManyToFolder(QStringList meetingIds, std::optional<QString> folderId)
{
    // An empty list ends here with 0 and no statement is run. Three ids give "id" IN (?, ?, ?)
    // with three values.
    if (meetingIds.isEmpty())
        co_return 0;
    MeetingsCompanion c;
    c.folderId = folderId;
    auto task = db_.update(db_.meetings(), c, QStringLiteral("\"id\" IN (") + placeholders(meetingIds.size()) + ')',
                           argsOf(meetingIds));
    co_return co_await std::move(task);
}

// Trashing a meeting again overwrites its time, which moves it to the top of watchTrash.
QCoro::Task<int> MeetingRepository::trash(QString meetingId)
{
    MeetingsCompanion c;
    c.trashedAt = qint64(nowMs());
    auto task = db_.update(db_.meetings(), c, kById, {meetingId});
    co_return co_await std::move(task);
}

QCoro::Task<int> MeetingRepository::trashMany(QStringList meetingIds)
{
    if (meetingIds.isEmpty())
        co_return 0;
    MeetingsCompanion c;
    // The clock is read once, so all the meetings of one call share the same trash time.
    c.trashedAt = qint64(nowMs());
    auto task = db_.update(db_.meetings(), c, QStringLiteral("\"id\" IN (") + placeholders(meetingIds.size()) + ')',
                           argsOf(meetingIds));
    co_return co_await std::move(task);
}

QCoro::Task<int> MeetingRepository::restore(QString meetingId)
{
    MeetingsCompanion c;
    // The column has to become NULL, since that is what the list queries test for.
    c.trashedAt = ColumnValue<qint64>::null();
    auto task = db_.update(db_.meetings(), c, kById, {meetingId});
    co_return co_await std::move(task);
}

Stream<std::vector<MeetingRow>> MeetingRepository::watchTrash()
{
    return db_.watchSelect(db_.meetings(), {.where = QStringLiteral("\"trashed_at\" IS NOT NULL"),
                                            .orderBy = QStringLiteral("\"trashed_at\" DESC")});
}

QCoro::Task<QStringList> MeetingRepository::trashedIds(std::optional<qint64> cutoffMs)
{
    QString sql = QStringLiteral("SELECT id FROM meetings WHERE trashed_at IS NOT NULL");
    SqlArgs args;
    if (cutoffMs) {
        // The comparison is strict: with a cutoff of 1000, a meeting trashed at 999 is returned
        // and one trashed at 1000 is not. Without a cutoff the whole trash is returned.
        sql += QStringLiteral(" AND trashed_at < ?");
        args.emplace_back(*cutoffMs);
    }
    auto task = db_.query(sql, args);
    SqlRows rows = co_await std::move(task);
    QStringList ids;
    for (const SqlRow& r : rows)
        ids << r.at(0).toText();
    co_return ids;
}

// Selects the same meetings as watchNoteList does for own notes without a folder, but as plain
// rows without preview or summary.
Stream<std::vector<MeetingRow>> MeetingRepository::watchActiveOwnMeetings()
{
    return db_.watchSelect(db_.meetings(), {.where = QStringLiteral("\"trashed_at\" IS NULL AND \"origin\" != 'received'"),
                                            .orderBy = QStringLiteral("\"started_at\" DESC")});
}

}  // namespace orv
