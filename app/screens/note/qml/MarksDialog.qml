import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import ".."
import Orvane.Screens.Note
import Orvane.Screens.Shared

// The note's bookmarks and highlights in two tabs.
Popup {
    id: dialog
    objectName: "marks-dialog"
    property NotePageModel page
    property int tab: 0
    // From the window's right edge: the width of the side panel.
    property real sidePanelInset: 0
    modal: true
    dim: false
    // At the top right of the window, 240 from its top.
    parent: Overlay.overlay
    width: 340
    height: parent ? Math.max(160, Math.min(420, parent.height - 240 - 24)) : 420
    x: parent ? Math.max(24, parent.width - width - sidePanelInset) : 24
    y: 240
    padding: 0
    onOpened: tab = 0
    background: Rectangle { radius: 16; color: Theme.surfaceContainer; border.color: Theme.outlineVariant }
    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        RowLayout {
            Layout.fillWidth: true
            Layout.preferredHeight: 44
            AppButton { objectName: "marks-tab-bookmark"; kind: dialog.tab === 0 ? "tonal" : "text"
                        text: "북마크 " + (dialog.page ? dialog.page.bookmarks.length : 0); onClicked: dialog.tab = 0 }
            AppButton { objectName: "marks-tab-highlight"; kind: dialog.tab === 1 ? "tonal" : "text"
                        text: "하이라이트 " + (dialog.page ? dialog.page.highlights.length : 0); onClicked: dialog.tab = 1 }
        }
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
            readonly property var marks: dialog.page ? (dialog.tab === 0 ? dialog.page.bookmarks : dialog.page.highlights) : []
            Text {
                anchors.centerIn: parent
                width: parent.width - 48
                visible: parent.marks.length === 0
                wrapMode: Text.Wrap; horizontalAlignment: Text.AlignHCenter
                textFormat: Text.PlainText
                text: dialog.tab === 0 ? "녹음 막대나 재생 막대의 북마크 단추, 음성 기록 줄 메뉴로 북마크를 추가합니다"
                                       : "문장에서 글자를 고르고 줄 오른쪽 형광펜 단추로 칠합니다"
                color: Theme.secondaryText; font: Theme.textFont("bodyMedium")
            }
            ListView {
                anchors.fill: parent; anchors.margins: 12
                spacing: 8; clip: true
                model: parent.marks
                delegate: MarkTile {
                    required property var modelData
                    mark: modelData
                    width: ListView.view.width
                    onTimeTapped: dialog.page.controller.seekAndPlay(mark.atMs)
                    onTextTapped: { dialog.close(); dialog.page.controller.seekAndPlay(mark.atMs) }
                    onDeleteTapped: dialog.page.markActions.deleteMark(mark.id)
                }
            }
        }
    }
}
