import QtQuick
import Orvane.Root
import Orvane.Screens.Shared

// Stands in for the start-up screen until its screen is built.
Rectangle {
    id: screen
    objectName: "startup"
    readonly property AppTheme theme: Themes.current
    required property StartupGate gate
    color: theme.surfaceContainer

    Column {
        anchors.centerIn: parent
        spacing: 10
        width: 400
        ThemedText {
            theme: screen.theme
            textStyle: "headlineSmall"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: "Orvane"
        }
        ThemedText {
            objectName: "startup-stage"
            theme: screen.theme
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            textFormat: Text.PlainText
            text: screen.gate && screen.gate.stage === "error" ? "AI 엔진을 시작하지 못했습니다"
                                                                : "AI 엔진을 준비하고 있습니다…"
        }
        ThemedText {
            theme: screen.theme
            textStyle: "bodySmall"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: "모든 처리는 이 컴퓨터에서 이루어집니다."
        }
    }
}
