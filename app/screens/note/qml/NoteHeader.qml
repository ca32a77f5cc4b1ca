import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import ".."
import Orvane.Screens.Note
import Orvane.Screens.Shared

// Back, title with the created label or the subtitle, the note-info toggle
// and the page's actions.
Item {
    id: header
    property NotePageModel page
    property NoteScreens screens
    property bool compact: false
    property bool sideToggle: false
    // The note menu's button was pressed (the page shows the menu under it).
    signal menuRequested(Item button)
    implicitHeight: content.implicitHeight + 24

    component Action: AppButton {
        kind: "text"
        iconOnly: true
        implicitHeight: 36
    }

    // Compact: back, a spacer and the actions on the first row, the title block below.
    GridLayout {
        id: content
        anchors.fill: parent
        anchors.leftMargin: 16; anchors.rightMargin: 16; anchors.topMargin: 12; anchors.bottomMargin: 12
        columns: 3
        columnSpacing: 8
        rowSpacing: 4
        Action {
            objectName: "note-back"; icon: "arrow-left"; tooltip: "목록으로"; onClicked: header.screens.closeNote()
            Layout.row: 0; Layout.column: 0
            Layout.alignment: Qt.AlignTop
        }
        Item {
            visible: header.compact
            Layout.row: 0; Layout.column: 1
            Layout.fillWidth: true
        }
        ColumnLayout {
            id: titleBlock
            objectName: "note-title-block"
            Layout.row: header.compact ? 1 : 0
            Layout.column: header.compact ? 0 : 1
            Layout.columnSpan: header.compact ? 3 : 1
            Layout.fillWidth: true
            Layout.preferredWidth: 100
            spacing: 2
            AppText {
                objectName: "note-created"
                visible: text.length > 0
                text: header.page ? header.page.createdLabel : ""
                color: Theme.secondaryText; textStyle: "bodySmall"
            }
            RowLayout {
                id: titleRow
                Layout.fillWidth: true
                spacing: 4
                AppText {
                    id: title
                    objectName: "pane-title"
                    // Takes what the toggle leaves, never more than the title needs.
                    Layout.fillWidth: true
                    Layout.maximumWidth: Math.ceil(titleMetrics.advanceWidth) + 1
                    // A received title is shown as written, never as markup.
                    textFormat: Text.PlainText
                    text: header.page ? header.page.title : ""
                    color: Theme.ink; textStyle: "headlineSmall"
                    elide: Text.ElideRight
                    maximumLineCount: header.compact ? 2 : 1
                    // One line never wraps: a word broken at the measured width loses its end.
                    wrapMode: header.compact ? Text.Wrap : Text.NoWrap
                    ToolTip.visible: titleMouse.containsMouse && !(header.page && header.page.live)
                    ToolTip.text: "제목 바꾸기"
                    ToolTip.delay: Theme.tooltipDelay
                    MouseArea {
                        id: titleMouse
                        anchors.fill: parent
                        hoverEnabled: true
                        enabled: header.page !== null && !header.page.live
                        onClicked: renameDialog.open()
                    }
                }
                Action {
                    id: metaToggle
                    objectName: "note-meta-toggle"
                    Layout.alignment: Qt.AlignTop
                    visible: header.page !== null && header.page.endedView
                    icon: header.page && header.page.infoExpanded ? "caret-up" : "caret-down"
                    tooltip: header.page && header.page.infoExpanded ? "노트 정보 접기" : "폴더·참석자·메모 보기"
                    onClicked: header.page.infoExpanded = !header.page.infoExpanded
                }
                TextMetrics { id: titleMetrics; font: title.font; text: title.text }
                Item { Layout.fillWidth: true }
            }
            AppText {
                objectName: "note-subtitle"
                visible: header.page !== null && header.page.endedView
                Layout.fillWidth: true
                text: header.page ? header.page.subtitle : ""
                color: Theme.secondaryText; textStyle: "bodyMedium"
                elide: Text.ElideRight
            }
        }
        RowLayout {
            objectName: "note-actions"
            Layout.row: 0; Layout.column: 2
            Layout.alignment: Qt.AlignTop
            spacing: 8
            AppButton {
                objectName: "planned-record"
                visible: header.page !== null && header.page.planned
                kind: "filled"; icon: "microphone"; text: "녹음 시작"
                onClicked: header.screens.startPlanned()
            }
            AppButton {
                objectName: "planned-upload"
                visible: header.page !== null && header.page.planned
                kind: "outlined"; icon: "upload-simple"; text: "파일 업로드"
                onClicked: header.screens.uploadPlanned()
            }
            Action {
                objectName: "note-search"
                visible: header.page !== null && header.page.endedView
                icon: "magnifying-glass"; tooltip: "음성 기록 검색"
                onClicked: header.page.controller.toggleTranscriptSearch()
            }
            Action {
                objectName: "note-share-button"
                visible: header.page !== null && header.page.endedView
                icon: "share-network"; tooltip: "공유 (노트 파일)"
                onClicked: header.screens.share(header.page.player.positionMs)
            }
            Action {
                objectName: "note-download"
                visible: header.page !== null && header.page.endedView
                icon: "download-simple"; tooltip: "내려받기"
                onClicked: downloadMenu.open()
                Menu {
                    id: downloadMenu
                    MenuItem { objectName: "dl-menu-transcript"; text: "음성 기록 내려받기"; onTriggered: header.screens.download("transcript") }
                    MenuItem { objectName: "dl-menu-summary"; text: "요약·메모 내려받기"; onTriggered: header.screens.download("summary") }
                    MenuItem { objectName: "dl-menu-audio"; text: "음성 파일 내려받기"; onTriggered: header.screens.download("audio") }
                }
            }
            AppButton {
                objectName: "marks-toggle"
                visible: header.sideToggle
                kind: header.page && header.page.sideFlag ? "tonal" : "text"
                iconOnly: true
                icon: "note"
                tooltip: header.page && header.page.sideFlag ? "음성 기록 보기" : "노트·메모 보기"
                onClicked: header.page.sideFlag = !header.page.sideFlag
            }
            Action {
                id: menuButton
                objectName: "note-menu"
                visible: header.page !== null && !header.page.live && header.screens !== null && header.screens.menu !== null
                icon: "dots-three"; tooltip: "노트 메뉴"
                onClicked: header.menuRequested(menuButton)
            }
        }
    }
    TextInputDialog {
        id: renameDialog
        objectName: "rename-dialog"
        title: "노트 이름"
        hint: "제목"
        initialText: header.page ? header.page.title : ""
        onAnswered: (text) => header.page.rename(text)
    }
}
