// Folders: the name merge before the push, queued folder changes sent, and
// pulled folder entries written.

#include "app/sync/sync_apply.h"
#include "app/sync/sync_service.h"

namespace orv {

namespace {

// Oldest folders come first, with the id settling equal times, so every run works through them in
// the same order. With legacyHold the filter drops folders bound to no workspace, because in SQL a
// NULL sync_ws never equals the parameter.
QCoro::Task<std::vector<NoteFolderRow>> candidateFolders(AppDatabase& db, const QString& ws, bool legacyHold)
{
    // A plain function that returns the job's task, not a coroutine, so whatever the job needs is
    // captured by value before the references go out of scope. The database itself is held by
    // pointer and must outlive the job.
    AppDatabase* d = &db;
    return db.run([d, ws, legacyHold](SqlSession& s) {
        SqlSelect q;
        q.where = legacyHold ? QStringLiteral("server_version IS NULL AND sync_ws = ?")
                             : QStringLiteral("server_version IS NULL AND (sync_ws IS NULL OR sync_ws = ?)");
        q.args = {ws};
        q.orderBy = QStringLiteral("created_at, id");
        return s.select(d->noteFolders(), q);
    });
}

QCoro::Task<void> linkFolder(AppDatabase& db, const QString& id, const QString& ws, const QJsonValue& version)
{
    // JSON numbers arrive as doubles, which hold integers exactly up to 2^53. Anything but a
    // number is stored as NULL, and the folder then stays a candidate at the next run, though now
    // bound to this workspace.
    const SqlValue v = version.isDouble() ? SqlValue(qint64(version.toDouble())) : SqlValue();
    return db.run([id, ws, v](SqlSession& s) {
        s.execute(QStringLiteral("UPDATE note_folders SET server_version = ?, sync_ws = ? WHERE id = ?"), {v, ws, id});
    });
}

QCoro::Task<void> mergeJob(AppDatabase& db, const QString& localId, const QJsonObject& cloud, const QString& ws,
                           qint64 now)
{
    return db.run([localId, cloud, ws, now](SqlSession& s) { mergeFolderByName(s, localId, cloud, ws, now); });
}

QCoro::Task<std::optional<NoteFolderRow>> readFolder(AppDatabase& db, const QString& id)
{
    AppDatabase* d = &db;
    return db.run([d, id](SqlSession& s) {
        return s.selectOne(d->noteFolders(), {.where = QStringLiteral("id = ?"), .args = {id}});
    });
}

QCoro::Task<void> storeFolderVersion(AppDatabase& db, const QString& id, const QString& ws,
                                     const std::optional<qint64>& version)
{
    // Without a version the folder is bound to the workspace but keeps a NULL server_version, so
    // candidateFolders still picks it up.
    return db.run([id, ws, version](SqlSession& s) {
        s.execute(QStringLiteral("UPDATE note_folders SET server_version = ?, sync_ws = ? WHERE id = ?"),
                  {version ? SqlValue(*version) : SqlValue(), ws, id});
    });
}

// Whether the pulled entry should be written: not already at its version and
// no local change of it waiting to go up.
QCoro::Task<bool> folderEntryApplies(AppDatabase& db, const QString& id, const QJsonValue& version)
{
    const std::optional<qint64> v = version.isDouble() ? std::optional<qint64>(qint64(version.toDouble())) : std::nullopt;
    return db.run([id, v](SqlSession& s) {
        const auto local = s.queryOne(QStringLiteral("SELECT server_version FROM note_folders WHERE id = ?"), {id});
        if (local) {
            const SqlValue& stored = local->at(0);
            // Two missing versions count as equal. With 7 stored, an entry at 7 is skipped and one
            // at 8 goes on, but so does one at 6: the test is for a difference, not for a higher
            // number.
            if (stored.isNull() ? !v : (v && stored.toInteger() == *v))
                return false;
        }
        // Asked even when no local row was found, since a folder deleted here can have its
        // folder_delete still queued, and writing the entry would bring it back.
        return !s.queryOne(QStringLiteral("SELECT 1 FROM sync_outbox WHERE kind IN ('folder', 'folder_delete') AND "
                                          "ref_id = ?"),
                           {id});
    });
}

QCoro::Task<void> applyFolderJob(AppDatabase& db, const QJsonObject& entry, const QString& ws, qint64 now)
{
    // The transaction makes the entry's changes land together or not at all.
    return db.run([entry, ws, now](SqlSession& s) { s.transaction([&](SqlSession& tx) { applyCloudFolder(tx, entry, ws, now); }); });
}

}  // namespace

// A cloud folder with the same id only needs its version linked, one with the same name is merged
// with the local one, and a folder with no match is left as it is for the push.
QCoro::Task<void> RpcSyncSteps::syncFolders(QString workspaceId, bool autoOn, bool legacyHold)
{
    if (!autoOn)
        co_return;
    const std::vector<NoteFolderRow> candidates = co_await candidateFolders(db(), workspaceId, legacyHold);
    if (candidates.empty())
        co_return;
    const QJsonArray cloud = co_await rpc_->folders(workspaceId);
    for (const NoteFolderRow& local : candidates) {
        std::optional<QJsonObject> byId;
        std::optional<QJsonObject> byName;
        for (const QJsonValue& v : cloud) {
            const QJsonObject f = v.toObject();
            const QJsonValue id = f.value(QStringLiteral("id"));
            // An id match ends the search and wins over a name match found earlier in the list.
            if (id.isString() && id.toString() == local.id()) {
                byId = f;
                break;
            }
            // Names are compared trimmed but case-sensitively: "Work " matches "Work", "work" does
            // not. The first match in the cloud's order is kept while the search for an id goes
            // on.
            if (!byName && f.value(QStringLiteral("name")).toString().trimmed() == local.name().trimmed())
                byName = f;
        }
        if (byId)
            co_await linkFolder(db(), local.id(), workspaceId, byId->value(QStringLiteral("version")));
        else if (byName)
            co_await mergeJob(db(), local.id(), *byName, workspaceId, service_->outbox().now());
    }
}

QCoro::Task<void> RpcSyncSteps::pushFolders(QString workspaceId, SyncOutboxRow row, bool legacyHold)
{
    bool notFound = false;
    try {
        if (row.kind() == outbox_kind::kFolderDelete) {
            // The early returns in this method skip removeHandledRow, so a row that belongs to
            // another workspace stays queued. A row without a workspace is sent to the current
            // one.
            if (row.ws() && *row.ws() != workspaceId)
                co_return;
            co_await rpc_->pushFolder(workspaceId, row.refId(), QString(), true);
        } else {
            // The name is read at sending time, so the push carries the folder's present name
            // rather than the one it had when queued. If the folder no longer exists, nothing is
            // sent and the row still counts as handled.
            const std::optional<NoteFolderRow> folder = co_await readFolder(db(), row.refId());
            if (folder) {
                if (folder->syncWs() && *folder->syncWs() != workspaceId)
                    co_return;
                if (legacyHold && !folder->syncWs())
                    co_return;
                const std::optional<qint64> version =
                    co_await rpc_->pushFolder(workspaceId, folder->id(), folder->name(), false);
                co_await storeFolderVersion(db(), folder->id(), workspaceId, version);
            }
        }
    } catch (const SyncNotFound&) {
        // C++ allows no co_await inside a catch handler, so the outcome is carried out in a flag.
        // Other exceptions leave the method before the row is removed.
        notFound = true;
    }
    co_await removeHandledRow(workspaceId, row, notFound);
}

QCoro::Task<void> RpcSyncSteps::applyPulledFolder(QString workspaceId, QJsonObject entry)
{
    const QString id = cloudFolderId(entry);
    const bool applies = co_await folderEntryApplies(db(), id, entry.value(QStringLiteral("version")));
    if (applies)
        co_await applyFolderJob(db(), entry, workspaceId, service_->outbox().now());
}

}  // namespace orv
