#pragma once

#include <QObject>
#include <QSize>

class QQmlApplicationEngine;
class QQuickWindow;

namespace orv::host {

// Size rules of the main window.
struct WindowGeometry {
    static constexpr QSize minimum{1000, 640};
    static constexpr QSize initial{1280, 820};
};

// Loads the root QML into the engine and sizes and centres the window.
// Returns the window, or nullptr when the root failed to load.
QQuickWindow* openMainWindow(QQmlApplicationEngine& engine);

}  // namespace orv::host
