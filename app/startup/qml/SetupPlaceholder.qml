import QtQuick
import Orvane.Root

// Stands in for the first-run model setup until its screen is built.
Rectangle {
    id: screen
    objectName: "onboarding"
    required property AppTheme theme
    required property StartupGate gate
    color: theme ? theme.surfaceContainer : "#F3F4F6"

    Column {
        anchors.centerIn: parent
        spacing: 14
        width: 420
        ThemedText {
            theme: screen.theme
            textStyle: theme ? theme.headlineSmall : null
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
            color: screen.theme ? screen.theme.primary : "#FF6F0F"
            ThemedText {
                anchors.centerIn: parent
                theme: screen.theme
                textStyle: theme ? theme.labelLarge : null
                color: screen.theme ? screen.theme.textOnPrimary : "white"
                text: "시작하기"
            }
            MouseArea {
                anchors.fill: parent
                onClicked: if (screen.gate) screen.gate.finishSetup()
            }
        }
    }
}
