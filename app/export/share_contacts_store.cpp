/*
 * Writes, removes and watches the rows of the contacts table through the caller's database object,
 * which is held by reference and must outlive the store. The id that a save returns is the key for
 * later replacing or removing that contact.
 */
#include "app/export/share_contacts_store.h"

#include "app/core/time_text.h"

#include <QUuid>

namespace orv {

ShareContactsStore::ShareContactsStore(AppDatabase& db) : db_(db) {}

QCoro::Task<QString> ShareContactsStore::save(QString email, QString name, QString title, std::optional<QString> id)
{
    // An empty id is treated like none and gets a fresh UUID.
    const QString key = id && !id->isEmpty() ? *id : QUuid::createUuid().toString(QUuid::WithoutBraces);
    auto row = ShareContactsCompanion::insert(key, name.trimmed(), qint64(nowMs()));
    row.title = title.trimmed();
    row.email = email.trimmed();
    auto task = db_.insert(db_.shareContacts(), row, InsertMode::OrReplace);
    co_await std::move(task);
    co_return key;
}

QCoro::Task<void> ShareContactsStore::remove(QString id)
{
    auto task = db_.deleteWhere(db_.shareContacts(), QStringLiteral("\"id\" = ?"), {id});
    co_await std::move(task);
}

std::shared_ptr<SqlWatch<std::vector<ShareContactRow>>> ShareContactsStore::watchAll()
{
    return db_.watchSelect(db_.shareContacts(), {.orderBy = QStringLiteral("\"name\" ASC, \"id\" ASC")});
}

}  // namespace orv
