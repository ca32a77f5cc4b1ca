#include "host/host_window.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QScreen>

namespace orv::host {

QIcon appIcon()
{
    const QString name = QStringLiteral("net.kestrin.orvane");
    if (QIcon::hasThemeIcon(name))
        return QIcon::fromTheme(name);
    // Installed under a prefix the desktop does not search, or run from the
    // build tree: the same file beside the program.
    QStringList files{QCoreApplication::applicationDirPath()
                      + QStringLiteral("/../share/icons/hicolor/scalable/apps/") + name + QStringLiteral(".svg")};
#ifdef ORVANE_DEV_APP_ICON
    files << QStringLiteral(ORVANE_DEV_APP_ICON);
#endif
    for (const QString& file : files)
        if (QFileInfo::exists(file))
            return QIcon(file);
    return {};
}

QQuickWindow* openMainWindow(QQmlApplicationEngine& engine)
{
    // The window's first frame already has the theme's colours (qrc:/Orvane/...).
    if (!engine.importPathList().contains(QStringLiteral("qrc:/")))
        engine.addImportPath(QStringLiteral("qrc:/"));
    engine.load(QUrl(QStringLiteral("qrc:/qml/Main.qml")));
    if (engine.rootObjects().isEmpty())
        return nullptr;
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().constFirst());
    if (!window)
        return nullptr;
    // The title bar and the task switcher show the app's own icon.
    window->setIcon(appIcon());
    window->setMinimumSize(WindowGeometry::minimum);
    window->resize(WindowGeometry::initial);
    if (QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        QRect frame(QPoint(0, 0), WindowGeometry::initial);
        frame.moveCenter(area.center());
        window->setPosition(frame.topLeft());
    }
    window->show();
    return window;
}

}  // namespace orv::host
