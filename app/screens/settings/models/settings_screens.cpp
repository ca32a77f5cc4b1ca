/*
 * Bundles the settings view models under one owner and serves the file-lock dialog through two
 * injected functions, either of which may be empty.
 */
#include "app/screens/settings/models/settings_screens.h"

namespace orv {

SettingsScreens::SettingsScreens(Models models, PasswordSource passwords, Clipboard clipboard, QObject* parent)
    : QObject(parent), models_(models), passwords_(std::move(passwords)), clipboard_(std::move(clipboard))
{
    // Reparenting ties each model's life to this object; null entries are skipped.
    for (QObject* model : std::initializer_list<QObject*>{models_.settings, models_.glossary, models_.support,
                                                          models_.contacts, models_.storage, models_.liveModel})
        if (model)
            model->setParent(this);
}

QString SettingsScreens::newLockPassword() const
{
    return passwords_ ? passwords_() : QString();
}

bool SettingsScreens::canSaveLockPassword(const QString& text) const
{
    // Outer spaces do not count: "12345 " trims to 5 characters and is refused.
    return text.trimmed().size() >= kMinLockPassword;
}

void SettingsScreens::copyText(const QString& text) const
{
    if (clipboard_)
        clipboard_(text.trimmed());
}

}  // namespace orv
