import QtQuick
import Orvane.Screens.Notes

// The note menu over a page of another family (home's cards), with the
// snack bar of its notices and undo.
Item {
    id: page
    required property LibraryScreens screens
    function openMenu(id, button) { menuHost.openMenu(id, button) }

    NoteMenuHost { id: menuHost; anchors.fill: parent; menu: page.screens.menu }
    Connections {
        target: page.screens
        enabled: page.visible
        function onNotice(text) { snack.show(text, null) }
    }
    Connections {
        target: page.screens.menu.undo
        enabled: page.visible
        function onChanged() { if (page.screens.menu.undo.available) snack.show(page.screens.menu.undo.text, page.screens.menu.undo) }
    }
    LibrarySnack { id: snack; objectName: "home-snack" }
}
