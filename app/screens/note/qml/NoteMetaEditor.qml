import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import ".."
import Orvane.Screens.Note
import Orvane.Screens.Notes
import Orvane.Screens.Shared

// Folder, participants, the meeting's material, the past meetings it leans
// on (until it has ended) and the note's own memo; while recording, the memo
// row lists the timed memos with an input that stamps the recording time.
ColumnLayout {
    id: editor
    objectName: "note-meta"
    property NotePageModel page
    property NoteMetaModel meta
    property bool live: false
    spacing: 12

    component Label72: AppText {
        Layout.preferredWidth: 72
        Layout.alignment: Qt.AlignTop
        Layout.topMargin: 8
        color: Theme.secondaryText; textStyle: "bodySmall"
    }
    component MetaRow: RowLayout {
        Layout.fillWidth: true
        Layout.leftMargin: 32; Layout.rightMargin: 24
        spacing: 0
    }
    Item { Layout.preferredHeight: 0 }
    MetaRow {
        Label72 { text: "폴더" }
        AppButton {
            objectName: "meta-folder"
            kind: "text"
            text: editor.page && editor.page.folderName.length > 0 ? editor.page.folderName : "전체 노트"
            // The choices as they are when it opens.
            onClicked: {
                folderDialog.choices = editor.page ? editor.page.folders : []
                folderDialog.current = editor.meta ? editor.meta.folderId : ""
                folderDialog.open()
            }
        }
        Item { Layout.fillWidth: true }
    }
    MetaRow {
        Label72 { text: "참석자" }
        Flow {
            Layout.fillWidth: true
            spacing: 8
            Repeater {
                model: editor.page ? editor.page.participants : []
                delegate: Rectangle {
                    id: chip
                    required property string modelData
                    required property int index
                    objectName: "meta-person-" + modelData
                    height: 32; radius: 16
                    width: personRow.implicitWidth + 12
                    color: Theme.surfaceContainer
                    Row {
                        id: personRow
                        anchors.verticalCenter: parent.verticalCenter
                        x: 4
                        spacing: 6
                        Rectangle {
                            objectName: "meta-avatar-" + chip.modelData
                            width: 24; height: 24; radius: 12
                            color: Theme.speakerColor("S" + (chip.index + 1))
                            AppText {
                                anchors.centerIn: parent
                                text: chip.modelData.length > 0 ? chip.modelData.charAt(0) : ""
                                color: Theme.inkOnColor
                                textStyle: "bodySmall"; font.weight: Font.Bold
                            }
                        }
                        AppText {
                            anchors.verticalCenter: parent.verticalCenter
                            text: chip.modelData
                            textStyle: "bodyMedium"; color: Theme.ink
                        }
                        AppButton {
                            objectName: "meta-remove-" + chip.modelData
                            anchors.verticalCenter: parent.verticalCenter
                            kind: "text"; iconOnly: true; icon: "x"; iconSize: 14
                            tooltip: "참석자 빼기"
                            implicitHeight: 24; implicitWidth: 24
                            onClicked: editor.page.removeParticipant(chip.modelData)
                        }
                    }
                }
            }
            AppButton {
                objectName: "meta-add-participant"
                kind: "tonal"; iconOnly: true; icon: "plus"; tooltip: "참석자 추가"
                implicitHeight: 32
                onClicked: addDialog.open()
            }
        }
    }
    MetaRow {
        visible: editor.meta !== null && editor.meta.briefing !== null
        Label72 { text: "회의 자료" }
        Loader {
            Layout.fillWidth: true
            active: parent.visible
            sourceComponent: BriefingCard { model: editor.meta.briefing }
        }
    }
    MetaRow {
        visible: editor.meta !== null && editor.meta.references !== null
                 && editor.page !== null && editor.page.status !== "ended"
        Label72 { text: "지난 회의" }
        Loader {
            Layout.fillWidth: true
            active: parent.visible
            sourceComponent: ReferenceMeetingsCard { model: editor.meta.references }
        }
    }
    MetaRow {
        Layout.bottomMargin: 8
        Label72 { text: "메모" }
        TextArea {
            id: memoField
            objectName: "note-memo-field"
            visible: !editor.live
            Layout.fillWidth: true
            Layout.maximumHeight: font.pixelSize * 1.5 * 6 + topPadding + bottomPadding
            placeholderText: "메모를 작성해 보세요."
            font: Theme.textFont("bodyLarge")
            textFormat: TextEdit.PlainText
            wrapMode: TextEdit.Wrap
            background: null
            // Filled once; later rows do not overwrite what is being typed.
            Component.onCompleted: text = editor.page ? editor.page.memo : ""
            onTextChanged: if (activeFocus && editor.page) editor.page.saveNoteMemo(text)
        }
        ColumnLayout {
            objectName: "live-memos"
            visible: editor.live
            Layout.fillWidth: true
            spacing: 0
            AppText {
                objectName: "note-memo"
                visible: text.length > 0
                Layout.fillWidth: true
                Layout.topMargin: 8; Layout.bottomMargin: 8
                text: editor.page ? editor.page.memo : ""
                wrapMode: Text.Wrap
                textStyle: "bodyLarge"; color: Theme.ink
            }
            Repeater {
                model: editor.live && editor.page ? editor.page.memos : []
                delegate: AppText {
                    required property var modelData
                    objectName: "live-memo-" + modelData.id
                    Layout.fillWidth: true
                    Layout.topMargin: 4
                    textFormat: Text.StyledText
                    wrapMode: Text.Wrap
                    text: "<span style=\"font-family:'" + Theme.monoFamily + "'\">" + modelData.timeText + "&nbsp;&nbsp;</span>"
                          + editor.escaped(modelData.content)
                    textStyle: "bodyLarge"; color: Theme.ink
                }
            }
            TextField {
                id: memoInput
                objectName: "memo-input"
                Layout.fillWidth: true
                placeholderText: "메모를 작성해 보세요. (Enter, 지금 시각이 함께 남습니다)"
                font: Theme.textFont("bodyLarge")
                background: null
                onAccepted: {
                    const typed = text
                    if (editor.page && editor.page.addMemoAtPosition(typed))
                        clear()
                    forceActiveFocus()
                }
            }
        }
    }
    Connections {
        target: editor.page
        // An insert that failed gives its text back to the live input.
        function onMemoRestored(text) { if (editor.live && memoInput.text.length === 0) memoInput.text = text }
    }
    FolderPickerDialog {
        id: folderDialog
        objectName: "meta-folder-dialog"
        title: "폴더 이동"
        showNoFolders: true
        onPicked: (folderId) => { if (editor.page) editor.page.moveToFolder(folderId) }
    }
    TextInputDialog {
        id: addDialog
        objectName: "participants-dialog"
        title: "참석자 추가"; hint: "이름"
        onAnswered: (text) => editor.page.addParticipants(text)
    }

    function escaped(text) {
        return String(text).replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;")
    }
}
