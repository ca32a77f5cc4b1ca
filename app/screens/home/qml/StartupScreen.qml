import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Screens
import Orvane.Screens.Shared
// How far the start of the language model has got. `model`: StartupViewModel.
Rectangle {
    id: screen
    required property StartupViewModel model
    color: Theme.surfaceContainer

    Flickable {
        anchors.fill: parent
        contentHeight: Math.max(height, card.height + 48)
        clip: true
        Rectangle {
            id: card
            objectName: "startup-card"
            width: 400
            height: column.implicitHeight + 48
            anchors.centerIn: parent
            radius: 16
            color: Theme.surface
            border.color: Theme.divider

            ColumnLayout {
                id: column
                anchors.fill: parent
                anchors.margins: 24
                spacing: 10

                AppLogo { size: 56; Layout.alignment: Qt.AlignHCenter }
                AppText {
                    Layout.alignment: Qt.AlignHCenter
                    text: "Orvane"
                    textStyle: "headlineSmall"
                    color: Theme.ink
                }
                AppText {
                    Layout.alignment: Qt.AlignHCenter
                    text: "모든 처리가 이 컴퓨터 안에서만 일어나는 지식 비서"
                    textStyle: "bodySmall"
                    color: Theme.secondaryText
                }
                Item { Layout.preferredHeight: 6 }
                AppText {
                    objectName: "init-headline"
                    Layout.fillWidth: true
                    text: screen.model ? screen.model.headline : ""
                    textStyle: "titleMedium"; font.weight: Font.Medium
                    color: screen.model && screen.model.isError ? Theme.error : Theme.ink
                    wrapMode: Text.Wrap
                }
                Rectangle {
                    id: bar
                    objectName: "init-progress"
                    property real value: screen.model ? screen.model.barValue : 0
                    Layout.fillWidth: true
                    height: 4
                    radius: 2
                    color: Theme.alpha(screen.model && screen.model.isError ? Theme.error : Theme.primary, 0.16)
                    Rectangle {
                        width: parent.width * bar.value
                        height: parent.height
                        radius: 2
                        color: screen.model && screen.model.isError ? Theme.error : Theme.primary
                    }
                }
                Repeater {
                    model: screen.model ? screen.model.rows : null
                    delegate: RowLayout {
                        id: row
                        required property int index
                        required property string label
                        required property string icon
                        required property bool bold
                        required property string colorRole
                        objectName: "init-row-" + index
                        spacing: 10
                        Layout.fillWidth: true
                        Item {
                            width: 18; height: 18; implicitWidth: 18; implicitHeight: 18
                            Spinner {
                                anchors.centerIn: parent
                                visible: row.icon === "spinner"
                            }
                            Icon {
                                anchors.centerIn: parent
                                visible: row.icon !== "spinner"
                                name: row.icon === "check" ? "check-circle"
                                    : row.icon === "warning" ? "warning-circle" : "circle"
                                fill: row.icon !== "hollow"
                                size: 18
                                color: row.icon === "check" ? Theme.success
                                     : row.icon === "warning" ? Theme.error : Theme.outlineVariant
                            }
                        }
                        AppText {
                            text: row.label
                            textStyle: "bodyMedium"
                            font.weight: row.bold ? Font.DemiBold : Font.Normal
                            color: Theme.role(row.colorRole)
                        }
                    }
                }
                InlineNotice {
                    visible: screen.model ? screen.model.isError : false
                    Layout.fillWidth: true
                    Layout.topMargin: 6
                    icon: "warning-circle"
                    tint: Theme.error
                    message: screen.model ? screen.model.noticeText : ""
                    messageKey: "init-notice"
                }
                RowLayout {
                    visible: screen.model ? screen.model.isError : false
                    Layout.fillWidth: true
                    spacing: 8
                    AppButton {
                        objectName: "init-reselect"
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        kind: "secondary"
                        text: "모델 다시 선택"
                        onClicked: screen.model.reselectModel()
                    }
                    AppButton {
                        objectName: "init-retry"
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        kind: "filled"
                        icon: "arrow-clockwise"
                        iconSize: 18
                        text: "다시 시도"
                        onClicked: screen.model.retry()
                    }
                }
            }
        }
    }
}
