import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Screens
import Orvane.Screens.Shared
// Why the app's database cannot be used: the problem, the file's place and
// the ways on. `model`: DatabaseErrorViewModel.
Rectangle {
    id: screen
    objectName: "database-error"
    required property DatabaseErrorViewModel model
    color: Theme.surfaceContainer

    Flickable {
        anchors.fill: parent
        contentHeight: Math.max(height, card.height + 48)
        clip: true
        Rectangle {
            id: card
            objectName: "db-error-card"
            width: 440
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
                Item { Layout.preferredHeight: 6 }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 8
                    Icon { name: "database"; size: 20; color: Theme.error }
                    AppText {
                        objectName: "db-error-title"
                        Layout.fillWidth: true
                        text: screen.model ? screen.model.title : ""
                        textStyle: "titleMedium"; font.weight: Font.Medium
                        color: Theme.error
                        wrapMode: Text.Wrap
                    }
                }
                InlineNotice {
                    Layout.fillWidth: true
                    icon: "warning-circle"
                    tint: Theme.error
                    message: screen.model ? screen.model.message : ""
                    messageKey: "db-error-message"
                }
                AppText {
                    objectName: "db-error-path"
                    Layout.fillWidth: true
                    text: screen.model ? screen.model.pathLine : ""
                    textStyle: "bodySmall"
                    color: Theme.secondaryText
                    wrapMode: Text.WrapAnywhere
                    textFormat: Text.PlainText
                }
                RowLayout {
                    Layout.fillWidth: true
                    Layout.topMargin: 6
                    spacing: 8
                    AppButton {
                        objectName: "db-open-folder"
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        kind: "secondary"
                        icon: "folder-simple"
                        text: "폴더 열기"
                        onClicked: screen.model.openFolder()
                    }
                    AppButton {
                        objectName: "db-retry"
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        kind: "filled"
                        icon: "arrow-clockwise"
                        iconSize: 18
                        enabled: screen.model ? !screen.model.checking : false
                        text: "다시 시도"
                        onClicked: screen.model.retry()
                    }
                }
            }
        }
    }
}
