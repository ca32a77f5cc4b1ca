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

        AppText {
            text: "계정"
            textStyle: "titleLarge"
            color: Theme.ink
        }

        // Not signed in, or the account could not be loaded.
        ColumnLayout {
            visible: !section.model.loaded
            spacing: 12
            Layout.fillWidth: true
            AppText {
                objectName: "account-intro"
                Layout.fillWidth: true
                text: section.model.introText
                wrapMode: Text.Wrap
                textStyle: "bodyLarge"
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
            AppText {
                objectName: "account-name"
                text: section.model.displayName
                textStyle: "titleMedium"; font.weight: Font.Medium
                color: Theme.ink
            }
            AppText {
                objectName: "account-email"
                text: section.model.email
                textStyle: "bodyMedium"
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
                        AppText {
                            text: modelData.name
                            textStyle: "bodyLarge"
                            color: Theme.ink
                        }
                        AppText {
                            text: modelData.subtitle
                            textStyle: "bodySmall"
                            color: Theme.secondaryText
                        }
                    }
                }
            }
            AppText {
                objectName: "account-workspace-changed"
                visible: section.model.workspaceChanged
                text: section.model.workspaceChangedText
                textStyle: "bodyMedium"
                color: Theme.secondaryText
            }
            AppButton {
                objectName: "account-logout"
                kind: "outlined"
                text: "로그아웃"
                onClicked: section.model.signOut()
            }
        }

        AppText {
            objectName: "account-error"
            visible: text.length > 0
            Layout.fillWidth: true
            text: section.model.errorText
            wrapMode: Text.Wrap
            textStyle: "bodyMedium"
            color: Theme.error
        }
    }
}
