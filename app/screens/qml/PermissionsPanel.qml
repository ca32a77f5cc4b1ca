import QtQuick
import QtQuick.Layouts

// Asks for the capture permissions still missing. `meeting`: MeetingViewModel.
Rectangle {
    id: panel
    property var meeting
    readonly property var rows: meeting ? meeting.permissionRows : []
    objectName: rows.length > 0 ? "permission-panel" : ""
    visible: rows.length > 0
    implicitHeight: visible ? column.implicitHeight : 0
    radius: 12
    color: Theme.surface
    border.color: Theme.divider

    ColumnLayout {
        id: column
        width: parent.width
        spacing: 0
        Repeater {
            model: panel.rows
            delegate: ColumnLayout {
                Layout.fillWidth: true
                spacing: 0
                Rectangle {
                    visible: index > 0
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
                        name: modelData.icon
                        size: 20
                        color: modelData.source === "mic" ? Theme.primary : "#0E9AA7"
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        Text {
                            text: modelData.title
                            font.family: Theme.family; font.pixelSize: 14; font.weight: Font.DemiBold
                            color: Theme.ink
                        }
                        Text {
                            Layout.fillWidth: true
                            text: modelData.subtitle
                            font.family: Theme.family; font.pixelSize: 12
                            color: Theme.secondaryText
                            wrapMode: Text.Wrap
                        }
                    }
                    Icon {
                        visible: modelData.trailing === "granted"
                        name: "check-circle"; fill: true; color: Theme.success
                    }
                    AppButton {
                        visible: modelData.trailing === "settings"
                        objectName: visible ? "perm-settings-" + modelData.source : ""
                        kind: "outlined"
                        text: modelData.buttonLabel
                        onClicked: panel.meeting.openPrivacySettings(modelData.source)
                    }
                    AppButton {
                        visible: modelData.trailing === "request"
                        objectName: visible ? "perm-request-" + modelData.source : ""
                        kind: "filled"
                        text: modelData.buttonLabel
                        enabled: modelData.buttonEnabled
                        onClicked: panel.meeting.requestPermission(modelData.source)
                    }
                }
            }
        }
    }
}
