import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Screens.Shared
import Orvane.Screens.Settings

// "공유 대상 추가" / "공유 대상 편집": name (required), affiliation and e-mail.
Dialog {
    id: dialog
    objectName: "contact-dialog"
    property var row: null
    property ShareContactsViewModel contacts
    signal answered(string name, string title, string email)
    title: row ? "공유 대상 편집" : "공유 대상 추가"
    modal: true
    parent: Overlay.overlay
    anchors.centerIn: parent
    width: 440
    closePolicy: Popup.CloseOnEscape
    font.family: Theme.family
    header: Label { textFormat: Text.PlainText; text: dialog.title; padding: 20; bottomPadding: 4
                    font: Theme.textFont("headlineSmall"); color: Theme.ink }
    onAboutToShow: {
        nameField.text = row ? row.name : ""
        titleField.text = row ? row.title : ""
        emailField.text = row ? row.email : ""
        nameField.forceActiveFocus()
    }
    readonly property bool emailOk: contacts ? contacts.emailAccepted(emailField.text) : true
    function confirm() {
        if (!contacts.canSave(nameField.text) || !emailOk)
            return
        dialog.answered(nameField.text, titleField.text, emailField.text)
        dialog.close()
    }
    contentItem: ColumnLayout {
        spacing: 6
        Label { text: "이름"; font: Theme.textFont("bodySmall"); color: Theme.secondaryText }
        TextField { id: nameField; objectName: "contact-name"; Layout.fillWidth: true
                    font: Theme.textFont("bodyLarge") }
        Label { text: "소속 / 직함"; font: Theme.textFont("bodySmall"); color: Theme.secondaryText }
        TextField { id: titleField; objectName: "contact-title"; Layout.fillWidth: true; placeholderText: "예: 팀장 / Note Dev1"
                    font: Theme.textFont("bodyLarge") }
        Label { text: "이메일"; font: Theme.textFont("bodySmall"); color: Theme.secondaryText }
        TextField { id: emailField; objectName: "contact-email"; Layout.fillWidth: true
                    font: Theme.textFont("bodyLarge"); onAccepted: dialog.confirm() }
        Text { objectName: "contact-email-error"; visible: !dialog.emailOk; text: "이메일 주소 형식이 아닙니다 (예: name@example.com)"
               font: Theme.textFont("bodySmall"); color: Theme.error }
    }
    footer: RowLayout {
        spacing: 8
        Item { Layout.fillWidth: true }
        AppButton { objectName: dialog.objectName + "-cancel"; kind: "text"; text: "취소"; Layout.bottomMargin: 12; onClicked: dialog.close() }
        AppButton { objectName: "contact-save"; kind: "filled"; text: "저장"; Layout.rightMargin: 16; Layout.bottomMargin: 12
                    enabled: dialog.emailOk; onClicked: dialog.confirm() }
    }
}
