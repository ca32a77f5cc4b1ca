import QtQuick
import Orvane.Root
import Orvane.Screens.Shared

// Stands in for the main window until its screen is built.
Rectangle {
    id: screen
    objectName: "main"
    readonly property AppTheme theme: Themes.current
    required property StartupGate gate
    color: theme.background

    Rectangle {
        id: sidebar
        width: 232
        anchors { left: parent.left; top: parent.top; bottom: parent.bottom }
        color: screen.theme.surfaceContainer
        ThemedText {
            x: 20; y: 24
            theme: screen.theme
            textStyle: "titleLarge"
            text: "Orvane"
        }
    }
    ThemedText {
        anchors.centerIn: parent
        anchors.horizontalCenterOffset: sidebar.width / 2
        theme: screen.theme
        textStyle: "titleMedium"
        text: "홈"
    }
}
