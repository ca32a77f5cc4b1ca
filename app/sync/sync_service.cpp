/*
 * Decides when the current workspace is synced, which steps run and how failures delay the next
 * try. Outbox changes and a periodic timer lead to tick, which respects the backoff, and on to
 * sync, which admits one run at a time. The run loads the policy and calls the steps object for
 * folders, push, pull and audio, repeating when something asked for it meanwhile. Choices about
 * single notes are written with their outbox rows in one transaction and then start a sync. Cached
 * policy and auto setting carry the workspace they belong to, so they stop counting once the user
 * switches.
 */
#include "app/sync/sync_service.h"

#include "app/core/task_helpers.h"

#include <QCoro/QCoroSignal>
#include <QDateTime>
#include <algorithm>

namespace orv {

namespace {

using PendingRows = std::vector<std::pair<QString, std::optional<QString>>>;

// The workspace comes from the note or folder if it has one, else from the outbox row. The left
// joins keep rows whose note or folder is gone, and deletions, which match neither join.
// pendingRows reads the columns by position, so their order matters.
const QString kPendingQuery = QStringLiteral(
    "SELECT o.kind AS kind, COALESCE(m.sync_ws, f.sync_ws, o.ws) AS ws FROM sync_outbox o "
    "LEFT JOIN meetings m ON o.kind = 'note' AND m.id = o.ref_id "
    "LEFT JOIN note_folders f ON o.kind = 'folder' AND f.id = o.ref_id");

PendingRows pendingRows(SqlSession& s)
{
    PendingRows out;
    for (const SqlRow& r : s.query(kPendingQuery))
        out.emplace_back(r.at(0).toText(), r.at(1).isNull() ? std::nullopt : std::optional<QString>(r.at(1).toText()));
    return out;
}

// Ends inside its WHERE clause, so callers can append further AND conditions.
const QString kEndedNeverUploaded = QStringLiteral(
    "SELECT COUNT(*) AS n FROM meetings WHERE status = 'ended' AND sync_mode <> 'local_only' "
    "AND server_version IS NULL AND trashed_at IS NULL");

}  // namespace

QCoro::Task<SyncPolicy> RpcSyncSteps::policy(QString workspaceId) { return rpc_->policy(std::move(workspaceId)); }
QCoro::Task<void> RpcSyncSteps::uploadAudio(QString workspaceId, bool autoOn, bool download)
{
    if (uploadAudioStep)
        return uploadAudioStep(std::move(workspaceId), autoOn, download);
    // Without an upload hook the caller still gets a task to await, one that finishes without
    // doing anything. The lambda captures nothing, so its coroutine does not depend on the
    // temporary lambda object.
    return []() -> QCoro::Task<void> { co_return; }();
}

SyncService::SyncService(AppDatabase& db, SyncServiceDeps deps, QObject* parent)
    : QObject(parent), db_(db), deps_(std::move(deps)), outbox_(db, deps_.now)
{
    if (!deps_.now)
        deps_.now = [] { return QDateTime::currentMSecsSinceEpoch(); };
    if (!deps_.log)
        deps_.log = [](const QString&) {};
    // Comes last because bind already asks the service for its outbox and database.
    if (deps_.steps)
        deps_.steps->bind(*this);
}

void SyncService::setHeld(const QString& noteId, bool held)
{
    if (held)
        heldNotes_.insert(noteId);
    else
        heldNotes_.erase(noteId);
}

SyncService::~SyncService() { dispose(); }

// Doubles from 30 seconds: 0 earlier failures give 30 s, 1 gives 60 s, 4 give 480 s. Five would
// give 960 s and are cut to 600 s. The shift is limited to 5, so a long series of failures cannot
// overflow it.
qint64 SyncService::backoffMs(int failuresBefore)
{
    const int n = std::clamp(failuresBefore, 0, 5);
    return std::clamp<qint64>(30'000LL << n, 30'000, 600'000);
}

qint64 SyncService::itemRetryDelayMs(int count)
{
    static constexpr qint64 kMinutes[] = {1, 5, 30, 120, 360};
    // Counts start at 1: the first failure waits 1 minute, the third 30, the fifth and later ones
    // 360.
    return kMinutes[std::clamp(count - 1, 0, 4)] * 60'000;
}

void SyncService::scheduleItemRetry(const QString& noteId)
{
    const int count = (audioRetries_.count(noteId) ? audioRetries_[noteId].second : 0) + 1;
    // Stores the time the next try is due together with the number of tries so far; a note without
    // an entry starts at 1.
    audioRetries_[noteId] = {deps_.now() + itemRetryDelayMs(count), count};
}

bool SyncService::forcedByPolicy() const
{
    // A policy counts only for the workspace it was loaded for. After a switch this is false until
    // the new policy arrives. The first test keeps two absent workspaces from comparing as equal.
    return policyWorkspace_ && policyWorkspace_ == currentWorkspaceId() && policy_.forceSync;
}

bool SyncService::isPcDownloadBlocked() const
{
    return policyWorkspace_ && policyWorkspace_ == currentWorkspaceId() && !policy_.allowPcDownload;
}

bool SyncService::syncEnabled() const
{
    const auto ws = currentWorkspaceId();
    // Works from cached values without reading the database, so the auto setting counts as off
    // until isAutoSync has loaded it for this workspace.
    return forcedByPolicy() || (autoOnCache_ && ws && autoOnWorkspace_ == ws);
}

bool SyncService::legacyUploadPending() const
{
    const auto ws = currentWorkspaceId();
    if (!ws || !deps_.isBusinessWorkspace || !deps_.isBusinessWorkspace(*ws))
        return false;
    const auto it = legacyOkCache_.find(*ws);
    // A workspace whose release has not been read yet counts as pending, so the answer can change
    // from true to false once isLegacyOk has run.
    return it == legacyOkCache_.end() || !it->second;
}

QCoro::Task<void> SyncService::attach()
{
    if (const auto ws = currentWorkspaceId())
        co_await isAutoSync(*ws);
    const auto last = co_await outbox_.readState(kLastAtKey);
    bool ok = false;
    const qint64 parsed = last ? last->toLongLong(&ok) : 0;
    // A missing or unreadable stored time leaves no last sync time instead of showing 0, which
    // would be 1970.
    lastAt_ = ok ? std::optional<qint64>(parsed) : std::nullopt;
    // The watch and both timers are created only if absent, so a second attach does not double
    // them.
    if (!pendingWatch_) {
        pendingWatch_ = db_.watch<PendingRows>({QStringLiteral("sync_outbox"), QStringLiteral("meetings"),
                                                QStringLiteral("note_folders")},
                                               &pendingRows);
        pendingWatch_->listen([this](const PendingRows& rows) {
            int n = 0;
            // Rows of workspaces the user cannot reach are not counted, since they cannot be sent
            // now. Rows without a workspace count, and without the callback all rows do.
            for (const auto& [kind, ws] : rows)
                if (!ws || !deps_.isAccessible || deps_.isAccessible(*ws))
                    ++n;
            storeCount(n, true);
        });
    }
    if (!debounce_) {
        debounce_ = new QTimer(this);
        // Starting a running timer restarts it, so a burst of edits leads to one tick, kDebounceMs
        // after the last change.
        debounce_->setSingleShot(true);
        debounce_->setInterval(kDebounceMs);
        connect(debounce_, &QTimer::timeout, this, [this] { detach(tick()); });
    }
    if (!periodic_) {
        periodic_ = new QTimer(this);
        periodic_->setInterval(kPeriodMs);
        connect(periodic_, &QTimer::timeout, this, [this] { detach(tick()); });
        periodic_->start();
    }
    notify();
    detach(tick());
}

void SyncService::storeCount(int count, bool armDebounce)
{
    if (count != pendingCount_) {
        pendingCount_ = count;
        notify();
    }
    // Armed even if the count is unchanged: editing a note that is already queued leaves the
    // number as it was but still needs a sync.
    if (armDebounce && count > 0 && debounce_)
        debounce_->start();
}

QCoro::Task<void> SyncService::refreshPendingCount()
{
    const PendingRows rows = co_await db_.run(&pendingRows);
    int n = 0;
    for (const auto& [kind, ws] : rows)
        if (!ws || !deps_.isAccessible || deps_.isAccessible(*ws))
            ++n;
    // Passes false so that merely refreshing the number does not start a sync.
    storeCount(n, false);
}

void SyncService::dispose()
{
    if (periodic_)
        periodic_->stop();
    if (debounce_)
        debounce_->stop();
    if (pendingWatch_)
        pendingWatch_->cancel();
}

QCoro::Task<void> SyncService::tick()
{
    // Only the timers and attach come through here. Direct calls to sync skip this wait, so a
    // user's action is tried even during a backoff.
    if (nextAttemptAt_ && deps_.now() < *nextAttemptAt_)
        co_return;
    co_await sync();
}

QCoro::Task<void> SyncService::sync()
{
    const auto ws = currentWorkspaceId();
    if (!ws)
        co_return;
    // A call during a run does not start a second one. It requests another pass and returns when
    // the running one has ended, whatever its outcome.
    if (running_) {
        rerunRequested_ = true;
        co_await qCoro(this, &SyncService::runEnded);
        co_return;
    }
    // There is no co_await between the test of running_ and this line, so another coroutine on the
    // same thread cannot slip in between.
    running_ = true;
    accountRefreshed_ = false;
    notify();
    co_await run(*ws);
    // Cleared before the signal so that waiters woken by runEnded already find the service idle.
    // This line is reached after failures too, because run turns standard exceptions into state.
    running_ = false;
    Q_EMIT runEnded();
    notify();
}

QCoro::Task<void> SyncService::run(QString workspaceId)
{
    QString failureType;
    bool notFound = false;
    bool gone = false;
    bool failed = false;
    try {
        co_await cycles(workspaceId);
    } catch (const SyncWorkspaceGone&) {
        // The markers derive from AppException, so their handlers must stand before the general
        // one. A workspace that is gone is not a failure: it sets no error text and no backoff.
        gone = true;
    } catch (const SyncNotFound&) {
        failed = notFound = true;
        failureType = QStringLiteral("SyncNotFound");
    } catch (const AppException& e) {
        failed = true;
        failureType = e.typeName();
    } catch (const std::exception&) {
        failed = true;
        failureType = QStringLiteral("Exception");
    }
    if (gone) {
        errorText_.reset();
    } else if (notFound && deps_.mfaRequired && deps_.mfaRequired()) {
        mfaBlocked_ = true;
        errorText_.reset();
    } else if (failed) {
        onFailure(failureType, notFound);
    }
}

QCoro::Task<void> SyncService::cycles(QString workspaceId)
{
    mfaBlocked_ = deps_.mfaRequired && deps_.mfaRequired();
    if (mfaBlocked_) {
        errorText_.reset();
        co_return;
    }
    QString ws = workspaceId;
    // The inner loop repeats passes while something asks for a rerun. The outer one catches
    // requests that arrive during the bookkeeping after the passes, or that remain when the passes
    // run out. Both are bounded, so constant changes cannot keep a run going forever.
    for (int cycle = 0; cycle < kMaxCycles; ++cycle) {
        if (cycle > 0) {
            const auto current = currentWorkspaceId();
            if (!current)
                break;
            // The user may have switched workspace during the last cycle, so it is read again.
            ws = *current;
        }
        bool autoOn = co_await isAutoSync(ws);
        for (int pass = 0; pass < kMaxPasses; ++pass) {
            // Cleared before any work of the pass, so a request made while the pass runs is still
            // seen at its end.
            rerunRequested_ = false;
            const auto policy = co_await loadPolicy(ws);
            // No policy means that a second factor is required; loadPolicy has already marked the
            // service as blocked.
            if (!policy) {
                errorText_.reset();
                co_return;
            }
            if (policy->forceSync)
                autoOn = true;
            const bool legacyHold =
                deps_.isBusinessWorkspace && deps_.isBusinessWorkspace(ws) && !(co_await isLegacyOk(ws));
            const bool download = policy->allowPcDownload;
            bool downloadRefused = false;
            try {
                // Folders go before the push and the pull after it, so local changes reach the
                // server before its changes are fetched. Folder sync and pull are both skipped
                // when downloads are forbidden, while push and audio still run.
                if (download)
                    co_await deps_.steps->syncFolders(ws, autoOn, legacyHold);
                co_await deps_.steps->push(ws, autoOn, download, legacyHold);
                if (autoOn && download)
                    co_await deps_.steps->pull(ws);
                co_await deps_.steps->uploadAudio(ws, autoOn, download);
            } catch (const PcDownloadDisabled&) {
                downloadRefused = true;
            }
            if (downloadRefused) {
                // The server refused a download that the loaded policy allowed. Blocking it in the
                // cache takes effect at once, and the extra pass loads the policy again.
                policy_ = SyncPolicy{false, false};
                policyWorkspace_ = ws;
                rerunRequested_ = true;
            }
            if (!rerunRequested_)
                break;
            const auto current = currentWorkspaceId();
            if (!current)
                break;
            ws = *current;
            autoOn = co_await isAutoSync(ws);
        }
        errorText_.reset();
        co_await countNotes();
        // Reached after the passes end without an exception, so the next failure starts again at
        // the shortest backoff.
        failureCount_ = 0;
        nextAttemptAt_.reset();
        lastAt_ = deps_.now();
        co_await outbox_.writeState(kLastAtKey, QString::number(*lastAt_));
        if (!rerunRequested_)
            break;
    }
}

QCoro::Task<std::optional<SyncPolicy>> SyncService::loadPolicy(QString workspaceId)
{
    bool notFound = false;
    try {
        const SyncPolicy p = co_await deps_.steps->policy(workspaceId);
        policy_ = p;
        policyWorkspace_ = workspaceId;
        mfaBlocked_ = false;
        co_return p;
    } catch (const SyncNotFound&) {
        notFound = true;
    }
    (void)notFound;
    const bool mfa = deps_.mfaRequired && deps_.mfaRequired();
    // Not found can also mean that the known account state is outdated, so it is refreshed, at
    // most once per run, and the second factor is checked again. A failed refresh is swallowed
    // because the not found below is the error worth reporting.
    if (!mfa && !accountRefreshed_ && deps_.refreshAccount) {
        accountRefreshed_ = true;
        try {
            co_await deps_.refreshAccount();
        } catch (...) {
        }
    }
    if (deps_.mfaRequired && deps_.mfaRequired()) {
        mfaBlocked_ = true;
        co_return std::nullopt;
    }
    throw SyncNotFound();
}

void SyncService::onFailure(const QString& typeName, bool notFound)
{
    errorText_ = notFound ? kNoAccess : QStringLiteral("동기화하지 못했어요 (") + typeName + QStringLiteral(")");
    // Computed before the count goes up, so the first failure waits 30 s and the third in a row,
    // with two before it, 120 s.
    const qint64 delay = backoffMs(failureCount_);
    ++failureCount_;
    nextAttemptAt_ = deps_.now() + delay;
    deps_.log(QStringLiteral("[sync] 실패 ") + typeName + QStringLiteral(", ") + QString::number(delay / 1000) +
              QStringLiteral("초 뒤 다시"));
}

QCoro::Task<bool> SyncService::isAutoSyncOf(QString workspaceId)
{
    // The cache holds a single workspace, so switching back and forth reads the stored value each
    // time. A missing value counts as off.
    if (autoOnWorkspace_ != workspaceId) {
        const auto value = co_await outbox_.readState(QStringLiteral("auto:") + workspaceId);
        autoOnCache_ = value == QStringLiteral("1");
        autoOnWorkspace_ = workspaceId;
    }
    co_return autoOnCache_;
}

QCoro::Task<void> SyncService::setAutoSync(bool on)
{
    const auto ws = currentWorkspaceId();
    if (!ws)
        co_return;
    if (!on && forcedByPolicy())
        co_return;
    // The cache changes before the write is awaited, so readers see the new choice at once.
    autoOnCache_ = on;
    autoOnWorkspace_ = *ws;
    co_await outbox_.writeState(QStringLiteral("auto:") + *ws,
                                on ? std::optional<QString>(QStringLiteral("1")) : std::nullopt);
    if (on) {
        // The release has to precede the sync, or push would hold back the older notes that are
        // queued here.
        co_await markLegacyOk(*ws);
        co_await outbox_.enqueueUnsynced(*ws);
        nextAttemptAt_.reset();
    }
    notify();
    if (on)
        detach(sync());
}

QCoro::Task<bool> SyncService::isLegacyOkOf(QString workspaceId)
{
    if (const auto it = legacyOkCache_.find(workspaceId); it != legacyOkCache_.end())
        co_return it->second;
    const auto value = co_await outbox_.readState(QStringLiteral("legacy_ok:") + workspaceId);
    const bool ok = value == QStringLiteral("1");
    // A negative answer is cached too; markLegacyOk overwrites it when the notes are released.
    legacyOkCache_[workspaceId] = ok;
    co_return ok;
}

QCoro::Task<void> SyncService::markLegacyOkOf(QString workspaceId)
{
    legacyOkCache_[workspaceId] = true;
    co_await outbox_.writeState(QStringLiteral("legacy_ok:") + workspaceId, QStringLiteral("1"));
}

QCoro::Task<void> SyncService::adoptLegacyNotes()
{
    const auto ws = currentWorkspaceId();
    if (!ws)
        co_return;
    // Releases and queues the older notes without touching the auto setting. With auto sync off,
    // push still leaves those that are not manual in the outbox.
    co_await markLegacyOk(*ws);
    co_await outbox_.enqueueUnsynced(*ws);
    nextAttemptAt_.reset();
    notify();
    detach(sync());
}

QCoro::Task<void> SyncService::countNotes()
{
    // Read here because the job below should not touch the service's state; the job gets a copy of
    // the flag.
    const bool legacy = hasWorkspace() && legacyUploadPending();
    const auto counts = co_await db_.run([legacy](SqlSession& s) {
        const qint64 legacyN =
            legacy ? s.queryOne(kEndedNeverUploaded + QStringLiteral(" AND sync_ws IS NULL"))->at(0).toInteger() : 0;
        const qint64 localN = s.queryOne(QStringLiteral("SELECT COUNT(*) AS n FROM meetings WHERE status = 'ended' "
                                                        "AND sync_mode = 'local_only' AND trashed_at IS NULL"))
                                  ->at(0)
                                  .toInteger();
        return std::make_pair(int(legacyN), int(localN));
    });
    legacyCount_ = counts.first;
    localOnlyCount_ = counts.second;
}

QCoro::Task<int> SyncService::countLegacyNotes()
{
    const QString ws = currentWorkspaceId().value_or(QString());
    co_return co_await db_.run([ws](SqlSession& s) {
        // Counts more than legacyCount_ does: never uploaded notes already assigned to the current
        // workspace are included.
        return int(s.queryOne(kEndedNeverUploaded + QStringLiteral(" AND (sync_ws IS NULL OR sync_ws = ?)"), {ws})
                       ->at(0)
                       .toInteger());
    });
}

namespace {

std::optional<MeetingRow> meetingWhere(AppDatabase& db, SqlSession& s, const QString& where, const QString& id)
{
    SqlSelect q;
    q.where = where;
    q.args = {id};
    return s.selectOne(db.meetings(), q);
}

void writeLocalOnly(SqlSession& s, qint64 now, const QString& id, bool localOnly, bool removeFromCloud,
                    const std::optional<qint64>& previousVersion, const std::optional<QString>& previousWs)
{
    // The caller passes the version and workspace it read beforehand, because the update clears
    // server_version and the queued deletion still needs it as its base. A waiting upload is
    // dropped in both variants.
    if (localOnly) {
        s.execute(removeFromCloud ? QStringLiteral("UPDATE meetings SET sync_mode = 'local_only', "
                                                   "server_version = NULL, remote_audio = NULL WHERE id = ?")
                                  : QStringLiteral("UPDATE meetings SET sync_mode = 'local_only' WHERE id = ?"),
                  {id});
        s.execute(QStringLiteral("DELETE FROM sync_outbox WHERE kind = 'note' AND ref_id = ?"), {id});
        if (removeFromCloud)
            enqueueOutbox(s, now, outbox_kind::kNoteDelete, id, previousVersion, previousWs);
        return;
    }
    const auto pending =
        s.queryOne(QStringLiteral("SELECT base, ws FROM sync_outbox WHERE kind = 'note_delete' AND ref_id = ?"), {id});
    // Undoing a removal takes version and workspace back from the deletion row: if it was queued
    // on version 7, the note returns to 7 and the deletion is cancelled. Without such a row the
    // note is queued for upload.
    if (pending) {
        // The deletion was never sent: the note is still in the cloud as it was.
        s.execute(QStringLiteral("UPDATE meetings SET sync_mode = 'auto', server_version = ?, sync_ws = ? WHERE id = ?"),
                  {pending->at(0), pending->at(1), id});
        s.execute(QStringLiteral("DELETE FROM sync_outbox WHERE kind = 'note_delete' AND ref_id = ?"), {id});
    } else {
        s.execute(QStringLiteral("UPDATE meetings SET sync_mode = 'auto' WHERE id = ?"), {id});
        enqueueOutbox(s, now, outbox_kind::kNote, id);
    }
}

// Fragments with one placeholder for the id, used both to read a note and as the condition of an
// update, where the id must be the last argument.
const QString kNotLocalOnly = QStringLiteral("id = ? AND sync_mode <> 'local_only'");
const QString kNeverUploaded = QStringLiteral("id = ? AND server_version IS NULL AND sync_mode <> 'local_only'");

void writeManual(SqlSession& s, qint64 now, const QString& id)
{
    s.execute(QStringLiteral("UPDATE meetings SET sync_mode = 'manual' WHERE ") + kNotLocalOnly, {id});
    // If the note became local only after it was read, the update changes nothing, and pushNote
    // later drops this row.
    enqueueOutbox(s, now, outbox_kind::kNote, id);
}

int writeAdopted(SqlSession& s, qint64 now, const QString& id, const QString& ws)
{
    // The condition is tested again within the update, so a note uploaded or made local only since
    // it was read stays as it is and 0 is returned. Manual mode lets the note pass push with auto
    // sync off.
    const int n = s.execute(
        QStringLiteral("UPDATE meetings SET folder_id = NULL, sync_mode = 'manual', sync_ws = ? WHERE ") + kNeverUploaded,
        {ws, id});
    if (n > 0)
        enqueueOutbox(s, now, outbox_kind::kNote, id);
    return n;
}

// Plain functions handing back the job's task: the lambdas copy their values
// here rather than from a coroutine's parameters.
QCoro::Task<std::optional<MeetingRow>> readMeeting(AppDatabase& db, const QString& where, const QString& id)
{
    AppDatabase* d = &db;
    return db.run([d, where, id](SqlSession& s) { return meetingWhere(*d, s, where, id); });
}

QCoro::Task<void> localOnlyJob(AppDatabase& db, qint64 now, const QString& id, bool localOnly, bool removeFromCloud,
                               const std::optional<qint64>& previousVersion, const std::optional<QString>& previousWs)
{
    // Capturing by value copies what the reference parameters point to, so the job does not rely
    // on the caller's variables.
    return db.transaction([=](SqlSession& s) {
        writeLocalOnly(s, now, id, localOnly, removeFromCloud, previousVersion, previousWs);
    });
}

QCoro::Task<void> manualJob(AppDatabase& db, qint64 now, const QString& id)
{
    return db.transaction([=](SqlSession& s) { writeManual(s, now, id); });
}

QCoro::Task<int> adoptJob(AppDatabase& db, qint64 now, const QString& id, const QString& ws)
{
    return db.transaction([=](SqlSession& s) { return writeAdopted(s, now, id, ws); });
}

}  // namespace

QCoro::Task<void> SyncService::setLocalOnlyOf(QString meetingId, bool localOnly, bool removeFromCloud)
{
    // While the policy forces sync, notes cannot be taken out of it; turning local only off is
    // still allowed.
    if (localOnly && forcedByPolicy())
        co_return;
    const auto meeting = co_await readMeeting(db_, QStringLiteral("id = ?"), meetingId);
    if (!meeting)
        co_return;
    const qint64 now = deps_.now();
    const auto previousVersion = meeting->serverVersion();
    const auto previousWs = meeting->syncWs();
    co_await localOnlyJob(db_, now, meetingId, localOnly, removeFromCloud, previousVersion, previousWs);
    detach(sync());
}

QCoro::Task<void> SyncService::uploadNoteOf(QString meetingId)
{
    const auto ws = currentWorkspaceId();
    const auto meeting = co_await readMeeting(db_, kNotLocalOnly, meetingId);
    if (!meeting)
        co_return;
    // A note of another workspace is never moved from here.
    if (meeting->syncWs() && meeting->syncWs() != ws)
        co_return;
    const qint64 now = deps_.now();
    co_await manualJob(db_, now, meetingId);
    nextAttemptAt_.reset();
    detach(sync());
}

bool SyncService::isStranded(const MeetingRow& meeting) const
{
    // Stranded means assigned to a workspace the user can no longer reach, without ever having
    // been uploaded. If the access callback is absent, no note counts as stranded.
    return meeting.syncWs() && !meeting.serverVersion() && meeting.syncMode() != QLatin1String("local_only") &&
           deps_.isAccessible && !deps_.isAccessible(*meeting.syncWs());
}

QCoro::Task<void> SyncService::adoptNoteOf(QString meetingId)
{
    const auto ws = currentWorkspaceId();
    if (!ws)
        co_return;
    const auto meeting = co_await readMeeting(db_, kNeverUploaded, meetingId);
    if (!meeting || !isStranded(*meeting) || meeting->trashedAt())
        co_return;
    const qint64 now = deps_.now();
    const QString target = *ws;
    const int changed = co_await adoptJob(db_, now, meetingId, target);
    // Zero means the note changed between the read and the update, so nothing was queued and no
    // sync is needed.
    if (changed == 0)
        co_return;
    nextAttemptAt_.reset();
    detach(sync());
}

}  // namespace orv
