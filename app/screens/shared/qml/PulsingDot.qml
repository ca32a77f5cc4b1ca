import QtQuick

Rectangle {
    id: dot
    property real size: 8
    property bool active: false
    width: size
    height: size
    radius: size / 2
    layer.enabled: active
    opacity: 1.0

    SequentialAnimation on opacity {
        running: dot.active
        loops: Animation.Infinite
        NumberAnimation { from: 1.0; to: 0.45; duration: 1100 }
        NumberAnimation { from: 0.45; to: 1.0; duration: 1100 }
        onRunningChanged: if (!running) dot.opacity = 1.0
    }
}
