/*
 * Stores notifications as rows of one table, with creation and read times in milliseconds. A null
 * read_at means unread, and both the mark methods and the unread count rest on that. The two
 * watches give readers live queries over the same table.
 */
#include "app/sync/app_notification_store.h"

#include "app/core/time_text.h"

#include <QUuid>

namespace orv {

AppNotificationStore::AppNotificationStore(AppDatabase& db) : db_(db) {}

QCoro::Task<QString> AppNotificationStore::add(QString kind, QString title, QString body,
                                               std::optional<QString> meetingId, bool failed)
{
    // The id is made here, so it can be returned without asking the database for it.
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    auto row = AppNotificationsCompanion::insert(id, kind, title, qint64(nowMs()));
    row.body = body;
    row.meetingId = meetingId;
    row.failed = failed;
    auto task = db_.insert(db_.appNotifications(), row);
    co_await std::move(task);
    co_return id;
}

QCoro::Task<void> AppNotificationStore::markRead(QString id)
{
    AppNotificationsCompanion c;
    c.readAt = qint64(nowMs());
    // An unknown or already read id matches no row, and the call then changes nothing.
    auto task = db_.update(db_.appNotifications(), c, QStringLiteral("\"id\" = ? AND \"read_at\" IS NULL"), {id});
    co_await std::move(task);
}

QCoro::Task<void> AppNotificationStore::markAllRead()
{
    AppNotificationsCompanion c;
    c.readAt = qint64(nowMs());
    auto task = db_.update(db_.appNotifications(), c, QStringLiteral("\"read_at\" IS NULL"));
    co_await std::move(task);
}

QCoro::Task<void> AppNotificationStore::clear()
{
    // Without a condition this deletes read and unread rows alike.
    auto task = db_.deleteWhere(db_.appNotifications());
    co_await std::move(task);
}

std::shared_ptr<SqlWatch<std::vector<AppNotificationRow>>> AppNotificationStore::watchLatest()
{
    return db_.watchSelect(db_.appNotifications(),
                           {.orderBy = QStringLiteral("\"created_at\" DESC"), .limit = kLatestLimit});
}

std::shared_ptr<SqlWatch<qint64>> AppNotificationStore::watchUnreadCount()
{
    // The query is hidden inside a lambda, so the table it depends on is named separately for the
    // watch.
    return db_.watch<qint64>({db_.appNotifications().sqlTableName()}, [](SqlSession& s) {
        auto row = s.queryOne(QStringLiteral("SELECT COUNT(*) FROM app_notifications WHERE read_at IS NULL"));
        return row ? row->at(0).toInteger() : qint64(0);
    });
}

}  // namespace orv
