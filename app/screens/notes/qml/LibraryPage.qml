import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Screens
import Orvane.Screens.Notes

// The library's list pages: the notes of a view or folder, the search
// results and the trash, with the note menu, the dialogs they ask for and a
// snack bar whose undo brings trashed notes back.
Item {
    id: page
    objectName: "library-notes"
    required property LibraryScreens screens
    property string menuNote
    property Item menuButton: null

    Loader {
        id: body
        anchors.fill: parent
        sourceComponent: page.screens.page === "search" ? searchPage
                         : page.screens.page === "trash" ? trashPage
                         : page.screens.page === "contacts" ? contactsPage : listPage
    }
    Component {
        id: listPage
        NoteListScreen {
            screens: page.screens
            onMenuRequested: function(id, button) { page.menuNote = id; page.menuButton = button; page.screens.menu.open(id) }
            onFolderMenuRequested: function(button) { folderMenu.x = button.mapToItem(page, 0, 0).x + button.width - folderMenu.width
                                                      folderMenu.y = button.mapToItem(page, 0, 0).y + button.height + 4
                                                      folderMenu.open() }
        }
    }
    Component { id: searchPage; SearchResultsScreen { screens: page.screens } }
    Component {
        id: trashPage
        TrashScreen {
            screens: page.screens
            onConfirmRequested: function(action, id, title, message) {
                page.confirm(title, message, "삭제", "trash-confirm", function() { page.screens.trash.confirmed(action, id) })
            }
        }
    }
    Component {
        id: contactsPage
        EmptyState { icon: "users"; title: "공유 대상"; hint: "공유 대상 화면은 아직 준비 중입니다." }
    }

    // --- dialogs ---------------------------------------------------------------
    Component { id: confirmDialog; ConfirmDialog {} }
    function confirm(title, text, label, key, onYes) {
        const d = confirmDialog.createObject(page, { title: title, text: text, confirmLabel: label, confirmKey: key })
        d.answered.connect(function(yes) { if (yes) onYes(); d.destroy() })
        d.open()
    }
    Component { id: textDialog; TextInputDialog {} }
    function askText(title, initial, onText) {
        const d = textDialog.createObject(page, { title: title, initialText: initial })
        d.answered.connect(function(text) { if (text.length > 0) onText(text) })
        d.closed.connect(function() { d.destroy() })
        d.open()
    }
    Component { id: pickerDialog; FolderPickerDialog {} }
    function pickFolder(props, onPick) {
        const d = pickerDialog.createObject(page, props)
        d.picked.connect(onPick)
        d.closed.connect(function() { d.destroy() })
        d.open()
    }
    Component { id: shareDialog; ShareDialog {} }
    Component { id: downloadDialog; DownloadOptionsDialog {} }
    Component { id: briefingDialog; BriefingDialog {} }

    Connections {
        target: page.screens.list
        function onMoveDialogRequested(title, choices) {
            page.pickFolder({ title: title, choices: choices, keyPrefix: "bulk-move-" },
                            function(id) { page.screens.list.moveSelectedTo(id) })
        }
    }
    Connections {
        target: page.screens.menu
        function onMenuReady(id, items) {
            if (id !== page.menuNote || !page.menuButton) return
            noteMenu.items = items
            const at = page.menuButton.mapToItem(page, page.menuButton.width, page.menuButton.height)
            noteMenu.x = Math.max(8, Math.min(at.x - 220, page.width - 228))
            noteMenu.y = at.y + 4
            noteMenu.open()
        }
        function onRenameRequested(id, initial) { page.askText("노트 이름", initial, function(t) { page.screens.menu.renameTo(id, t) }) }
        function onMoveRequested(id, choices, current) {
            page.pickFolder({ title: "폴더 이동", choices: choices, keyPrefix: "move-", current: current, showNoFolders: true },
                            function(folder) { page.screens.menu.moveTo(id, folder) })
        }
        function onShareRequested(state) {
            const d = shareDialog.createObject(page, { share: state })
            d.closed.connect(function() { d.destroy() })
            d.open()
        }
        function onDownloadOptionsRequested(id, kind, options) {
            const d = downloadDialog.createObject(page, { options: options })
            d.answered.connect(function(yes) { page.screens.menu.downloadAnswered(id, kind, options, yes); d.destroy() })
            d.open()
        }
        function onBriefingRequested(model) {
            const d = briefingDialog.createObject(page, { model: model })
            d.closed.connect(function() { d.destroy() })
            d.open()
        }
    }
    Connections {
        target: page.screens
        function onNotice(text) { snack.show(text, null) }
    }
    Connections {
        target: page.screens.list.undo
        function onChanged() { if (page.screens.list.undo.available) snack.show(page.screens.list.undo.text, page.screens.list.undo) }
    }
    Connections {
        target: page.screens.menu.undo
        function onChanged() { if (page.screens.menu.undo.available) snack.show(page.screens.menu.undo.text, page.screens.menu.undo) }
    }

    // The note menu: rename, move, the note's own entries, then trash.
    Popup {
        id: noteMenu
        objectName: "note-menu"
        property var items: []
        width: 220
        padding: 4
        focus: true
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        background: Rectangle { radius: 8; color: Theme.surface; border.color: Theme.divider }
        contentItem: ColumnLayout {
            spacing: 0
            Repeater {
                model: noteMenu.items
                ColumnLayout {
                    required property var modelData
                    Layout.fillWidth: true
                    spacing: 0
                    Rectangle { visible: modelData.separatorBefore; Layout.fillWidth: true; Layout.topMargin: 7; Layout.bottomMargin: 8; height: 1; color: Theme.divider }
                    ItemDelegate {
                        objectName: modelData.key
                        Layout.fillWidth: true
                        text: modelData.label
                        font.family: Theme.family
                        palette.text: modelData.action === "trash" ? Theme.schemeError : Theme.ink
                        onClicked: { noteMenu.close(); page.screens.menu.run(page.menuNote, modelData.action) }
                    }
                }
            }
        }
    }
    // The folder header's menu.
    Menu {
        id: folderMenu
        MenuItem {
            objectName: "folder-rename"; text: "이름 바꾸기"; font.family: Theme.family
            onTriggered: page.askText("폴더 이름", page.screens.list.folderName, function(t) { page.screens.folderSection.rename(page.screens.list.folderId, t) })
        }
        MenuItem {
            objectName: "folder-delete"; text: "폴더 삭제"; font.family: Theme.family
            onTriggered: {
                const id = page.screens.list.folderId
                page.confirm("폴더 삭제", page.screens.folderSection.deleteMessage(page.screens.list.folderName), "삭제",
                             "folder-delete-confirm", function() { page.screens.folderSection.deleteFolder(id) })
            }
        }
    }

    // A message at the bottom; a move to the trash offers its undo for 5 s.
    Rectangle {
        id: snack
        objectName: "library-snack"
        property QtObject undo: null
        function show(text, undo) { snackText.text = text; snack.undo = undo; visible = true; snackTimer.interval = undo ? 5000 : 4000; snackTimer.restart() }
        visible: false
        z: 10
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 24
        width: Math.min(snackRow.implicitWidth + 32, parent.width - 48)
        height: snackRow.implicitHeight + 16
        radius: 8
        color: Theme.ink
        RowLayout {
            id: snackRow
            anchors.centerIn: parent
            spacing: 16
            Text {
                id: snackText
                objectName: "library-snack-text"
                color: Theme.surface
                font.family: Theme.family; font.pixelSize: 14
            }
            AppButton {
                objectName: "snack-undo"
                visible: snack.undo !== null && snack.undo.available
                kind: "text"; text: "되돌리기"
                foreground: Theme.inversePrimary
                onClicked: { snack.undo.undo(); snack.visible = false }
            }
        }
        Timer { id: snackTimer; onTriggered: snack.visible = false }
    }
}
