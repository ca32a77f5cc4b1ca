import QtQuick

// The root view: the theme that follows the locator's theme mode, and the
// start-up gate at its home. `locator`: ServiceLocator; `gate`: StartupGate.
Item {
    id: root
    objectName: "appRoot"
    required property var locator
    required property var gate
    readonly property string title: "Orvane"

    property AppTheme theme: AppTheme {
        mode: root.locator ? root.locator.themeMode : "light"
    }

    Rectangle {
        anchors.fill: parent
        color: root.theme.background
    }

    StartupGateView {
        id: gateView
        objectName: "gateView"
        anchors.fill: parent
        gate: root.gate
        theme: root.theme
    }
}
