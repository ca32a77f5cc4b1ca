import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Screens.Shared
import Orvane.Screens.Notes

// Which parts go into a downloaded file; "내려받기" answers yes, any other close no.
Dialog {
    id: dialog
    objectName: "download-options"
    required property DownloadOptionsState options
    property bool _yes: false
    signal answered(bool yes)
    title: options.title
    modal: true
    parent: Overlay.overlay
    anchors.centerIn: parent
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    font.family: Theme.family
    onClosed: dialog.answered(_yes)
    header: Label {
        textFormat: Text.PlainText
        text: dialog.title
        padding: 20; bottomPadding: 4
        font: Theme.textFont("headlineSmall")
        color: Theme.ink
    }
    contentItem: ColumnLayout {
        spacing: 0
        Repeater {
            model: dialog.options.labels
            CheckBox {
                required property int index
                required property string modelData
                objectName: dialog.options.keys[index]
                text: modelData
                checked: true
                onToggled: dialog.options.setTicked(index, checked)
            }
        }
    }
    footer: RowLayout {
        spacing: 8
        Item { Layout.fillWidth: true }
        AppButton { kind: "text"; text: "취소"; Layout.bottomMargin: 12; onClicked: dialog.close() }
        AppButton {
            objectName: "dl-save"
            Layout.rightMargin: 16; Layout.bottomMargin: 12
            kind: "filled"; text: "내려받기"
            onClicked: { dialog._yes = true; dialog.close() }
        }
    }
}
