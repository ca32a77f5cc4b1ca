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
    // Tells whether an e-mail may be saved (empty, or a valid address).
    property var emailAccepted: function(email) { return true }
    signal saved(string name, string title, string email)
    title: editing ? "공유 대상 편집" : "공유 대상 추가"
    modal: true
    parent: Overlay.overlay
    anchors.centerIn: parent
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    font.family: Theme.family
    onAboutToShow: { nameField.text = initialName; titleField.text = initialTitle; emailField.text = initialEmail; nameField.forceActiveFocus() }
    header: Label {
        textFormat: Text.PlainText
        text: dialog.title
        padding: 20; bottomPadding: 4
        font: Theme.textFont("headlineSmall")
        color: Theme.ink
    }
    readonly property bool emailOk: emailAccepted(emailField.text)
    function save() {
        if (nameField.text.trim().length === 0 || !emailOk)
            return
        dialog.close()
        dialog.saved(nameField.text.trim(), titleField.text.trim(), emailField.text.trim())
    }
    contentItem: ColumnLayout {
        spacing: 6
        Label { text: "이름"; font: Theme.textFont("bodySmall"); color: Theme.secondaryText }
        TextField { id: nameField; objectName: "contact-name"; implicitWidth: 380; font.family: Theme.family
                    onAccepted: dialog.save() }
        Label { text: "소속 / 직함"; font: Theme.textFont("bodySmall"); color: Theme.secondaryText }
        TextField { id: titleField; objectName: "contact-title"; implicitWidth: 380; placeholderText: "예: 팀장 / Note Dev1"; font.family: Theme.family
                    onAccepted: dialog.save() }
        Label { text: "이메일"; font: Theme.textFont("bodySmall"); color: Theme.secondaryText }
        TextField { id: emailField; objectName: "contact-email"; implicitWidth: 380; font.family: Theme.family
                    onAccepted: dialog.save() }
        Text { objectName: "contact-email-error"; visible: !dialog.emailOk; text: "이메일 주소 형식이 아닙니다 (예: name@example.com)"
               font: Theme.textFont("bodySmall"); color: Theme.error }
    }
    footer: RowLayout {
        spacing: 8
        Item { Layout.fillWidth: true }
        AppButton { kind: "text"; text: "취소"; Layout.bottomMargin: 12; onClicked: dialog.close() }
        AppButton { objectName: "contact-save"; kind: "filled"; text: "저장"; Layout.rightMargin: 16; Layout.bottomMargin: 12
                    enabled: dialog.emailOk; onClicked: dialog.save() }
    }
}
