import QtQuick
import QtQuick.Layouts
import Orvane.Screens.Shared
// The empty chat: what the page is for and three questions to start from.
Flickable {
    id: welcome
    property var suggestions: []
    property bool pickable: true
    signal pick(string text)
    contentHeight: Math.max(height, column.implicitHeight + 48)
    clip: true
    ColumnLayout {
        id: column
        width: Math.min(520, welcome.width - 48)
        anchors.horizontalCenter: parent.horizontalCenter
        y: Math.max(24, (welcome.height - implicitHeight) / 2)
        spacing: 14
        AppLogo { size: 52; Layout.alignment: Qt.AlignHCenter }
        AppText {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: "무엇이든 물어보세요"
            textStyle: "headlineSmall"
            color: Theme.ink
        }
        AppText {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: "내 문서를 근거로 답하고, 모든 처리는 이 컴퓨터 안에서만 일어납니다."
            textStyle: "bodyLarge"
            color: Theme.secondaryText
        }
        Flow {
            Layout.fillWidth: true
            Layout.topMargin: 6
            spacing: 8
            Repeater {
                model: welcome.suggestions
                delegate: AppButton {
                    required property string modelData
                    required property int index
                    objectName: "suggestion-" + index
                    kind: "outlined"
                    icon: "sparkle"
                    text: modelData
                    enabled: welcome.pickable
                    onClicked: welcome.pick(modelData)
                }
            }
        }
    }
}
