import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Screens.Shared
import Orvane.Screens.Notes

// Adds a share contact (or edits one); "저장" with a blank name does nothing.
Dialog {
    id: dialog
    objectName: "share-contact-dialog"
    property string initialName
    property string initialTitle
    property string initialEmail
    property bool editing: false
    signal saved(string name, string title, string email)
    title: editing ? "공유 대상 편집" : "공유 대상 추가"
    modal: true
    parent: Overlay.overlay
    anchors.centerIn: parent
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    font.family: Theme.family
    onAboutToShow: { nameField.text = initialName; titleField.text = initialTitle; emailField.text = initialEmail; nameField.forceActiveFocus() }
    header: Label {
        text: dialog.title
        padding: 20; bottomPadding: 4
        font.family: Theme.family; font.pixelSize: 20; font.weight: Font.DemiBold
        color: Theme.ink
    }
    function save() {
        if (nameField.text.trim().length === 0)
            return
        dialog.close()
        dialog.saved(nameField.text.trim(), titleField.text.trim(), emailField.text.trim())
    }
    contentItem: ColumnLayout {
        spacing: 8
        TextField { id: nameField; objectName: "contact-name"; implicitWidth: 380; placeholderText: "이름"; font.family: Theme.family }
        TextField { id: titleField; objectName: "contact-title"; implicitWidth: 380; placeholderText: "예: 팀장 / Note Dev1"; font.family: Theme.family }
        TextField { id: emailField; objectName: "contact-email"; implicitWidth: 380; placeholderText: "이메일"; font.family: Theme.family }
    }
    footer: RowLayout {
        spacing: 8
        Item { Layout.fillWidth: true }
        AppButton { kind: "text"; text: "취소"; Layout.bottomMargin: 12; onClicked: dialog.close() }
        AppButton { objectName: "contact-save"; kind: "filled"; text: "저장"; Layout.rightMargin: 16; Layout.bottomMargin: 12; onClicked: dialog.save() }
    }
}
