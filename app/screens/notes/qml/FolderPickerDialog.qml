import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Screens.Shared
import Orvane.Screens.Notes

// Picks a folder: "폴더 없음 (전체 노트)" first, then the folders in order.
// `picked` carries the folder id, "" for none; dismissing picks nothing.
Dialog {
    id: dialog
    objectName: "folder-picker"
    property var choices: []
    property string keyPrefix: "move-"
    property string current: "\u0001"   // the note's folder ("" for none); nothing drawn bold by default
    property bool showNoFolders: false
    signal picked(string folderId)
    modal: true
    parent: Overlay.overlay
    anchors.centerIn: parent
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    font.family: Theme.family
    header: Label {
        textFormat: Text.PlainText
        text: dialog.title
        padding: 20; bottomPadding: 4
        font: Theme.textFont("headlineSmall")
        color: Theme.ink
    }
    function choose(id) { dialog.close(); dialog.picked(id) }
    contentItem: ColumnLayout {
        spacing: 0
        implicitWidth: 320
        ItemDelegate {
            objectName: dialog.keyPrefix + "none"
            Layout.fillWidth: true
            text: "폴더 없음 (전체 노트)"
            font.weight: dialog.current === "" ? Font.DemiBold : Font.Normal
            onClicked: dialog.choose("")
        }
        Text {
            visible: dialog.showNoFolders && dialog.choices.length === 0
            Layout.fillWidth: true
            Layout.margins: 12
            wrapMode: Text.Wrap
            text: "폴더가 없습니다. 사이드바의 전체 노트 옆 + 로 만드세요."
            font: Theme.textFont("bodyMedium"); color: Theme.outline
        }
        Repeater {
            model: dialog.choices
            ItemDelegate {
                required property var modelData
                objectName: dialog.keyPrefix + modelData.id
                Layout.fillWidth: true
                text: modelData.name
                font.weight: dialog.current === modelData.id ? Font.DemiBold : Font.Normal
                onClicked: dialog.choose(modelData.id)
            }
        }
    }
    footer: RowLayout {
        Item { Layout.fillWidth: true }
        AppButton { kind: "text"; text: "취소"; Layout.rightMargin: 16; Layout.bottomMargin: 12; onClicked: dialog.close() }
    }
}
