import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Screens
import Orvane.Screens.Shared
import Orvane.Screens.Notes

// The note menu and the dialogs its actions ask for (rename, move, share,
// downloads, briefing, cloud sync), over the page that places it. Only a shown host
// answers the menu, so the library's and the note page's never both do.
Item {
    id: host
    required property NoteMenuState menu
    property string menuNote
    property Item menuButton: null
    signal notice(string text)

    function openMenu(id, button) { host.menuNote = id; host.menuButton = button; host.menu.open(id) }

    Component { id: textDialog; TextInputDialog {} }
    function askText(title, initial, onText) {
        const d = textDialog.createObject(host, { title: title, initialText: initial })
        d.answered.connect(function(text) { if (text.length > 0) onText(text) })
        d.closed.connect(function() { d.destroy() })
        d.open()
    }
    Component { id: pickerDialog; FolderPickerDialog {} }
    function pickFolder(props, onPick) {
        const d = pickerDialog.createObject(host, props)
        d.picked.connect(onPick)
        d.closed.connect(function() { d.destroy() })
        d.open()
    }
    Component { id: shareDialog; ShareDialog {} }
    Component { id: downloadDialog; DownloadOptionsDialog {} }
    Component { id: briefingDialog; BriefingDialog {} }
    Component { id: adoptDialog; AdoptNoteDialog {} }
    Component { id: localOnlyDialog; LocalOnlyDialog {} }

    Connections {
        target: host.menu
        enabled: host.visible
        function onMenuReady(id, items) {
            if (id !== host.menuNote || !host.menuButton) return
            noteMenu.items = items
            const at = host.menuButton.mapToItem(host, host.menuButton.width, host.menuButton.height)
            noteMenu.x = Math.max(8, Math.min(at.x - 220, host.width - 228))
            noteMenu.y = at.y + 4
            noteMenu.open()
        }
        function onRenameRequested(id, initial) { host.askText("노트 이름", initial, function(t) { host.menu.renameTo(id, t) }) }
        function onMoveRequested(id, choices, current) {
            host.pickFolder({ title: "폴더 이동", choices: choices, keyPrefix: "move-", current: current, showNoFolders: true },
                            function(folder) { host.menu.moveTo(id, folder) })
        }
        function onShareRequested(state) {
            const d = shareDialog.createObject(host, { share: state })
            d.closed.connect(function() { d.destroy() })
            d.open()
        }
        function onDownloadOptionsRequested(id, kind, options) {
            const d = downloadDialog.createObject(host, { options: options })
            d.answered.connect(function(yes) { host.menu.downloadAnswered(id, kind, options, yes); d.destroy() })
            d.open()
        }
        function onBriefingRequested(model) {
            const d = briefingDialog.createObject(host, { model: model })
            d.closed.connect(function() { d.destroy() })
            d.open()
        }
        function onAdoptRequested(id, text) {
            const d = adoptDialog.createObject(host, { text: text })
            d.answered.connect(function(yes) { if (yes) host.menu.adoptAnswered(id); d.destroy() })
            d.open()
        }
        function onLocalOnlyRequested(id) {
            const d = localOnlyDialog.createObject(host)
            d.answered.connect(function(choice) {
                if (choice.length > 0) host.menu.localOnlyAnswered(id, choice === "remove")
                d.destroy()
            })
            d.open()
        }
        function onNotice(text) { host.notice(text) }
    }

    // Rename, move, the note's own entries, then trash.
    Popup {
        id: noteMenu
        objectName: "note-menu-popup"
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
                        onClicked: { noteMenu.close(); host.menu.run(host.menuNote, modelData.action) }
                    }
                }
            }
        }
    }
}
