import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Screens.Shared
import Orvane.Screens.Account

// The account section: sign-in, who is signed in, the workspace of this PC,
// sign-out, packed at the top of whatever room it is given.
Item {
    id: section
    objectName: "account-section"
    required property AccountSectionModel model
    implicitWidth: column.implicitWidth
    implicitHeight: column.implicitHeight

    ColumnLayout {
        id: column
        anchors { left: parent.left; right: parent.right; top: parent.top }
        spacing: 12

        Text {
            text: "계정"
            font.family: Theme.family; font.pixelSize: 18; font.weight: Font.DemiBold
            color: Theme.ink
        }

        // Not signed in, or the account could not be loaded.
        ColumnLayout {
            visible: !section.model.loaded
            spacing: 12
            Layout.fillWidth: true
            Text {
                objectName: "account-intro"
                Layout.fillWidth: true
                text: section.model.introText
                wrapMode: Text.Wrap
                font.family: Theme.family; font.pixelSize: 14
                color: Theme.secondaryText
            }
            AppButton {
                objectName: "account-login"
                kind: "filled"
                text: section.model.signInLabel
                enabled: !section.model.busy
                onClicked: section.model.signIn()
            }
        }

        // Signed in.
        ColumnLayout {
            visible: section.model.loaded
            spacing: 8
            Layout.fillWidth: true
            Text {
                objectName: "account-name"
                text: section.model.displayName
                font.family: Theme.family; font.pixelSize: 16; font.weight: Font.Medium
                color: Theme.ink
            }
            Text {
                objectName: "account-email"
                text: section.model.email
                font.family: Theme.family; font.pixelSize: 13
                color: Theme.secondaryText
            }
            ButtonGroup { id: workspaceGroup }
            Repeater {
                model: section.model.workspaces
                delegate: RowLayout {
                    required property var modelData
                    Layout.fillWidth: true
                    spacing: 4
                    RadioButton {
                        objectName: "ws-radio-" + modelData.id
                        ButtonGroup.group: workspaceGroup
                        checked: modelData.current
                        onToggled: if (checked) section.model.selectWorkspace(modelData.id)
                    }
                    Column {
                        Layout.fillWidth: true
                        Text {
                            text: modelData.name
                            font.family: Theme.family; font.pixelSize: 14
                            color: Theme.ink
                        }
                        Text {
                            text: modelData.subtitle
                            font.family: Theme.family; font.pixelSize: 12
                            color: Theme.secondaryText
                        }
                    }
                }
            }
            Text {
                objectName: "account-workspace-changed"
                visible: section.model.workspaceChanged
                text: section.model.workspaceChangedText
                font.family: Theme.family; font.pixelSize: 13
                color: Theme.secondaryText
            }
            AppButton {
                objectName: "account-logout"
                kind: "outlined"
                text: "로그아웃"
                onClicked: section.model.signOut()
            }
        }

        Text {
            objectName: "account-error"
            visible: text.length > 0
            Layout.fillWidth: true
            text: section.model.errorText
            wrapMode: Text.Wrap
            font.family: Theme.family; font.pixelSize: 13
            color: Theme.error
        }
    }
}
