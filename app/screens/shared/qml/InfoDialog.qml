import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Screens.Shared
// Titled blocks of text with one close button. `entries`: rows of heading and text.
Dialog {
    id: dialog
    objectName: "info-dialog"
    required property RowListModel entries
    modal: true
    parent: Overlay.overlay
    anchors.centerIn: parent
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    font.family: Theme.family
    padding: 20

    header: Label {
        objectName: "info-dialog-title"
        textFormat: Text.PlainText
        text: dialog.title
        padding: 20
        leftPadding: dialog.leftPadding
        bottomPadding: 4
        font: Theme.textFont("headlineSmall")
        color: Theme.ink
    }
    // One column, at most 420 wide, one block per entry.
    contentItem: Item {
        implicitWidth: 420
        implicitHeight: blocks.implicitHeight
        Column {
            id: blocks
            width: parent.width
            spacing: 0
            Repeater {
                model: dialog.entries
                delegate: Column {
                    id: entry
                    required property int index
                    required property string heading
                    required property string text
                    objectName: "info-entry-" + index
                    width: Math.min(420, parent ? parent.width : 420)
                    bottomPadding: 12
                    spacing: 4
                    Text {
                        visible: entry.heading.length > 0
                        width: parent.width
                        textFormat: Text.PlainText
                        text: entry.heading
                        wrapMode: Text.Wrap
                        font.family: Theme.family; font.pixelSize: Theme.textStyles.bodyLarge.size; font.weight: Font.DemiBold
                        color: Theme.ink
                    }
                    Text {
                        objectName: "info-entry-text"
                        width: parent.width
                        textFormat: Text.PlainText
                        text: entry.text
                        wrapMode: Text.Wrap
                        lineHeight: 1.3
                        font: Theme.textFont("bodyLarge")
                        color: Theme.secondaryText
                    }
                }
            }
        }
    }
    footer: RowLayout {
        Item { Layout.fillWidth: true }
        AppButton {
            objectName: "info-dialog-close"
            Layout.rightMargin: 16
            Layout.bottomMargin: 12
            kind: "text"
            text: "닫기"
            onClicked: dialog.close()
        }
    }
}
