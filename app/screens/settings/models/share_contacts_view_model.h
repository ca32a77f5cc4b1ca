#pragma once

#include "app/database/app_database.h"
#include "app/screens/shared/models/row_list_model.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QtQml/qqmlregistration.h>
#include <memory>

namespace orv {

class ShareContactsStore;

struct ShareContactListRow {
    QString id;
    QString name;
    QString title;
    QString email;
    QString subtitle;  // title and e-mail, those not empty, joined by " · "
    QString initials;
    bool operator==(const ShareContactListRow&) const = default;
};

// The share contacts page: the contacts by name, and add, edit and delete.
class ShareContactsViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The composition root makes the contacts view model.")
    // Rows: id, name, title, email, subtitle, initials.
    Q_PROPERTY(orv::RowListModel* contacts READ contactsModel CONSTANT)
    Q_PROPERTY(QString countText READ countText NOTIFY changed)

public:
    explicit ShareContactsViewModel(ShareContactsStore& store, QObject* parent = nullptr);
    ~ShareContactsViewModel() override;

    RowListModel* contactsModel() const { return rows_; }
    const QVector<ShareContactListRow>& rows() const { return rows_->rows(); }
    QString countText() const { return QString::number(rows_->count()) + QStringLiteral("명"); }
    // The first letter of the name, for the avatar.
    static QString initialsOf(const QString& name);

    Q_INVOKABLE bool canSave(const QString& name) const { return !name.trimmed().isEmpty(); }
    // The dialog's result; id empty for a new contact. Does nothing without a name.
    Q_INVOKABLE void saveContact(const QString& id, const QString& name, const QString& title, const QString& email);
    Q_INVOKABLE void removeContact(const QString& id);

    QCoro::Task<void> savingContact(QString id, QString name, QString title, QString email);
    QCoro::Task<void> removingContact(QString id);

Q_SIGNALS:
    void changed();

private:
    ShareContactsStore& store_;
    std::shared_ptr<SqlWatch<std::vector<ShareContactRow>>> watch_;
    RowsModel<ShareContactListRow>* rows_;
};

}  // namespace orv
