import QtQuick
import Orvane.Root

// Stands in for the main window until its screen is built.
Rectangle {
    id: screen
    objectName: "main"
    required property AppTheme theme
    required property StartupGate gate
    color: theme ? theme.background : "#FFFFFF"

    Rectangle {
        id: sidebar
        width: 232
        anchors { left: parent.left; top: parent.top; bottom: parent.bottom }
        color: screen.theme ? screen.theme.surfaceContainer : "#F3F4F6"
        ThemedText {
            x: 20; y: 24
            theme: screen.theme
            textStyle: theme ? theme.titleLarge : null
            text: "Orvane"
        }
    }
    ThemedText {
        anchors.centerIn: parent
        anchors.horizontalCenterOffset: sidebar.width / 2
        theme: screen.theme
        textStyle: theme ? theme.titleMedium : null
        text: "홈"
    }
}
