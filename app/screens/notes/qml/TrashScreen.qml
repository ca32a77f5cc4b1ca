import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Screens.Shared
import Orvane.Screens.Notes

// The trashed notes, latest first: restore one, delete one for good, or
// empty the trash (the last two after a confirmation).
Item {
    id: screen
    objectName: "trash-screen"
    required property LibraryScreens screens
    readonly property TrashState trash: screens.trash
    readonly property bool compact: width < 720
    signal confirmRequested(string action, string id, string title, string message)

    Connections {
        target: screen.trash
        function onConfirmRequested(action, id, title, message) { screen.confirmRequested(action, id, title, message) }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: screen.compact ? 16 : 24; Layout.rightMargin: screen.compact ? 16 : 24; Layout.topMargin: 16
            spacing: 12
            AppText {
                objectName: "list-title"
                text: "휴지통"
                textStyle: "headlineSmall"
                color: Theme.ink
            }
            AppText {
                objectName: "trash-count"
                visible: screen.compact
                text: screen.trash.countText
                textStyle: "bodyLarge"; color: Theme.outline
            }
            Item { Layout.fillWidth: true }
            AppButton {
                objectName: "trash-empty"
                kind: "text"; icon: "trash"; text: "휴지통 비우기"
                enabled: screen.trash.canEmpty
                onClicked: screen.trash.askEmptyTrash()
            }
        }
        AppText {
            Layout.leftMargin: screen.compact ? 16 : 24; Layout.bottomMargin: 12; Layout.topMargin: 2
            text: "휴지통의 노트는 1년이 지나면 자동으로 삭제됩니다"
            textStyle: "bodyMedium"; color: Theme.outline
        }
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
            ListView {
                id: rows
                objectName: "trash-rows"
                anchors.fill: parent
                anchors.leftMargin: 16; anchors.rightMargin: 16
                visible: screen.trash.count > 0
                clip: true
                spacing: 2
                model: screen.trash.rows
                delegate: NoteListRow {
                    id: row
                    width: rows.width
                    AppButton {
                        objectName: "trash-restore-" + row.key
                        kind: "text"; icon: "arrow-counter-clockwise"; text: "복원"
                        onClicked: screen.trash.restore(row.key)
                    }
                    AppButton {
                        objectName: "trash-delete-" + row.key
                        kind: "text"; icon: "trash"; iconOnly: true; iconColor: Theme.schemeError
                        tooltip: "영구 삭제"
                        onClicked: screen.trash.askDeleteForever(row.key)
                    }
                }
                ScrollBar.vertical: ScrollBar {}
            }
            EmptyState {
                objectName: "trash-empty-state"
                anchors.fill: parent
                visible: screen.trash.count === 0
                icon: "trash"
                title: "휴지통이 비어 있습니다"
            }
        }
    }
}
