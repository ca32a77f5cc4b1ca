import QtQuick
import Orvane.Root

// Stands in for the database error screen when it cannot be built.
Rectangle {
    id: screen
    objectName: "database"
    required property AppTheme theme
    required property StartupGate gate
    color: theme ? theme.surfaceContainer : "#F3F4F6"

    ThemedText {
        anchors.centerIn: parent
        width: 400
        theme: screen.theme
        horizontalAlignment: Text.AlignHCenter
        text: "앱 데이터 파일을 열 수 없습니다"
    }
}
