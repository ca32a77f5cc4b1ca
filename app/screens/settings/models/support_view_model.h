#pragma once

#include "app/screens/settings/models/settings_services.h"

#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace orv {

// The help and support page: the fixed questions, shortcuts and privacy
// facts, the folders, the update row, the diagnostics copy and the
// preparation for removing the app.
class SupportViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The composition root makes the support view model.")
    // Each {title, text}.
    Q_PROPERTY(QVariantList faq READ faq CONSTANT)
    Q_PROPERTY(QVariantList shortcuts READ shortcuts CONSTANT)
    Q_PROPERTY(QVariantList privacy READ privacy CONSTANT)
    // Each {name, text}.
    Q_PROPERTY(QVariantList licenses READ licenses CONSTANT)
    Q_PROPERTY(QString versionText READ versionText CONSTANT)
    Q_PROPERTY(QString dataDir READ dataDir CONSTANT)
    Q_PROPERTY(bool updaterAvailable READ updaterAvailable NOTIFY changed)

public:
    static const QString kVersionText;

    SupportViewModel(SupportServices& services, QObject* parent = nullptr);

    QVariantList faq() const;
    QVariantList shortcuts() const;
    QVariantList privacy() const;
    QVariantList licenses() const;
    QString versionText() const { return kVersionText; }
    QString dataDir() const { return services_.dataDir(); }
    bool updaterAvailable() const { return updater_; }

    // Asks the host again (on every new page).
    Q_INVOKABLE void refresh();
    Q_INVOKABLE void checkForUpdate() { services_.checkForUpdate(); }
    Q_INVOKABLE void openDataFolder() { services_.openPath(services_.dataDir()); }
    Q_INVOKABLE void openLogsFolder() { services_.openPath(services_.logsDir()); }
    Q_INVOKABLE void copyDiagnostics();
    // The first step of "끄고 닫기": refuses while recording, else asks for
    // the confirmation (confirmUninstall).
    Q_INVOKABLE void prepareUninstall();
    Q_INVOKABLE void confirmUninstall();

    QCoro::Task<QString> diagnosticsText();
    QCoro::Task<void> copyingDiagnostics();
    QCoro::Task<void> uninstalling();

Q_SIGNALS:
    void changed();
    void message(const QString& text);
    void confirmationRequested();

private:
    QCoro::Task<void> askUpdater();

    SupportServices& services_;
    bool updater_ = false;
};

}  // namespace orv
