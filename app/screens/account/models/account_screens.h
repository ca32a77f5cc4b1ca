#pragma once

// The account and cloud-sync sections' view models, handed to the settings
// page as one object. The cloud-sync section exists only with a sync.

#include "account_section_model.h"
#include "cloud_sync_section_model.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace orv {

class AccountScreens : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the app")
    Q_PROPERTY(AccountSectionModel* account READ account CONSTANT)
    Q_PROPERTY(CloudSyncSectionModel* cloudSync READ cloudSync CONSTANT)
public:
    AccountScreens(AccountService& account, AccountSectionModel::SignIn onSignIn, CloudSyncPort* sync,
                   QObject* parent = nullptr)
        : QObject(parent),
          account_(new AccountSectionModel(account, std::move(onSignIn), this)),
          cloudSync_(sync ? new CloudSyncSectionModel(account, *sync, this) : nullptr)
    {
    }
    AccountSectionModel* account() const { return account_; }
    CloudSyncSectionModel* cloudSync() const { return cloudSync_; }

private:
    AccountSectionModel* account_;
    CloudSyncSectionModel* cloudSync_;
};

}  // namespace orv
