#include "host/host_window.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QScreen>

namespace orv::host {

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
