import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Screens.Shared
import Orvane.Screens.Notes

// The library's list pages: the notes of a view or folder, the search
// results and the trash, with the note menu, the dialogs they ask for and a
// snack bar whose undo brings trashed notes back.
Item {
    id: page
    objectName: "library-notes"
    required property LibraryScreens screens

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
            onMenuRequested: function(id, button) { menuHost.openMenu(id, button) }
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
    // The menu's notices reach the snack bar through the screens' notice.
    NoteMenuHost { id: menuHost; anchors.fill: parent; menu: page.screens.menu }
    function askText(title, initial, onText) { menuHost.askText(title, initial, onText) }
    function pickFolder(props, onPick) { menuHost.pickFolder(props, onPick) }

    Connections {
        target: page.screens.list
        function onMoveDialogRequested(title, choices) {
            page.pickFolder({ title: title, choices: choices, keyPrefix: "bulk-move-" },
                            function(id) { page.screens.list.moveSelectedTo(id) })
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
        width: Math.min(Theme.snackBarWidth, parent.width - 48)
        height: snackRow.implicitHeight + 16
        radius: 8
        color: Theme.inverseSurface
        RowLayout {
            id: snackRow
            anchors.left: parent.left; anchors.right: parent.right; anchors.margins: 16
            anchors.verticalCenter: parent.verticalCenter
            spacing: 16
            Text {
                id: snackText
                objectName: "library-snack-text"
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                color: Theme.inkOnInverse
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
