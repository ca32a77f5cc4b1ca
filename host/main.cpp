#include "host/host_window.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>

int main(int argc, char* argv[])
{
    QGuiApplication app(argc, argv);
    QGuiApplication::setOrganizationName(QStringLiteral("Kestrin"));
    QGuiApplication::setOrganizationDomain(QStringLiteral("kestrin.net"));
    QGuiApplication::setApplicationName(QStringLiteral("Orvane"));
    QGuiApplication::setDesktopFileName(QStringLiteral("net.kestrin.orvane"));

    QQmlApplicationEngine engine;
    if (!orv::host::openMainWindow(engine))
        return 1;
    return QGuiApplication::exec();
}
