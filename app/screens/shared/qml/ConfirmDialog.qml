import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A yes-or-no question. `answered` fires once per opening: true only for the
// confirm button; any other way of closing answers no.
Dialog {
    id: dialog
    objectName: "confirm-dialog"
    property string text
    property string keepLabel: "취소"
    property string confirmLabel: "확인"
    property string keepKey: "confirm-keep"
    property string confirmKey: "confirm-yes"
    signal answered(bool yes)
    property bool _yes: false
    modal: true
    parent: Overlay.overlay
    anchors.centerIn: parent
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    font.family: Theme.family
    padding: 20

    onAboutToShow: _yes = false
    onClosed: dialog.answered(_yes)

    header: Label {
        textFormat: Text.PlainText
        text: dialog.title
        padding: 20
        leftPadding: dialog.leftPadding
        bottomPadding: 4
        font: Theme.textFont("headlineSmall")
        color: Theme.ink
    }
    // Wraps at 380 px.
    contentItem: Item {
        implicitWidth: Math.min(380, message.implicitWidth)
        implicitHeight: message.implicitHeight
        Text {
            id: message
            objectName: "confirm-text"
            width: parent.width
            textFormat: Text.PlainText
            text: dialog.text
            wrapMode: Text.Wrap
            font: Theme.textFont("bodyLarge")
            color: Theme.secondaryText
        }
    }
    footer: RowLayout {
        spacing: 8
        Item { Layout.fillWidth: true }
        AppButton {
            objectName: dialog.keepKey
            Layout.bottomMargin: 12
            kind: "text"
            text: dialog.keepLabel
            onClicked: dialog.close()
        }
        AppButton {
            objectName: dialog.confirmKey
            Layout.rightMargin: 16
            Layout.bottomMargin: 12
            kind: "filled"
            text: dialog.confirmLabel
            onClicked: { dialog._yes = true; dialog.close() }
        }
    }
}
