import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Screens.Shared
// A chat's new title, exactly as typed; "취소" answers nothing.
Dialog {
    id: dialog
    objectName: "chat-rename-dialog"
    property string initialTitle
    signal answered(string text)
    modal: true
    parent: Overlay.overlay
    anchors.centerIn: parent
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    font.family: Theme.family
    title: "대화 이름"
    header: Label {
        textFormat: Text.PlainText
        text: dialog.title
        padding: 20
        bottomPadding: 4
        font: Theme.textFont("headlineSmall")
        color: Theme.ink
    }
    onAboutToShow: { field.text = initialTitle; field.forceActiveFocus() }
    function save() { const text = field.text; dialog.close(); dialog.answered(text) }
    contentItem: TextField {
        id: field
        objectName: "rename-input"
        implicitWidth: 400
        font: Theme.textFont("bodyLarge")
        onAccepted: dialog.save()
    }
    footer: RowLayout {
        spacing: 8
        Item { Layout.fillWidth: true }
        AppButton { objectName: "rename-cancel"; kind: "text"; text: "취소"; Layout.bottomMargin: 12; onClicked: dialog.close() }
        AppButton {
            objectName: "rename-save"
            Layout.rightMargin: 16
            Layout.bottomMargin: 12
            kind: "filled"
            text: "저장"
            onClicked: dialog.save()
        }
    }
}
