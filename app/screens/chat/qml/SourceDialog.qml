import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Screens.Shared
// One cited passage, and the way to its document or to the cited moment of
// its meeting.
Dialog {
    id: dialog
    objectName: "source-dialog"
    property var source: ({})
    readonly property bool meeting: source.meeting === true
    signal openNote(var source)
    signal openFile(string uri)
    signal revealFile(string uri)
    modal: true
    parent: Overlay.overlay
    anchors.centerIn: parent
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    font.family: Theme.family
    title: "[" + (source.index || 0) + "] " + (source.label || "")
    header: Label {
        textFormat: Text.PlainText
        text: dialog.title
        padding: 20
        bottomPadding: 4
        font: Theme.textFont("titleLarge")
        color: Theme.ink
        elide: Text.ElideRight
        width: 520
    }
    contentItem: ScrollView {
        implicitWidth: 520
        implicitHeight: Math.min(passage.implicitHeight, 360)
        clip: true
        TextEdit {
            id: passage
            objectName: "source-text"
            width: 520
            textFormat: TextEdit.PlainText
            text: dialog.source.text || ""
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.Wrap
            color: Theme.ink
            font: Theme.textFont("bodyLarge")
        }
    }
    footer: RowLayout {
        spacing: 8
        Item { Layout.fillWidth: true }
        AppButton {
            objectName: "source-reveal"
            visible: !dialog.meeting
            kind: "text"; text: "파일 관리자에서 보기"; Layout.bottomMargin: 12
            onClicked: dialog.revealFile(dialog.source.sourceUri)
        }
        AppButton {
            objectName: "source-open-file"
            visible: !dialog.meeting
            kind: "text"; text: "파일 열기"; Layout.bottomMargin: 12
            onClicked: dialog.openFile(dialog.source.sourceUri)
        }
        AppButton {
            objectName: "source-open-note"
            visible: dialog.meeting
            kind: "text"; text: "노트에서 보기"; Layout.bottomMargin: 12
            onClicked: { const s = dialog.source; dialog.close(); dialog.openNote(s) }
        }
        AppButton {
            objectName: "source-close"
            kind: "filled"; text: "닫기"; Layout.rightMargin: 16; Layout.bottomMargin: 12
            onClicked: dialog.close()
        }
    }
}
