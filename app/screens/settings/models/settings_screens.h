#pragma once

#include "app/screens/settings/models/glossary_view_model.h"
#include "app/screens/settings/models/live_model_view_model.h"
#include "app/screens/settings/models/settings_view_model.h"
#include "app/screens/settings/models/share_contacts_view_model.h"
#include "app/screens/settings/models/storage_card_model.h"
#include "app/screens/settings/models/support_view_model.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>
#include <functional>

namespace orv {

// The settings family's view models, handed to the main window as one
// object: the settings page with its glossary, the help page, the share
// contacts page, the sidebar's storage card and the file-lock dialog's rules.
class SettingsScreens : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The composition root makes the settings screens.")
    Q_PROPERTY(orv::SettingsViewModel* settings READ settings CONSTANT)
    Q_PROPERTY(orv::GlossaryViewModel* glossary READ glossary CONSTANT)
    Q_PROPERTY(orv::SupportViewModel* support READ support CONSTANT)
    Q_PROPERTY(orv::ShareContactsViewModel* contacts READ contacts CONSTANT)
    Q_PROPERTY(orv::StorageCardModel* storage READ storage CONSTANT)
    // The live whisper model's row of the voice-engine section; null when none.
    Q_PROPERTY(orv::LiveModelViewModel* liveModel READ liveModel CONSTANT)
    // The account and cloud-sync sections' models; null in a build without a
    // backend, where the page shows neither.
    Q_PROPERTY(QObject* account READ account CONSTANT)

public:
    static constexpr int kMinLockPassword = 6;

    struct Models {
        SettingsViewModel* settings = nullptr;
        GlossaryViewModel* glossary = nullptr;
        SupportViewModel* support = nullptr;
        ShareContactsViewModel* contacts = nullptr;
        StorageCardModel* storage = nullptr;
        LiveModelViewModel* liveModel = nullptr;
    };
    using PasswordSource = std::function<QString()>;
    using Clipboard = std::function<void(const QString&)>;

    // Takes the models as children.
    SettingsScreens(Models models, PasswordSource passwords, Clipboard clipboard, QObject* parent = nullptr);

    SettingsViewModel* settings() const { return models_.settings; }
    GlossaryViewModel* glossary() const { return models_.glossary; }
    SupportViewModel* support() const { return models_.support; }
    ShareContactsViewModel* contacts() const { return models_.contacts; }
    StorageCardModel* storage() const { return models_.storage; }
    LiveModelViewModel* liveModel() const { return models_.liveModel; }
    QObject* account() const { return account_; }
    // Before the page is shown.
    void setAccount(QObject* account) { account_ = account; }

    // The file-lock dialog: a fresh password to start from, whether a text
    // may be returned (6 characters or more once trimmed), and the copy.
    Q_INVOKABLE QString newLockPassword() const;
    Q_INVOKABLE bool canSaveLockPassword(const QString& text) const;
    Q_INVOKABLE QString trimmed(const QString& text) const { return text.trimmed(); }
    Q_INVOKABLE void copyText(const QString& text) const;

private:
    Models models_;
    PasswordSource passwords_;
    Clipboard clipboard_;
    QObject* account_ = nullptr;
};

}  // namespace orv
