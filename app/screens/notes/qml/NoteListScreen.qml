import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Screens
import Orvane.Screens.Shared
import Orvane.Screens.Notes

// The notes of one scope: header with count, upload, sort and filter, the
// selection bar, one page of cards and the pager.
Item {
    id: screen
    objectName: "note-list"
    required property LibraryScreens screens
    readonly property NoteListState list: screens.list
    readonly property bool compact: width < 720
    signal menuRequested(string meetingId, Item button)
    signal folderMenuRequested(Item button)

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: screen.compact ? 16 : 24; Layout.rightMargin: screen.compact ? 16 : 24
            Layout.topMargin: 16; Layout.bottomMargin: 8
            spacing: 12
            AppText {
                objectName: "list-title"
                Layout.maximumWidth: screen.width / 2
                text: screen.list.title
                elide: Text.ElideRight
                textStyle: "headlineSmall"
                color: Theme.ink
            }
            AppText {
                objectName: "list-count"
                text: screen.list.countText
                textStyle: "bodyLarge"
                color: Theme.outline
            }
            Item { Layout.fillWidth: true }
            AppButton {
                objectName: "received-import"
                visible: screen.list.showImport
                kind: "outlined"; icon: "file-arrow-down"; text: "노트 파일 가져오기"
                onClicked: screen.screens.importNoteFiles()
            }
            AppButton {
                objectName: "list-upload"
                visible: screen.list.showUpload && !screen.compact
                kind: "outlined"; icon: "upload-simple"; text: "파일 업로드"
                onClicked: screen.screens.upload()
            }
            AppButton {
                id: sortButton
                objectName: "list-sort"
                kind: "text"; icon: "sort-ascending"; iconOnly: true; iconSize: 18
                tooltip: "정렬"
                onClicked: sortMenu.open()
                Menu {
                    id: sortMenu
                    y: sortButton.height
                    Repeater {
                        model: [["newest", "최신순"], ["oldest", "오래된순"], ["title", "제목순"], ["length", "긴 노트순"]]
                        MenuItem {
                            required property var modelData
                            objectName: "sort-" + modelData[0]
                            text: modelData[1]
                            checkable: true
                            checked: screen.list.sort === modelData[0]
                            font.family: Theme.family
                            onTriggered: screen.list.setSort(modelData[0])
                        }
                    }
                }
            }
            AppButton {
                id: filterButton
                objectName: "list-filter"
                kind: "text"; icon: "funnel"; iconOnly: true; iconSize: 18
                iconColor: screen.list.filtered ? Theme.primary : Theme.ink
                tooltip: "거르기"
                onClicked: filterMenu.open()
                Menu {
                    id: filterMenu
                    y: filterButton.height
                    Repeater {
                        model: [["all", "모든 노트"], ["live", "녹음한 노트"], ["upload", "파일 업로드 노트"], ["planned", "녹음 전 노트"]]
                        MenuItem {
                            required property var modelData
                            objectName: "filter-" + modelData[0]
                            text: modelData[1]
                            checkable: true
                            checked: screen.list.filter === modelData[0]
                            font.family: Theme.family
                            onTriggered: screen.list.setFilter(modelData[0])
                        }
                    }
                }
            }
            AppButton {
                id: folderMenuButton
                objectName: "folder-menu"
                visible: screen.list.folderKnown
                kind: "text"; icon: "dots-three-vertical"; iconOnly: true; iconSize: 18
                tooltip: "폴더 메뉴"
                onClicked: screen.folderMenuRequested(folderMenuButton)
            }
        }
        // Selection bar
        Rectangle {
            objectName: "selection-bar"
            visible: screen.list.selectionCount > 0
            Layout.fillWidth: true
            Layout.leftMargin: screen.compact ? 8 : 16; Layout.rightMargin: screen.compact ? 8 : 16
            implicitHeight: 48
            radius: 10
            color: Theme.alpha(Theme.primary, 0.06)
            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 8; anchors.rightMargin: 12
                spacing: 8
                CheckBox {
                    objectName: "select-all"
                    tristate: true
                    checkState: screen.list.selectAllState === 2 ? Qt.Checked
                               : screen.list.selectAllState === 1 ? Qt.PartiallyChecked : Qt.Unchecked
                    nextCheckState: function() { return checkState }
                    onClicked: screen.list.pressSelectAll()
                }
                AppText {
                    visible: screen.compact
                    text: screen.list.selectionText
                    textStyle: "bodyLarge"; color: Theme.ink
                }
                Item { visible: screen.compact; Layout.fillWidth: true }
                AppButton {
                    objectName: "bulk-move"
                    visible: screen.list.showMove
                    kind: "text"; icon: "folder-simple"; text: "노트 이동"; iconOnly: screen.compact
                    tooltip: screen.compact ? "노트 이동" : ""
                    onClicked: screen.list.askMove()
                }
                AppButton {
                    objectName: "bulk-trash"
                    enabled: screen.list.canTrashSelection
                    kind: "text"; icon: "trash"; text: "노트 삭제"; iconOnly: screen.compact
                    tooltip: screen.compact ? "노트 삭제" : ""
                    onClicked: screen.list.trashSelected()
                }
                AppButton {
                    objectName: "bulk-done"
                    visible: screen.compact
                    kind: "text"; icon: "x"; iconOnly: true
                    tooltip: "고르기 끝내기"
                    onClicked: screen.list.clearSelection()
                }
                AppText {
                    objectName: "selection-count"
                    visible: !screen.compact
                    text: screen.list.selectionText
                    textStyle: "bodyLarge"; color: Theme.ink
                }
                Item { visible: !screen.compact; Layout.fillWidth: true }
            }
        }
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
            ListView {
                id: cards
                objectName: "note-cards"
                anchors.fill: parent
                anchors.leftMargin: screen.compact ? 8 : 16; anchors.rightMargin: screen.compact ? 8 : 16
                visible: !screen.list.empty
                clip: true
                spacing: 2
                model: screen.list.rows
                readonly property bool wide: width >= 720
                delegate: NoteCard {
                    width: cards.width
                    wide: cards.wide
                    compact: screen.compact
                    selectionMode: screen.list.selectionCount > 0
                    onOpenRequested: screen.list.open(key)
                    onSelectChanged: function(on) { screen.list.setSelected(key, on) }
                    onMenuRequested: function(button) { screen.menuRequested(key, button) }
                }
                ScrollBar.vertical: ScrollBar {}
            }
            EmptyState {
                objectName: "list-empty"
                anchors.fill: parent
                visible: screen.list.empty
                icon: screen.list.view === "received" ? "tray" : screen.list.view === "shared" ? "share-network" : "note"
                title: screen.list.emptyTitle
                hint: screen.list.emptyHint
            }
        }
        Pager {
            Layout.alignment: Qt.AlignHCenter
            Layout.bottomMargin: 8
            visible: screen.list.pagerVisible
            model: screen.list.pager
        }
    }
}
