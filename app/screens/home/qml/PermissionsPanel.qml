import QtQuick
import QtQuick.Layouts
import Orvane.Screens
import Orvane.Screens.Shared
// Asks for the capture permissions still missing. `meeting`: MeetingViewModel.
Rectangle {
    id: panel
    required property MeetingViewModel meeting
    readonly property bool shown: meeting ? meeting.permissionPanelVisible : false
    objectName: shown ? "permission-panel" : ""
    visible: shown
    implicitHeight: visible ? column.implicitHeight : 0
    radius: 12
    color: Theme.surface
    border.color: Theme.divider

    ColumnLayout {
        id: column
        width: parent.width
        spacing: 0
        Repeater {
            model: panel.meeting ? panel.meeting.permissionRows : null
            delegate: ColumnLayout {
                id: row
                required property int index
                required property string source
                required property string icon
                required property string title
                required property string subtitle
                required property string trailing
                required property string buttonLabel
                required property bool buttonEnabled
                Layout.fillWidth: true
                spacing: 0
                Rectangle {
                    visible: row.index > 0
                    Layout.fillWidth: true
                    Layout.leftMargin: 16
                    Layout.rightMargin: 16
                    height: 1
                    color: Theme.divider
                }
                RowLayout {
                    Layout.fillWidth: true
                    Layout.margins: 14
                    spacing: 12
                    Icon {
                        name: row.icon
                        size: 20
                        color: Theme.sourceColor(row.source)
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        AppText {
                            text: row.title
                            textStyle: "bodyLarge"; font.weight: Font.DemiBold
                            color: Theme.ink
                        }
                        AppText {
                            Layout.fillWidth: true
                            text: row.subtitle
                            textStyle: "bodySmall"
                            color: Theme.secondaryText
                            wrapMode: Text.Wrap
                        }
                    }
                    Icon {
                        visible: row.trailing === "granted"
                        name: "check-circle"; fill: true; color: Theme.success
                    }
                    AppButton {
                        visible: row.trailing === "settings"
                        objectName: visible ? "perm-settings-" + row.source : ""
                        kind: "outlined"
                        text: row.buttonLabel
                        onClicked: panel.meeting.openPrivacySettings(row.source)
                    }
                    AppButton {
                        visible: row.trailing === "request"
                        objectName: visible ? "perm-request-" + row.source : ""
                        kind: "filled"
                        text: row.buttonLabel
                        enabled: row.buttonEnabled
                        onClicked: panel.meeting.requestPermission(row.source)
                    }
                }
            }
        }
    }
}
