import QtQuick
import Orvane.Root
import Orvane.Screens.Shared

// Stands in for the database error screen when it cannot be built.
Rectangle {
    id: screen
    objectName: "database"
    readonly property AppTheme theme: Themes.current
    required property StartupGate gate
    color: theme.surfaceContainer

    ThemedText {
        anchors.centerIn: parent
        width: 400
        theme: screen.theme
        horizontalAlignment: Text.AlignHCenter
        text: "앱 데이터 파일을 열 수 없습니다"
    }
}
