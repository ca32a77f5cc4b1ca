#pragma once

#include "app/database/app_database.h"

#include <QCoro/QCoroTask>
#include <memory>
#include <optional>
#include <vector>

namespace orv {

// The people notes are shared with: the one store of the table
// share_contacts.
class ShareContactsStore {
public:
    explicit ShareContactsStore(AppDatabase& db);

    // Name, title and e-mail are trimmed. With an id of a stored contact every
    // column of that row is replaced (its creation time too); without one a
    // new contact is made. Gives the contact's id.
    QCoro::Task<QString> save(QString email, QString name, QString title, std::optional<QString> id = std::nullopt);
    QCoro::Task<void> remove(QString id);
    // Every contact by name, again after each change of the table.
    std::shared_ptr<SqlWatch<std::vector<ShareContactRow>>> watchAll();

private:
    AppDatabase& db_;
};

}  // namespace orv
