import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Screens
import Orvane.Screens.Shared
// Title, participants and memo of notes about to be made. `model`: UploadDialogModel.
Dialog {
    id: dialog
    required property UploadDialogModel model
    modal: true
    padding: 20
    title: model ? model.dialogTitle : ""
    anchors.centerIn: parent
    // A layout sets its own implicit width; the column is 440 wide.
    contentWidth: 440
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    onRejected: if (model) model.dismiss()
    onClosed: if (model) model.dismiss()   // answered already when confirmed
    font.family: Theme.family

    contentItem: ColumnLayout {
        spacing: 8
        Text {
            visible: dialog.model ? dialog.model.filesLine.length > 0 : false
            Layout.fillWidth: true
            textFormat: Text.PlainText
            text: dialog.model ? dialog.model.filesLine : ""
            wrapMode: Text.Wrap
            font: Theme.textFont("bodyLarge")
            color: Theme.ink
        }
        Label { visible: titleField.visible; text: "제목" }
        TextField {
            id: titleField
            objectName: "info-title"
            visible: dialog.model ? dialog.model.hasTitleField : false
            Layout.fillWidth: true
            placeholderText: "비우면 날짜로 만듭니다"
            text: dialog.model ? dialog.model.initialTitle : ""
            focus: visible
        }
        Label { text: "참석자" }
        TextField {
            id: participantsField
            objectName: "info-participants"
            Layout.fillWidth: true
            placeholderText: "이름을 쉼표로 구분 (예: 한부장, 오과장)"
        }
        Label { text: "메모" }
        TextArea {
            id: memoField
            objectName: "info-memo"
            Layout.fillWidth: true
            Layout.preferredHeight: 100
            placeholderText: "회의 목적, 안건"
            wrapMode: TextArea.Wrap
        }
    }
    footer: RowLayout {
        spacing: 8
        Item { Layout.fillWidth: true }
        AppButton { kind: "text"; text: "취소"; onClicked: dialog.reject() }
        AppButton {
            objectName: "info-save"
            Layout.rightMargin: 16
            Layout.bottomMargin: 12
            kind: "filled"
            text: dialog.model ? dialog.model.confirmLabel : ""
            onClicked: {
                dialog.model.confirm(titleField.text, participantsField.text, memoField.text)
                dialog.close()
            }
        }
    }
}
