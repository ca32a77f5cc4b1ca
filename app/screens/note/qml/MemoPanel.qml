import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import ".."
import Orvane.Screens.Note
import Orvane.Screens.Shared

// The note's timed memos, its own memo and the input that adds one at the
// playback position.
ListView {
    id: panel
    objectName: "marks-panel"
    property NotePageModel page
    signal openSummary()
    clip: true
    topMargin: 8; bottomMargin: 24; leftMargin: 16; rightMargin: 16
    spacing: 12
    model: page ? page.memos : []
    Connections {
        target: panel.page
        function onMemoRestored(text) { panel.headerItem.restore(text) }
    }
    header: ColumnLayout {
        width: panel.width - 32
        spacing: 0
        function restore(text) { input.text = text; input.forceActiveFocus() }
        AppButton {
            objectName: "memo-ai"
            Layout.fillWidth: true
            implicitHeight: 52
            radius: 12
            kind: "tonal"; icon: "sparkle"; text: "AI가 요약한 핵심 내용 확인하기"
            onClicked: panel.openSummary()
        }
        Item { Layout.preferredHeight: 16 }
        AppText { visible: panel.page && panel.page.memo.length > 0; text: "노트 메모"; color: Theme.secondaryText
               textStyle: "bodySmall" }
        AppText { objectName: "note-memo"; visible: panel.page && panel.page.memo.length > 0; text: panel.page ? panel.page.memo : ""
               Layout.topMargin: 4; Layout.bottomMargin: 16; Layout.fillWidth: true; wrapMode: Text.Wrap
               textStyle: "bodyLarge"; color: Theme.ink }
        // One to four lines; Enter leaves the memo. Compact windows (by the
        // window's width, not the panel's) add a send button.
        RowLayout {
            id: memoRow
            readonly property bool compact: panel.Window.width > 0 && panel.Window.width < 720
            Layout.fillWidth: true
            ScrollView {
                Layout.fillWidth: true
                Layout.preferredHeight: Math.min(input.implicitHeight, input.lineHeight * 4 + input.topPadding + input.bottomPadding)
                TextArea {
                    id: input
                    textFormat: TextEdit.PlainText
                    objectName: "memo-input"
                    readonly property real lineHeight: fontMetrics.height
                    wrapMode: TextEdit.Wrap
                    placeholderText: memoRow.compact ? "메모를 남기면 지금 재생 위치에 붙어요" : "메모를 작성해 보세요 (Enter, 지금 위치에 붙습니다)"
                    font: Theme.textFont("bodyLarge")
                    FontMetrics { id: fontMetrics; font: input.font }
                    Keys.onReturnPressed: (event) => { event.accepted = true; panel.submit(input) }
                    Keys.onEnterPressed: (event) => { event.accepted = true; panel.submit(input) }
                }
            }
            AppButton { objectName: "memo-send"; visible: memoRow.compact; kind: "text"; iconOnly: true; icon: "paper-plane-right"; tooltip: "메모 남기기"
                        onClicked: panel.submit(input) }
        }
        Item { Layout.preferredHeight: 12 }
    }
    function submit(field) {
        const text = field.text
        if (text.trim().length === 0)
            return
        field.text = ""
        page.addMemoAtPosition(text)
        field.forceActiveFocus()
    }
    delegate: MarkTile {
        required property var modelData
        mark: modelData
        width: panel.width - 32
        onTimeTapped: panel.page.controller.seekAndPlay(mark.atMs)
        onTextTapped: editDialog.openFor(mark.id, mark.content)
        onDeleteTapped: panel.page.markActions.deleteMark(mark.id)
    }
    Dialog {
        id: editDialog
        objectName: "memo-edit-dialog"
        property string markId
        title: "메모 수정"
        modal: true
        parent: Overlay.overlay
        anchors.centerIn: parent
        function openFor(id, text) { markId = id; editField.text = text; open(); editField.forceActiveFocus() }
        contentItem: TextArea { id: editField; textFormat: TextEdit.PlainText; objectName: "memo-edit"; implicitWidth: 400; wrapMode: TextEdit.Wrap }
        footer: RowLayout {
            Item { Layout.fillWidth: true }
            AppButton { kind: "text"; text: "취소"; onClicked: editDialog.close() }
            AppButton { objectName: "memo-save"; text: "저장"
                        onClicked: { panel.page.markActions.applyMemoEdit(editDialog.markId, editField.text); editDialog.close() } }
            Item { width: 8 }
        }
    }
}
