import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// Asks for one line of text; `answered` carries it, trimmed, on confirm;
// nothing else does.
Dialog {
    id: dialog
    objectName: "text-input-dialog"
    property string hint
    property string confirmLabel: "저장"
    property string initialText
    // A password: typed unseen and answered as typed.
    property bool secret: false
    signal answered(string text)
    modal: true
    padding: 20
    // The page behind steps back, in the light theme too.
    Overlay.modal: Rectangle { color: Theme.alpha(Theme.shade, 0.32) }
    parent: Overlay.overlay
    anchors.centerIn: parent
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    font.family: Theme.family
    header: Label {
        textFormat: Text.PlainText
        text: dialog.title
        padding: 20
        leftPadding: dialog.leftPadding
        bottomPadding: 4
        font: Theme.textFont("headlineSmall")
        color: Theme.ink
    }
    onAboutToShow: { field.text = initialText; field.forceActiveFocus() }

    function confirm() {
        const text = dialog.secret ? field.text : field.text.trim()
        dialog.close()
        dialog.answered(text)
    }

    contentItem: TextField {
        id: field
        objectName: "name-field"
        implicitWidth: 400
        placeholderText: dialog.hint
        echoMode: dialog.secret ? TextInput.Password : TextInput.Normal
        font: Theme.textFont("bodyLarge")
        onAccepted: dialog.confirm()
    }
    footer: RowLayout {
        spacing: 8
        Item { Layout.fillWidth: true }
        AppButton { kind: "text"; text: "취소"; Layout.bottomMargin: 12; onClicked: dialog.close() }
        AppButton {
            objectName: "name-save"
            Layout.rightMargin: 16
            Layout.bottomMargin: 12
            kind: "filled"
            text: dialog.confirmLabel
            onClicked: dialog.confirm()
        }
    }
}
