// Pulling the workspace's changes page by page from the stored cursor, and
// merging cloud notes into the local ones.

#include "app/database/meeting_titles.h"
#include "app/sync/app_notification_store.h"
#include "app/sync/note_sync_payload.h"
#include "app/sync/sync_apply.h"
#include "app/sync/sync_service.h"

#include <QJsonDocument>

namespace orv {

namespace {

// Each pull starts this far before the stored cursor, so entries near it are delivered again.
// Repeats cost little, because notes and folders already at the entry's version are skipped.
constexpr qint64 kCursorOverlap = 2'000;
const QString kConflictBody =
    QStringLiteral("다른 곳과 이 PC에서 같은 노트를 따로 고쳤어요. 다른 곳의 내용을 사본으로 받아 두었어요.");

QString cursorKey(const QString& ws) { return QStringLiteral("cursor:") + ws; }
// Cloud notes that failed to apply, fetched again at every pull until they do.
QString failedKey(const QString& ws) { return QStringLiteral("failed:") + ws; }

QStringList parseIdList(const std::optional<QString>& text)
{
    // Text that is not a JSON array gives an empty list, and elements other than strings are
    // dropped.
    QStringList out;
    if (!text)
        return out;
    for (const QJsonValue& v : QJsonDocument::fromJson(text->toUtf8()).array())
        if (v.isString())
            out << v.toString();
    return out;
}

enum class LocalState { Missing, LocalOnly, NotReady, Ready };

struct LocalNote {
    LocalState state = LocalState::Missing;
    std::optional<qint64> serverVersion;
};

QCoro::Task<LocalNote> readLocal(AppDatabase& db, const QString& id)
{
    AppDatabase* d = &db;
    return db.run([d, id](SqlSession& s) {
        LocalNote out;
        const SqlSelect byMeeting{.where = QStringLiteral("meeting_id = ?"), .args = {id}};
        const auto meeting = s.selectOne(d->meetings(), {.where = QStringLiteral("id = ?"), .args = {id}});
        if (!meeting)
            return out;
        // Set before the early return below, so a local-only note reports its version too.
        out.serverVersion = meeting->serverVersion();
        if (meeting->syncMode() == QLatin1String("local_only")) {
            out.state = LocalState::LocalOnly;
            return out;
        }
        const auto summary = s.selectOne(d->meetingSummaries(), byMeeting);
        const auto extras = s.select(d->extraSummaries(), byMeeting);
        out.state = isReadyForUpload(*meeting, summary, extras) ? LocalState::Ready : LocalState::NotReady;
        return out;
    });
}

QCoro::Task<CloudMergeResult> mergeJob(AppDatabase& db, const QJsonObject& note, const QString& ws, bool forced,
                                       qint64 now)
{
    AppDatabase* d = &db;
    return db.run([d, note, ws, forced, now](SqlSession& s) { return mergeCloudNote(*d, s, note, ws, forced, now); });
}

// The title as the note list shows it.
QCoro::Task<std::optional<QString>> displayTitleOf(AppDatabase& db, const QString& id)
{
    return db.run([id](SqlSession& s) -> std::optional<QString> {
        const auto row = s.queryOne(QStringLiteral("SELECT title, started_at FROM meetings WHERE id = ?"), {id});
        if (!row)
            return std::nullopt;
        return displayMeetingTitle(row->at(0).toText(), QDateTime::fromMSecsSinceEpoch(row->at(1).toInteger()));
    });
}

QString failureName(const std::exception& e)
{
    // Only the type's name is handed on, not the message. It must not be empty, because
    // fetchAndApplyNote takes an empty failure as success.
    if (const auto* app = dynamic_cast<const AppException*>(&e))
        return app->typeName();
    return QStringLiteral("Exception");
}

}  // namespace

// Notes that failed earlier are tried first, then the pages follow one by one. The cursor is
// stored only after a page's entries were handled, so an exception midway makes the next pull
// fetch that page again. A note whose merge fails does not stop the cursor, since its id is
// remembered separately.
QCoro::Task<void> RpcSyncSteps::pull(QString workspaceId)
{
    co_await retryFailedNotes(workspaceId);
    const std::optional<QString> storedText = co_await service_->outbox().readState(cursorKey(workspaceId));
    bool ok = false;
    qint64 stored = storedText ? storedText->toLongLong(&ok) : 0;
    // Unreadable cursor text starts the pull from the beginning.
    if (!ok)
        stored = 0;
    // A stored 10000 starts at 8000, and a stored 1500 starts at 0 instead of going negative.
    qint64 since = stored > kCursorOverlap ? stored - kCursorOverlap : 0;
    for (;;) {
        const QJsonObject page = co_await rpc_->pull(workspaceId, since);
        for (const QJsonValue& f : page.value(QStringLiteral("folders")).toArray())
            co_await applyPulledFolder(workspaceId, f.toObject());
        for (const QJsonValue& n : page.value(QStringLiteral("notes")).toArray())
            co_await applyPulledNote(workspaceId, n.toObject());
        const QJsonValue cursorValue = page.value(QStringLiteral("cursor"));
        // A page without a cursor falls back to since, which ends the loop below.
        const qint64 cursor = cursorValue.isDouble() ? qint64(cursorValue.toDouble()) : since;
        // The overlap can yield a cursor behind the stored one: with 10000 stored and since at
        // 8000, a page ending at 9000 is not written, yet the loop still continues from 9000.
        if (cursor > stored) {
            stored = cursor;
            co_await service_->outbox().writeState(cursorKey(workspaceId), QString::number(cursor));
        }
        // Without progress of the cursor the same page would be requested forever, whatever "more"
        // says.
        if (!page.value(QStringLiteral("more")).toBool(false) || cursor <= since)
            break;
        since = cursor;
    }
}

// The entry only serves to decide whether the note is worth fetching; its content comes from
// fetchAndApplyNote.
QCoro::Task<void> RpcSyncSteps::applyPulledNote(QString workspaceId, QJsonObject entry)
{
    const QJsonValue idValue = entry.value(QStringLiteral("id"));
    const QJsonValue versionValue = entry.value(QStringLiteral("version"));
    // Raised before anything is written for the entry, and it ends the pull with this page's
    // cursor unsaved.
    if (!idValue.isString() || !versionValue.isDouble())
        throw CloudNoteMalformed(QStringLiteral("받은 변경에 노트 id나 버전이 없어요"));
    const QString id = idValue.toString();
    const qint64 version = qint64(versionValue.toDouble());
    const bool deleted = entry.value(QStringLiteral("deleted")).toBool(false);
    const QJsonValue processing = entry.value(QStringLiteral("processing"));
    const LocalNote local = co_await readLocal(db(), id);
    // A note never uploaded has no version and so differs from every entry's. As with folders, any
    // difference counts, not only a higher version.
    if (local.state == LocalState::LocalOnly || local.serverVersion == version)
        co_return;
    if (local.state == LocalState::Missing && deleted)
        co_return;
    if (!deleted && processing.isString() && isServerProcessing(processing.toString()))
        co_return;
    // Its later upload meets the cloud version as a conflict.
    if (local.state == LocalState::NotReady)
        co_return;
    co_await fetchAndApplyNote(workspaceId, id, false);
}

QCoro::Task<void> RpcSyncSteps::fetchAndApplyNote(QString workspaceId, QString noteId, bool forced)
{
    std::optional<QJsonObject> fetched = co_await rpc_->getNote(noteId);
    if (!fetched) {
        // No note can mean that it was deleted or that the workspace is out of reach. The policy
        // tells them apart: if it loads, the note is merged as a deletion, otherwise the exception
        // prevents a lost workspace from being taken for deleted notes.
        const std::optional<SyncPolicy> policy = co_await service_->loadPolicy(workspaceId);
        if (!policy)
            throw SyncWorkspaceGone();
        QJsonObject gone;
        gone.insert(QStringLiteral("id"), noteId);
        gone.insert(QStringLiteral("deleted"), true);
        fetched = gone;
    }
    const QJsonObject note = *fetched;
    const bool deleted = note.value(QStringLiteral("deleted")).toBool(false);
    const QJsonValue processing = note.value(QStringLiteral("processing"));
    if (!deleted && processing.isString() && isServerProcessing(processing.toString())) {
        // Takes the note off the failed list, so retryFailedNotes does not keep asking for it
        // while the backend works.
        co_await rememberFailed(workspaceId, noteId, false);
        co_return;
    }
    CloudMergeResult merged;
    QString failure;
    // Only the merge is guarded. An error while fetching ends the whole pull, while a failed merge
    // is noted for this one note and the pull goes on. The failure is handled after the block
    // because a handler cannot co_await.
    try {
        merged = co_await mergeJob(db(), note, workspaceId, forced, service_->outbox().now());
    } catch (const std::exception& e) {
        failure = failureName(e);
    }
    if (!failure.isEmpty()) {
        service_->log(QStringLiteral("[sync] 노트 적용 실패 ") + failure);
        co_await rememberFailed(workspaceId, noteId, true);
        co_return;
    }
    co_await rememberFailed(workspaceId, noteId, false);
    if (merged.rerun)
        service_->requestRerun();
    // A conflict left the cloud's content in a copy; the notification carries the copy's title and
    // points to it. If the copy's row is already gone, none is added.
    if (merged.copyId) {
        const std::optional<QString> title = co_await displayTitleOf(db(), *merged.copyId);
        if (title) {
            const QString kind = QStringLiteral("sync");
            const QString body = kConflictBody;
            const std::optional<QString> meeting = merged.copyId;
            co_await notifications_->add(kind, *title, body, meeting);
        }
    }
}

QCoro::Task<void> RpcSyncSteps::retryFailedNotes(QString workspaceId)
{
    // The list is read once before the loop, as fetchAndApplyNote rewrites the stored one while
    // the loop runs.
    const QStringList ids = parseIdList(co_await service_->outbox().readState(failedKey(workspaceId)));
    for (const QString& id : ids) {
        const LocalNote local = co_await readLocal(db(), id);
        // Stays on the list and is looked at again at the next pull.
        if (local.state == LocalState::NotReady)
            continue;
        co_await fetchAndApplyNote(workspaceId, id, false);
    }
}

// Reads, changes and writes the list in separate jobs, so calls for one workspace must not
// overlap; the ones here are awaited one after another.
QCoro::Task<void> RpcSyncSteps::rememberFailed(QString workspaceId, QString noteId, bool failed)
{
    const QString key = failedKey(workspaceId);
    QStringList ids = parseIdList(co_await service_->outbox().readState(key));
    const bool known = ids.contains(noteId);
    // Covers both directions: an id already listed is not added twice, and a success of an
    // unlisted note, the usual case, writes nothing.
    if (known == failed)
        co_return;
    if (failed)
        ids << noteId;
    else
        ids.removeAll(noteId);
    // Removing "b" from ["a","b"] stores ["a"]; removing "a" as well gives none, which deletes the
    // key rather than storing an empty array.
    const std::optional<QString> value =
        ids.isEmpty() ? std::nullopt
                      : std::optional<QString>(QString::fromUtf8(
                            QJsonDocument(QJsonArray::fromStringList(ids)).toJson(QJsonDocument::Compact)));
    co_await service_->outbox().writeState(key, value);
}

}  // namespace orv
