import QtQuick
import Orvane.Root

// Stands in for the start-up screen until its screen is built.
Rectangle {
    id: screen
    objectName: "startup"
    required property AppTheme theme
    required property StartupGate gate
    color: theme ? theme.surfaceContainer : "#F3F4F6"

    Column {
        anchors.centerIn: parent
        spacing: 10
        width: 400
        ThemedText {
            theme: screen.theme
            textStyle: theme ? theme.headlineSmall : null
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: "Orvane"
        }
        ThemedText {
            objectName: "startup-stage"
            theme: screen.theme
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: screen.gate && screen.gate.stage === "error" ? "AI 엔진을 시작하지 못했습니다"
                                                                : "AI 엔진을 준비하고 있습니다…"
        }
        ThemedText {
            theme: screen.theme
            textStyle: theme ? theme.bodySmall : null
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: "모든 처리는 이 컴퓨터에서 이루어집니다."
        }
    }
}
