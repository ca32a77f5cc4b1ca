// Sending the outbox: notes, note deletions and folders, in kind order.

#include "app/sync/app_notification_store.h"
#include "app/sync/note_sync_payload.h"
#include "app/sync/sync_service.h"

#include <algorithm>

namespace orv {

namespace {

// Gives push its order: folders, then notes, then note deletions. Folder deletions are not listed
// here, so they share rank 3 with unknown kinds and come after the notes and note deletions.
int kindRank(const QString& kind)
{
    if (kind == outbox_kind::kFolder)
        return 0;
    if (kind == outbox_kind::kNote)
        return 1;
    if (kind == outbox_kind::kNoteDelete)
        return 2;
    return 3;
}

QCoro::Task<std::optional<MeetingRow>> readNote(AppDatabase& db, const QString& id)
{
    // The job holds the pointer and its own copy of id, so it does not depend on the caller's
    // string; the database itself has to outlive the job.
    AppDatabase* d = &db;
    return db.run([d, id](SqlSession& s) {
        return s.selectOne(d->meetings(), {.where = QStringLiteral("id = ?"), .args = {id}});
    });
}

QCoro::Task<void> removeRow(AppDatabase& db, const SyncOutboxRow& row)
{
    return db.run([row](SqlSession& s) { removeOutboxRow(s, row); });
}

// A deletion queued while the push was under way takes the new version.
void recordPushedVersion(SqlSession& s, const QString& ws, const SyncOutboxRow& row, const QString& noteId,
                         qint64 version)
{
    s.transaction([&](SqlSession& tx) {
        const auto note = tx.queryOne(QStringLiteral("SELECT sync_mode FROM meetings WHERE id = ?"), {noteId});
        const bool deletePending =
            tx.queryOne(QStringLiteral("SELECT 1 FROM sync_outbox WHERE kind = 'note_delete' AND ref_id = ?"), {noteId})
                .has_value();
        // A note made local only with its cloud copy removed has had server_version cleared and a
        // deletion queued on the old version. If the push went out on base 4 and came back as 5,
        // that deletion would still carry 4 and no longer match the cloud note. So 5 goes into the
        // deletion's base, and the note's cleared version is left alone.
        const bool localOnly = note && note->at(0).toText() == QLatin1String("local_only");
        if (note && !(localOnly && deletePending))
            tx.execute(QStringLiteral("UPDATE meetings SET server_version = ?, sync_ws = ? WHERE id = ?"),
                       {version, ws, noteId});
        else if (deletePending)
            tx.execute(QStringLiteral("UPDATE sync_outbox SET base = ?, ws = ? WHERE kind = 'note_delete' AND ref_id = ?"),
                       {version, ws, noteId});
        // Sharing the transaction means the new version and the removal of the row are stored
        // together or not at all. The row goes even when the note has vanished and no deletion
        // waits.
        removeOutboxRow(tx, row);
    });
}

QCoro::Task<void> recordPushedJob(AppDatabase& db, const QString& ws, const SyncOutboxRow& row, qint64 version)
{
    return db.run([ws, row, version](SqlSession& s) { recordPushedVersion(s, ws, row, row.refId(), version); });
}

}  // namespace

RpcSyncSteps::RpcSyncSteps(std::shared_ptr<SyncRpcClient> rpc) : rpc_(std::move(rpc)) {}
RpcSyncSteps::~RpcSyncSteps() = default;

void RpcSyncSteps::bind(SyncService& service)
{
    // Held as a plain pointer: the service must outlive its use here, and db() works only after
    // bind.
    service_ = &service;
    notifications_ = std::make_unique<AppNotificationStore>(service.outbox().database());
}

AppDatabase& RpcSyncSteps::db() const { return service_->outbox().database(); }

QCoro::Task<void> RpcSyncSteps::push(QString workspaceId, bool autoOn, bool download, bool legacyHold)
{
    std::vector<SyncOutboxRow> rows = co_await service_->outbox().rows();
    // A stable sort, so rows of equal rank keep the order the outbox gave them.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const SyncOutboxRow& a, const SyncOutboxRow& b) { return kindRank(a.kind()) < kindRank(b.kind()); });
    for (const SyncOutboxRow& row : rows) {
        bool notFound = false;
        try {
            if (row.kind() == outbox_kind::kNote)
                co_await pushNote(workspaceId, row, autoOn, download, legacyHold);
            else if (row.kind() == outbox_kind::kNoteDelete)
                co_await deleteNoteRemote(workspaceId, row);
            else if (row.kind() == outbox_kind::kFolder || row.kind() == outbox_kind::kFolderDelete) {
                // With auto sync off, folder rows stay queued instead of being dropped.
                if (autoOn)
                    co_await pushFolders(workspaceId, row, legacyHold);
            } else
                co_await removeRow(db(), row);
        } catch (const SyncNotFound&) {
            // One row refused as not found does not stop the others, and a refused note keeps its
            // row because pushNote had not reached its removal. Other exceptions leave the loop
            // and end the whole push.
            notFound = true;
        }
        if (notFound)
            service_->log(QStringLiteral("[sync] ") + row.kind() + QStringLiteral(" 건너뜀: 서버에서 찾을 수 없음"));
    }
}

QCoro::Task<void> RpcSyncSteps::pushNote(QString workspaceId, SyncOutboxRow row, bool autoOn, bool download,
                                         bool legacyHold)
{
    const QString id = row.refId();
    const std::optional<MeetingRow> note = co_await readNote(db(), id);
    // There is nothing left to send, so the row is dropped. The early returns further down keep
    // the row, and a later push tries it again.
    if (!note || note->syncMode() == QLatin1String("local_only")) {
        co_await removeRow(db(), row);
        co_return;
    }
    if (note->syncWs() && *note->syncWs() != workspaceId)
        co_return;
    // Manual notes were chosen one by one, so they go out with auto sync off and are not subject
    // to the hold below.
    const bool manual = note->syncMode() == QLatin1String("manual");
    if (!autoOn && !manual)
        co_return;
    // Notes made before the workspace's existing notes were released wait.
    if (legacyHold && !note->syncWs() && !note->serverVersion() && !manual)
        co_return;
    const std::optional<QJsonObject> payload = co_await buildNotePayload(db(), id);
    if (!payload)
        co_return;
    const std::optional<qint64> base = note->serverVersion();
    // C++ does not allow co_await inside a catch handler, so the handler just sets this flag and
    // the conflict is dealt with after it.
    bool conflict = false;
    qint64 version = 0;
    try {
        version = co_await rpc_->pushNote(workspaceId, *payload, base);
    } catch (const SyncConflict&) {
        conflict = true;
    }
    if (conflict) {
        // When downloads are forbidden the cloud note cannot be fetched to settle the conflict, so
        // the note is marked as held until a later push of it succeeds. Neither branch removes the
        // row here.
        if (download)
            co_await fetchAndApplyNote(workspaceId, id, true);
        else
            service_->setHeld(id, true);
        co_return;
    }
    service_->setHeld(id, false);
    co_await recordPushedJob(db(), workspaceId, row, version);
}

QCoro::Task<void> RpcSyncSteps::deleteNoteRemote(QString workspaceId, SyncOutboxRow row)
{
    // A deletion belonging to another workspace waits until that workspace is the one being
    // synced.
    if (row.ws() && *row.ws() != workspaceId)
        co_return;
    bool notFound = false;
    try {
        co_await rpc_->deleteNote(row.refId(), row.base());
    } catch (const SyncConflict&) {
        // The cloud note changed meanwhile; the next pull brings it back.
    } catch (const SyncNotFound&) {
        notFound = true;
    }
    // A conflict arrives here with notFound false, so its row is removed and the deletion is given
    // up.
    co_await removeHandledRow(workspaceId, row, notFound);
}

QCoro::Task<void> RpcSyncSteps::removeHandledRow(QString workspaceId, SyncOutboxRow row, bool notFound)
{
    // Refused as not found: handled only when the workspace itself is still
    // there (the item is gone); otherwise the row waits for a later run.
    if (notFound) {
        const bool reachable = co_await workspaceReachable(workspaceId);
        if (!reachable)
            co_return;
    }
    co_await removeRow(db(), row);
}

QCoro::Task<bool> RpcSyncSteps::workspaceReachable(QString workspaceId)
{
    bool notFound = false;
    std::optional<SyncPolicy> policy;
    try {
        // loadPolicy gives no value when a second factor is required and throws when the workspace
        // is not found; both count as unreachable. A successful call also replaces the service's
        // cached policy.
        policy = co_await service_->loadPolicy(workspaceId);
    } catch (const SyncNotFound&) {
        notFound = true;
    }
    co_return !notFound && policy.has_value();
}

}  // namespace orv
