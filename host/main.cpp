#include "app/core/method_channel.h"
#include "host/audio/meeting_native.h"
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
    QQuickWindow* window = orv::host::openMainWindow(engine);
    if (!window)
        return 1;
    orv::host::installMeetingBridge(orv::Messenger::instance(), window);
    return QGuiApplication::exec();
}
