/*
 * Shows the stored share contacts as a list for QML and passes edits back to the store. Data goes
 * one way round: a save or a removal is only sent to the store, and the rows are replaced only
 * when the watch delivers a new list. The two invokable methods start coroutines and return at
 * once, so a caller sees no result from them.
 */
#include "app/screens/settings/models/share_contacts_view_model.h"

#include "app/core/task_helpers.h"
#include "app/export/share_contacts_store.h"

#include <QPointer>

namespace orv {

ShareContactsViewModel::ShareContactsViewModel(ShareContactsStore& store, QObject* parent)
    : QObject(parent), store_(store), watch_(store.watchAll()),
      rows_(new RowsModel<ShareContactListRow>(
          {{"id", [](const ShareContactListRow& r) { return QVariant(r.id); }},
           {"name", [](const ShareContactListRow& r) { return QVariant(r.name); }},
           {"title", [](const ShareContactListRow& r) { return QVariant(r.title); }},
           {"email", [](const ShareContactListRow& r) { return QVariant(r.email); }},
           {"subtitle", [](const ShareContactListRow& r) { return QVariant(r.subtitle); }},
           {"initials", [](const ShareContactListRow& r) { return QVariant(r.initials); }}},
          this))
{
    // The listener can be held by the watch longer than this object lives. The QPointer turns null
    // on destruction, so a late call returns early.
    QPointer<ShareContactsViewModel> self(this);
    watch_->listen([self](const std::vector<ShareContactRow>& stored) {
        if (!self)
            return;
        QVector<ShareContactListRow> out;
        for (const ShareContactRow& c : stored) {
            // Empty parts are left out before joining, so a contact with an e-mail alone gets just
            // that address, with no stray separator.
            QStringList parts;
            if (!c.title().isEmpty())
                parts << c.title();
            if (!c.email().isEmpty())
                parts << c.email();
            out.push_back({c.id(), c.name(), c.title(), c.email(), parts.join(QStringLiteral(" · ")),
                           initialsOf(c.name())});
        }
        // The rows go in before changed() because countText reads its number from rows_.
        self->rows_->setRows(std::move(out));
        Q_EMIT self->changed();
    });
}

ShareContactsViewModel::~ShareContactsViewModel()
{
    // The watch is a shared pointer, so dropping this reference need not end it.
    watch_->cancel();
}

QString ShareContactsViewModel::initialsOf(const QString& name)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty())
        return {};
    // A whole character, also outside the basic plane.
    const int length = trimmed.at(0).isHighSurrogate() && trimmed.size() > 1 ? 2 : 1;
    // Two UTF-16 units are taken for a surrogate pair, since half of one is no valid character. "
    // kim" gives "K"; Hangul has no case and stays as it is.
    return trimmed.left(length).toUpper();
}

void ShareContactsViewModel::saveContact(const QString& id, const QString& name, const QString& title,
                                         const QString& email)
{
    detach(savingContact(id, name, title, email));
}

// The strings are taken by value: the references given to saveContact may be gone when the
// coroutine resumes.
QCoro::Task<void> ShareContactsViewModel::savingContact(QString id, QString name, QString title, QString email)
{
    // A refused name or e-mail ends here without a message, and nothing is stored.
    if (!canSave(name) || !contactEmailAccepted(email))
        co_return;
    std::optional<QString> rowId;
    if (!id.isEmpty())
        rowId = id;
    auto saving = store_.save(email.trimmed(), name.trimmed(), title.trimmed(), rowId);
    co_await saving;
}

void ShareContactsViewModel::removeContact(const QString& id)
{
    detach(removingContact(id));
}

QCoro::Task<void> ShareContactsViewModel::removingContact(QString id)
{
    auto removing = store_.remove(id);
    co_await removing;
}

}  // namespace orv
