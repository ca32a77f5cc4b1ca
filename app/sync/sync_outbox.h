#pragma once

// The queue of local changes still to be sent, the guard that keeps the
// sync's own writes out of it, and the sync's small key-value state.

#include "app/database/app_database.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <optional>

namespace orv {

namespace outbox_kind {
inline const QString kNote = QStringLiteral("note");
inline const QString kNoteDelete = QStringLiteral("note_delete");
inline const QString kFolder = QStringLiteral("folder");
inline const QString kFolderDelete = QStringLiteral("folder_delete");
}  // namespace outbox_kind

// The larger of now and the largest queued time + 1, so times written by the
// triggers and by the sync stay strictly ordered.
qint64 nextOutboxTime(SqlSession& s, qint64 nowMs);
// Adds the row or renews it (its at, base and ws are replaced).
void enqueueOutbox(SqlSession& s, qint64 nowMs, const QString& kind, const QString& refId,
                   std::optional<qint64> base = {}, std::optional<QString> ws = {});
// Removes the handled row unless it was renewed after it was read.
int removeOutboxRow(SqlSession& s, const SyncOutboxRow& row);
// Queues every ended note and folder never uploaded that is bound to no
// workspace or to this one; rows already queued keep their time.
void enqueueUnsynced(SqlSession& s, qint64 nowMs, const QString& workspaceId);

std::optional<QString> readSyncState(SqlSession& s, const QString& key);
// None deletes the key.
void writeSyncState(SqlSession& s, const QString& key, const std::optional<QString>& value);

// Runs fn inside one transaction holding the guard row, so no trigger queues
// anything; the guard never outlives the transaction, also on failure.
template <typename F>
auto guardedWrite(SqlSession& s, F&& fn) -> decltype(fn(s))
{
    return s.transaction([&](SqlSession& tx) -> decltype(fn(s)) {
        tx.execute(QStringLiteral("INSERT OR REPLACE INTO sync_guard (id) VALUES (1)"));
        try {
            if constexpr (std::is_void_v<decltype(fn(s))>) {
                fn(tx);
                tx.execute(QStringLiteral("DELETE FROM sync_guard"));
            } else {
                auto result = fn(tx);
                tx.execute(QStringLiteral("DELETE FROM sync_guard"));
                return result;
            }
        } catch (...) {
            tx.execute(QStringLiteral("DELETE FROM sync_guard"));
            throw;
        }
    });
}

// The outbox and state operations as tasks over the app database.
class SyncOutbox {
public:
    using Clock = std::function<qint64()>;
    explicit SyncOutbox(AppDatabase& db, Clock now = {});

    AppDatabase& database() const { return db_; }
    qint64 now() const { return now_(); }

    QCoro::Task<qint64> nextOutboxTime();
    QCoro::Task<void> enqueue(const QString& kind, const QString& refId, std::optional<qint64> base = {},
                              const std::optional<QString>& ws = {});
    QCoro::Task<void> removeOutboxRow(const SyncOutboxRow& row);
    QCoro::Task<void> enqueueUnsynced(const QString& workspaceId);
    QCoro::Task<std::vector<SyncOutboxRow>> rows();
    QCoro::Task<std::optional<QString>> readState(const QString& key);
    QCoro::Task<void> writeState(const QString& key, const std::optional<QString>& value);

    template <typename F>
    auto guarded(F fn) -> QCoro::Task<std::invoke_result_t<F&, SqlSession&>>
    {
        return db_.transaction([fn = std::move(fn)](SqlSession& s) mutable { return guardedWrite(s, fn); });
    }

private:
    AppDatabase& db_;
    Clock now_;
};

// Ended, not being refined, summary and extra summaries settled.
bool isReadyForUpload(const MeetingRow& meeting, const std::optional<MeetingSummaryRow>& summary,
                      const std::vector<ExtraSummaryRow>& extras);
// The backend still prepares the note.
bool isServerProcessing(const std::optional<QString>& status);

}  // namespace orv
