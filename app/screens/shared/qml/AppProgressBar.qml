import QtQuick

// A thin bar with rounded ends; without a value it runs.
Rectangle {
    id: bar
    property real value: 0
    property bool indeterminate: false
    property color tint: Theme.primary
    implicitHeight: 6
    height: implicitHeight
    radius: height / 2
    color: Theme.alpha(tint, 0.16)
    clip: true
    Rectangle {
        visible: !bar.indeterminate
        width: parent.width * Math.max(0, Math.min(1, bar.value))
        height: parent.height
        radius: parent.radius
        color: bar.tint
    }
    Rectangle {
        id: runner
        visible: bar.indeterminate
        width: parent.width * 0.3
        height: parent.height
        radius: parent.radius
        color: bar.tint
        NumberAnimation on x {
            from: -runner.width; to: bar.width
            duration: 1200; loops: Animation.Infinite; running: bar.indeterminate && bar.visible
        }
    }
}
