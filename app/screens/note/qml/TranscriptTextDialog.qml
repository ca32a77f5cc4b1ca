import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import ".."
import Orvane.Screens.Shared

// A line's text to edit, or a memo for the line.
Dialog {
    id: dialog
    objectName: "line-text-dialog"
    property int segmentId: -1
    property bool forMemo: false
    signal answered(int segmentId, string text, bool forMemo)
    title: forMemo ? "메모 추가" : "음성 기록 편집"
    modal: true
    padding: 20
    width: 460
    anchors.centerIn: Overlay.overlay
    function openFor(id, text, memo) { segmentId = id; forMemo = memo; field.text = text; open(); field.forceActiveFocus() }
    TextArea {
        id: field
        textFormat: TextEdit.PlainText
        objectName: "line-text"
        anchors.fill: parent
        placeholderText: dialog.forMemo ? "이 구간에 남길 메모" : ""
        wrapMode: TextEdit.Wrap
    }
    footer: RowLayout {
        Item { Layout.fillWidth: true }
        AppButton { kind: "text"; text: "취소"; onClicked: dialog.close() }
        AppButton { objectName: "line-save"; text: "저장"
                    onClicked: { dialog.answered(dialog.segmentId, field.text, dialog.forMemo); dialog.close() } }
        Item { width: 8 }
    }
}
