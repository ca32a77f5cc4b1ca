#pragma once

#include "host/services/file_panels.h"

#include <QCoro/QCoroTask>
#include <QDBusConnection>
#include <QVariantMap>
#include <QWindow>
#include <functional>
#include <optional>

namespace orv::host {

// The desktop's file chooser through org.freedesktop.portal.FileChooser:
// each call returns a Request object whose Response signal carries the
// outcome. An answer of nullopt means the portal could not serve (no portal
// on the bus, no chooser behind it), so the caller can use another panel.
class PortalFilePanels {
public:
    struct Open {
        QString title;
        QString acceptLabel;
        bool multiple = true;
        bool directory = false;
        QList<NameFilter> filters;
        QString folder;  // the folder the chooser starts in
    };
    struct Save {
        QString title;
        QString acceptLabel;
        QString name;
        QString folder;
    };

    PortalFilePanels(QDBusConnection bus, std::function<QWindow*()> window);

    // Whether the bus has a portal with a file chooser; asked once.
    QCoro::Task<bool> available();
    // Chosen paths (empty: cancelled), or nullopt when the portal failed.
    QCoro::Task<std::optional<QStringList>> open(Open request);
    QCoro::Task<std::optional<QStringList>> save(Save request);

private:
    QCoro::Task<std::optional<QStringList>> ask(QString method, QString title, QVariantMap options);
    QString parentWindow() const;

    QDBusConnection bus_;
    std::function<QWindow*()> window_;
    unsigned serial_ = 0;
    std::optional<bool> available_;
};

}  // namespace orv::host
