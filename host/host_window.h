#pragma once

#include <QObject>
#include <QSize>

class QIcon;
class QQmlApplicationEngine;
class QQuickWindow;

namespace orv::host {

// Size rules of the main window.
struct WindowGeometry {
    static constexpr QSize minimum{1000, 640};
    static constexpr QSize initial{1280, 820};
};

// The app's icon from the desktop's icon theme (the installed
// net.kestrin.orvane), else the installed or source file itself.
QIcon appIcon();

// Loads the root QML into the engine and sizes and centres the window.
// Returns the window, or nullptr when the root failed to load.
QQuickWindow* openMainWindow(QQmlApplicationEngine& engine);

}  // namespace orv::host
