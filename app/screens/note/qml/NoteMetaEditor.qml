import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import ".."
import Orvane.Screens.Note

// Folder, participants and the note's own memo.
ColumnLayout {
    id: editor
    objectName: "note-meta"
    property NotePageModel page
    spacing: 12

    component Label72: Text {
        Layout.preferredWidth: 72
        Layout.alignment: Qt.AlignTop
        Layout.topMargin: 8
        color: Theme.secondaryText; font.family: Theme.family; font.pixelSize: 12
    }
    Item { Layout.preferredHeight: 0 }
    RowLayout {
        Layout.leftMargin: 32; Layout.rightMargin: 24
        Label72 { text: "폴더" }
        AppButton {
            objectName: "meta-folder"
            kind: "text"
            text: editor.page && editor.page.folderName.length > 0 ? editor.page.folderName : "전체 노트"
            onClicked: folderMenu.open()
            Menu {
                id: folderMenu
                title: "폴더 이동"
                MenuItem {
                    objectName: "move-none"; text: "폴더 없음 (전체 노트)"
                    font.weight: editor.page && editor.page.folderName.length === 0 ? Font.DemiBold : Font.Normal
                    onTriggered: editor.page.moveToFolder("")
                }
                Instantiator {
                    model: editor.page ? editor.page.folders : []
                    delegate: MenuItem {
                        required property var modelData
                        objectName: "move-" + modelData.id
                        text: modelData.name
                        onTriggered: editor.page.moveToFolder(modelData.id)
                    }
                    onObjectAdded: (index, object) => folderMenu.insertItem(index + 1, object)
                    onObjectRemoved: (index, object) => folderMenu.removeItem(object)
                }
            }
        }
        Item { Layout.fillWidth: true }
    }
    RowLayout {
        Layout.leftMargin: 32; Layout.rightMargin: 24
        Label72 { text: "참석자" }
        Flow {
            Layout.fillWidth: true
            spacing: 8
            Repeater {
                model: editor.page ? editor.page.participants : []
                delegate: Rectangle {
                    required property string modelData
                    required property int index
                    objectName: "meta-person-" + modelData
                    height: 28; radius: 14
                    width: personRow.implicitWidth + 16
                    color: Theme.surfaceContainer
                    Row {
                        id: personRow
                        anchors.centerIn: parent
                        spacing: 4
                        Text { text: modelData; font.family: Theme.family; font.pixelSize: 13; color: Theme.ink }
                        Text {
                            text: "×"; color: Theme.secondaryText; font.pixelSize: 13
                            MouseArea { anchors.fill: parent; onClicked: editor.page.removeParticipant(modelData) }
                        }
                    }
                }
            }
            AppButton {
                objectName: "meta-add-participant"
                kind: "tonal"; iconOnly: true; icon: "plus"; tooltip: "참석자 추가"
                implicitHeight: 28
                onClicked: addDialog.open()
            }
        }
    }
    RowLayout {
        Layout.leftMargin: 32; Layout.rightMargin: 24; Layout.bottomMargin: 8
        Label72 { text: "메모" }
        TextArea {
            id: memoField
            objectName: "note-memo-field"
            Layout.fillWidth: true
            placeholderText: "메모를 작성해 보세요."
            font.family: Theme.family; font.pixelSize: 14
            wrapMode: TextEdit.Wrap
            background: null
            Component.onCompleted: text = editor.page ? editor.page.memo : ""
            onTextChanged: if (activeFocus && editor.page) editor.page.saveNoteMemo(text)
        }
    }
    TextInputDialog {
        id: addDialog
        objectName: "participants-dialog"
        title: "참석자 추가"; hint: "이름"
        onAnswered: (text) => editor.page.addParticipants(text)
    }
}
