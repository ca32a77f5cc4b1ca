import QtQuick
import Orvane.Root
import Orvane.Screens.Shared

// Stands in for the first-run model setup until its screen is built.
Rectangle {
    id: screen
    objectName: "onboarding"
    readonly property AppTheme theme: Themes.current
    required property StartupGate gate
    color: theme.surfaceContainer

    Column {
        anchors.centerIn: parent
        spacing: 14
        width: 420
        ThemedText {
            theme: screen.theme
            textStyle: "headlineSmall"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: "AI 모델 준비"
        }
        ThemedText {
            theme: screen.theme
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: "처음 사용하려면 이 컴퓨터에서 실행할 모델을 고르세요."
        }
        Rectangle {
            objectName: "setup-done"
            anchors.horizontalCenter: parent.horizontalCenter
            width: 160; height: 40; radius: 10
            color: screen.theme.primary
            ThemedText {
                anchors.centerIn: parent
                theme: screen.theme
                textStyle: "labelLarge"
                color: screen.theme.onPrimary
                text: "시작하기"
            }
            MouseArea {
                anchors.fill: parent
                onClicked: if (screen.gate) screen.gate.finishSetup()
            }
        }
    }
}
