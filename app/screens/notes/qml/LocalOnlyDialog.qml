import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Screens.Shared
// Whether the cloud's copy of a note kept on this computer only goes too.
// `answered` fires once per opening: "keep", "remove", or "" for 취소 and
// every other way of closing.
Dialog {
    id: dialog
    objectName: "local-only-dialog"
    signal answered(string choice)
    property string _choice: ""
    title: "이 PC에만 보관"
    modal: true
    parent: Overlay.overlay
    anchors.centerIn: parent
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    font.family: Theme.family
    padding: 20

    onAboutToShow: _choice = ""
    onClosed: dialog.answered(_choice)

    header: Label {
        textFormat: Text.PlainText
        text: dialog.title
        padding: 20
        leftPadding: dialog.leftPadding
        bottomPadding: 4
        font: Theme.textFont("headlineSmall")
        color: Theme.ink
    }
    contentItem: Item {
        implicitWidth: Math.min(380, message.implicitWidth)
        implicitHeight: message.implicitHeight
        Text {
            id: message
            objectName: "local-only-text"
            width: parent.width
            text: "이미 클라우드에 올린 노트예요. 클라우드(웹·다른 기기)에 있는 것도 지울까요?"
            wrapMode: Text.Wrap
            font: Theme.textFont("bodyLarge")
            color: Theme.secondaryText
        }
    }
    footer: RowLayout {
        spacing: 8
        Item { Layout.fillWidth: true }
        AppButton {
            objectName: "local-only-cancel"
            Layout.bottomMargin: 12
            kind: "text"
            text: "취소"
            onClicked: dialog.close()
        }
        AppButton {
            objectName: "local-only-keep"
            Layout.bottomMargin: 12
            kind: "text"
            text: "클라우드 것은 두기"
            onClicked: { dialog._choice = "keep"; dialog.close() }
        }
        AppButton {
            objectName: "local-only-remove"
            Layout.rightMargin: 16
            Layout.bottomMargin: 12
            kind: "filled"
            text: "클라우드에서 지우기"
            onClicked: { dialog._choice = "remove"; dialog.close() }
        }
    }
}
