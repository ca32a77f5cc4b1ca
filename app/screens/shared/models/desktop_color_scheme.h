#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QVariant>

namespace orv {

// The desktop's colour scheme as the settings portal announces it
// (org.freedesktop.appearance "color-scheme": 1 prefers dark, anything else
// or no portal is light): read once without blocking, then followed through
// the portal's SettingChanged signal.
class DesktopColorScheme : public QObject {
    Q_OBJECT

public:
    explicit DesktopColorScheme(QDBusConnection bus, QObject* parent = nullptr);
    bool dark() const { return dark_; }

Q_SIGNALS:
    void darkChanged();

private Q_SLOTS:
    void onSettingChanged(const QDBusMessage& message);

private:
    void read(const QString& method);
    void setDark(bool dark);

    QDBusConnection bus_;
    bool dark_ = false;
    // A change announced before the first answer arrives wins over it.
    bool announced_ = false;
};

// The portal's value (possibly wrapped in variants, as "Read" does): dark
// exactly when it is the number 1.
bool prefersDarkFromPortalValue(const QVariant& value);

}  // namespace orv
