import QtQuick
import Orvane.Root
import Orvane.Screens.Shared

// The root view: the theme in force, which follows the locator's theme mode
// (and, in "system", the desktop's colour scheme), and the start-up gate at
// its home. `locator`: ServiceLocator.
Item {
    id: root
    objectName: "appRoot"
    required property QtObject locator
    required property StartupGate gate
    readonly property string title: "Orvane"
    readonly property AppTheme theme: Themes.current

    Binding {
        target: Themes
        property: "mode"
        value: root.locator ? root.locator.themeMode : "light"
    }

    Rectangle {
        objectName: "rootBackground"
        anchors.fill: parent
        color: root.theme.background
    }

    StartupGateView {
        id: gateView
        objectName: "gateView"
        anchors.fill: parent
        gate: root.gate
    }
}
