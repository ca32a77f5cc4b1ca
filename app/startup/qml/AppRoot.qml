import QtQuick
import Orvane.Root

// The root view: the theme that follows the locator's theme mode, and the
// start-up gate at its home. `locator`: ServiceLocator; `systemDark`: the
// platform palette is dark ("system" follows it).
Item {
    id: root
    objectName: "appRoot"
    required property QtObject locator
    required property StartupGate gate
    required property bool systemDark
    readonly property string title: "Orvane"

    property AppTheme theme: AppTheme {
        mode: root.locator ? root.locator.themeMode : "light"
        systemDark: root.systemDark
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
