/*
 * Queues local note and folder changes in sync_outbox, one row per kind and ref_id, and keeps the
 * sync's key-value state in sync_state. The free functions run their SQL on a session the caller
 * already holds; the SyncOutbox methods take the clock's time, copy their arguments and run the
 * same functions as database jobs. Rows queued here get their time from nextOutboxTime, and
 * removal compares that time, so a change renewed while its earlier state was being sent is not
 * lost. The two predicates at the end judge from statuses alone whether a note may go up and
 * whether the backend is still busy with it.
 */
#include "app/sync/sync_outbox.h"

#include <QDateTime>

namespace orv {

qint64 nextOutboxTime(SqlSession& s, qint64 nowMs)
{
    const auto row = s.queryOne(QStringLiteral("SELECT COALESCE(MAX(at), 0) AS m FROM sync_outbox"));
    const qint64 m = row ? row->at(0).toInteger() : 0;
    // With now at 1000, a largest time of 400 gives 1000 and one of 1500 gives 1501, so the order
    // holds even when the clock is set back. An empty table counts as 0.
    return m + 1 < nowMs ? nowMs : m + 1;
}

void enqueueOutbox(SqlSession& s, qint64 nowMs, const QString& kind, const QString& refId,
                   std::optional<qint64> base, std::optional<QString> ws)
{
    // The largest time is read in one statement and used in the next, so callers should hold a
    // transaction, as SyncOutbox::enqueue does.
    const qint64 at = nextOutboxTime(s, nowMs);
    // A renewed row moves behind all others. Its old base and workspace are not kept: leaving them
    // out of the call sets both to NULL.
    s.execute(QStringLiteral("INSERT INTO sync_outbox (kind, ref_id, at, base, ws) VALUES (?, ?, ?, ?, ?) "
                             "ON CONFLICT (kind, ref_id) DO UPDATE SET at = excluded.at, base = excluded.base, "
                             "ws = excluded.ws"),
              {kind, refId, at, base ? SqlValue(*base) : SqlValue(), ws ? SqlValue(*ws) : SqlValue()});
}

int removeOutboxRow(SqlSession& s, const SyncOutboxRow& row)
{
    // A row read at 1500 and renewed to 1501 during the push does not match, so the newer change
    // stays queued.
    return s.execute(QStringLiteral("DELETE FROM sync_outbox WHERE kind = ? AND ref_id = ? AND at <= ?"),
                     {row.kind(), row.refId(), row.at()});
}

void enqueueUnsynced(SqlSession& s, qint64 nowMs, const QString& workspaceId)
{
    s.transaction([&](SqlSession& tx) {
        // One time serves all notes and folders added here; it is later than that of any row
        // already queued.
        const qint64 at = nextOutboxTime(tx, nowMs);
        // SQLite needs the WHERE of the SELECT here: without one it would read the following ON as
        // a join condition.
        tx.execute(QStringLiteral("INSERT INTO sync_outbox (kind, ref_id, at) SELECT 'note', id, ? FROM meetings "
                                  "WHERE status = 'ended' AND sync_mode <> 'local_only' AND server_version IS NULL "
                                  "AND trashed_at IS NULL AND (sync_ws IS NULL OR sync_ws = ?) "
                                  "ON CONFLICT (kind, ref_id) DO NOTHING"),
                   {at, workspaceId});
        tx.execute(QStringLiteral("INSERT INTO sync_outbox (kind, ref_id, at) SELECT 'folder', id, ? FROM note_folders "
                                  "WHERE server_version IS NULL AND (sync_ws IS NULL OR sync_ws = ?) "
                                  "ON CONFLICT (kind, ref_id) DO NOTHING"),
                   {at, workspaceId});
    });
}

std::optional<QString> readSyncState(SqlSession& s, const QString& key)
{
    const auto row = s.queryOne(QStringLiteral("SELECT value FROM sync_state WHERE key = ?"), {key});
    // A missing key gives none, which differs from a key stored with empty text.
    if (!row)
        return std::nullopt;
    return row->at(0).toText();
}

void writeSyncState(SqlSession& s, const QString& key, const std::optional<QString>& value)
{
    if (!value)
        s.execute(QStringLiteral("DELETE FROM sync_state WHERE key = ?"), {key});
    else
        s.execute(QStringLiteral("INSERT INTO sync_state (key, value) VALUES (?, ?) "
                                 "ON CONFLICT (key) DO UPDATE SET value = excluded.value"),
                  {key, *value});
}

SyncOutbox::SyncOutbox(AppDatabase& db, Clock now)
    : db_(db), now_(now ? std::move(now) : Clock([] { return QDateTime::currentMSecsSinceEpoch(); }))
{
}

// These hand back the job's task directly: every argument is copied into the
// job before the call returns, so no coroutine frame holds a parameter.
QCoro::Task<qint64> SyncOutbox::nextOutboxTime()
{
    // The clock is read at the call, not when the job runs. A job that had to wait still gets a
    // time after the queued rows, because the maximum is read inside it. The orv:: prefix is
    // needed since the method hides the free function of the same name.
    const qint64 now = now_();
    return db_.run([now](SqlSession& s) { return orv::nextOutboxTime(s, now); });
}

QCoro::Task<void> SyncOutbox::enqueue(const QString& kind, const QString& refId, std::optional<qint64> base,
                                      const std::optional<QString>& ws)
{
    const qint64 now = now_();
    return db_.transaction([=](SqlSession& s) { enqueueOutbox(s, now, kind, refId, base, ws); });
}

QCoro::Task<void> SyncOutbox::removeOutboxRow(const SyncOutboxRow& row)
{
    return db_.run([row](SqlSession& s) { orv::removeOutboxRow(s, row); });
}

QCoro::Task<void> SyncOutbox::enqueueUnsynced(const QString& workspaceId)
{
    const qint64 now = now_();
    return db_.run([=](SqlSession& s) { orv::enqueueUnsynced(s, now, workspaceId); });
}

QCoro::Task<std::vector<SyncOutboxRow>> SyncOutbox::rows()
{
    // This job captures the object itself, so the SyncOutbox must live until the task is done.
    return db_.run([this](SqlSession& s) { return s.select(db_.syncOutbox(), {.orderBy = QStringLiteral("at")}); });
}

QCoro::Task<std::optional<QString>> SyncOutbox::readState(const QString& key)
{
    return db_.run([key](SqlSession& s) { return readSyncState(s, key); });
}

QCoro::Task<void> SyncOutbox::writeState(const QString& key, const std::optional<QString>& value)
{
    return db_.run([=](SqlSession& s) { writeSyncState(s, key, value); });
}

// Works by exclusion: a missing summary, or any status not named here, counts as settled. Only the
// main summary can also be held back by "live".
bool isReadyForUpload(const MeetingRow& meeting, const std::optional<MeetingSummaryRow>& summary,
                      const std::vector<ExtraSummaryRow>& extras)
{
    auto busy = [](const QString& status) {
        return status == QLatin1String("queued") || status == QLatin1String("running");
    };
    if (meeting.status() != QLatin1String("ended"))
        return false;
    if (meeting.refineStatus() && busy(*meeting.refineStatus()))
        return false;
    if (summary && (summary->status() == QLatin1String("live") || busy(summary->status())))
        return false;
    for (const ExtraSummaryRow& e : extras)
        if (busy(e.status()))
            return false;
    return true;
}

bool isServerProcessing(const std::optional<QString>& status)
{
    // No status, or any other text, means the backend is not working on the note.
    return status && (*status == QLatin1String("uploading") || *status == QLatin1String("queued") ||
                      *status == QLatin1String("processing"));
}

}  // namespace orv
