import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Screens.Shared
import Orvane.Screens.Account

// The cloud-sync section: shown only while an account is loaded, packed at
// the top of whatever room it is given.
Item {
    id: section
    objectName: "cloud-sync-section"
    required property CloudSyncSectionModel model
    visible: model.shown
    implicitWidth: column.implicitWidth
    implicitHeight: column.implicitHeight

    ColumnLayout {
        id: column
        anchors { left: parent.left; right: parent.right; top: parent.top }
        spacing: 10

        RowLayout {
            Layout.fillWidth: true
            spacing: 16
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 4
                AppText {
                    text: section.model.title
                    textStyle: "titleLarge"
                    color: Theme.ink
                }
                AppText {
                    Layout.fillWidth: true
                    text: section.model.description
                    wrapMode: Text.Wrap
                    textStyle: "bodyMedium"
                    color: Theme.secondaryText
                }
            }
            Switch {
                id: autoSwitch
                objectName: "sync-auto"
                checked: section.model.autoSync
                enabled: section.model.switchEnabled
                onToggled: {
                    section.model.toggleAutoSync(checked)
                    // The switch follows the sync, not the click.
                    checked = Qt.binding(() => section.model.autoSync)
                }
            }
        }
        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Theme.divider }

        AppText {
            objectName: "sync-policy-note"
            visible: text.length > 0
            Layout.fillWidth: true
            text: section.model.policyNote
            wrapMode: Text.Wrap
            textStyle: "bodyMedium"
            color: Theme.secondaryText
        }
        RowLayout {
            visible: section.model.forcePendingText.length > 0
            Layout.fillWidth: true
            AppText {
                objectName: "sync-force-pending"
                Layout.fillWidth: true
                text: section.model.forcePendingText
                wrapMode: Text.Wrap
                textStyle: "bodyMedium"
                color: Theme.ink
            }
            AppButton {
                objectName: "sync-force-upload"
                kind: "text"
                text: "올리기"
                onClicked: section.model.confirmAdopt()
            }
        }
        AppText {
            objectName: "sync-held-note"
            visible: text.length > 0
            Layout.fillWidth: true
            text: section.model.heldNoteText
            wrapMode: Text.Wrap
            textStyle: "bodyMedium"
            color: Theme.secondaryText
        }
        RowLayout {
            Layout.fillWidth: true
            AppText {
                objectName: "sync-status"
                Layout.fillWidth: true
                text: section.model.statusText
                textStyle: "bodyMedium"
                color: Theme.ink
            }
            AppButton {
                objectName: "sync-now"
                kind: "outlined"
                text: "지금 동기화"
                enabled: section.model.syncNowEnabled
                onClicked: section.model.syncNow()
            }
        }
        AppText {
            objectName: "sync-error"
            visible: text.length > 0
            Layout.fillWidth: true
            text: section.model.errorText
            wrapMode: Text.Wrap
            textStyle: "bodyMedium"
            color: Theme.error
        }

        ConfirmDialog {
            id: autoDialog
            confirmLabel: "켜기"
            confirmKey: "sync-auto-ok"
            onAnswered: (yes) => { if (yes) section.model.confirmAutoSync() }
        }
        ConfirmDialog {
            id: adoptDialog
            confirmLabel: "올리기"
            confirmKey: "sync-force-ok"
            onAnswered: (yes) => { if (yes) section.model.adopt() }
        }
        Connections {
            target: section.model
            function onAutoSyncDialogRequested(title, text) {
                autoDialog.title = title
                autoDialog.text = text
                autoDialog.open()
            }
            function onAdoptDialogRequested(title, text) {
                adoptDialog.title = title
                adoptDialog.text = text
                adoptDialog.open()
            }
        }
    }
}
