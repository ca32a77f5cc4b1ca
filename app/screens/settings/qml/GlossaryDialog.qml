import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Screens.Shared
import Orvane.Screens.Settings

// "용어 사전": search, add, paste, switch, edit and delete terms.
Dialog {
    id: dialog
    objectName: "glossary-dialog"
    property GlossaryViewModel glossary
    title: "용어 사전"
    modal: true
    parent: Overlay.overlay
    anchors.centerIn: parent
    closePolicy: Popup.CloseOnEscape
    font.family: Theme.family
    onClosed: if (glossary) glossary.searchText = ""
    header: Label {
        textFormat: Text.PlainText
        text: dialog.title
        padding: 20
        bottomPadding: 4
        font: Theme.textFont("headlineSmall")
        color: Theme.ink
    }
    Connections {
        target: dialog.glossary
        function onMessage(text) { snackBar.show(text) }
    }

    contentItem: Item {
        implicitWidth: 720
        implicitHeight: 520
        ColumnLayout {
            anchors.fill: parent
            spacing: 12
            Text {
                Layout.fillWidth: true
                text: "회의 중 음성 인식이 이 용어를 더 잘 알아듣게 하고(최대 500개), 회의가 끝나면 잘못 받아 적는 형태를 바른 용어로 고칩니다."
                wrapMode: Text.Wrap
                font: Theme.textFont("bodyMedium")
                color: Theme.secondaryText
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                TextField {
                    objectName: "glossary-search"
                    Layout.fillWidth: true
                    placeholderText: "용어 찾기"
                    leftPadding: 32
                    font: Theme.textFont("bodyMedium")
                    text: dialog.glossary ? dialog.glossary.searchText : ""
                    onTextEdited: dialog.glossary.searchText = text
                    Icon { name: "magnifying-glass"; size: 16; color: Theme.secondaryText
                           anchors.left: parent.left; anchors.leftMargin: 10; anchors.verticalCenter: parent.verticalCenter }
                }
                AppButton {
                    objectName: "glossary-paste"
                    kind: "outlined"; text: "여러 개 붙여넣기"
                    onClicked: {
                        const d = pasteDialog.createObject(dialog.contentItem, {})
                        d.answered.connect(function(text) { dialog.glossary.pasteTerms(text) })
                        d.closed.connect(d.destroy)
                        d.open()
                    }
                }
                AppButton {
                    objectName: "glossary-add"
                    kind: "filled"; icon: "plus"; text: "용어 추가"
                    onClicked: dialog.editTerm(null)
                }
            }
            Text {
                objectName: "glossary-count"
                textFormat: Text.PlainText
                text: dialog.glossary ? dialog.glossary.countText : ""
                font: Theme.textFont("bodySmall")
                color: Theme.secondaryText
            }
            EmptyState {
                objectName: "glossary-empty"
                Layout.fillWidth: true
                Layout.fillHeight: true
                visible: dialog.glossary !== null && dialog.glossary.storeEmpty
                compact: true
                icon: "book-open"
                title: "아직 용어가 없습니다"
                hint: "회사·제품·사람 이름, 영어 약어처럼 음성 인식이 자주 틀리는 말을 넣어 보세요."
            }
            ListView {
                objectName: "glossary-list"
                Layout.fillWidth: true
                Layout.fillHeight: true
                visible: dialog.glossary !== null && !dialog.glossary.storeEmpty
                clip: true
                model: dialog.glossary ? dialog.glossary.terms : null
                ScrollBar.vertical: ScrollBar {}
                delegate: Item {
                    id: termRow
                    required property int index
                    required property string id
                    required property string term
                    required property string misreads
                    required property string memo
                    required property bool enabled
                    required property string subtitle
                    objectName: "glossary-row-" + term
                    width: ListView.view.width
                    implicitHeight: rowLayout.implicitHeight + 12
                    MouseArea {
                        anchors.fill: parent
                        onClicked: dialog.editTerm({ id: termRow.id, term: termRow.term, misreads: termRow.misreads,
                                                     memo: termRow.memo })
                    }
                    RowLayout {
                        id: rowLayout
                        anchors.left: parent.left
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 8
                        Switch {
                            objectName: "glossary-enabled-" + termRow.term
                            checked: termRow.enabled
                            onToggled: dialog.glossary.toggleTerm(termRow.id, checked)
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2
                            Text {
                                Layout.fillWidth: true
                                textFormat: Text.PlainText
                                text: termRow.term
                                elide: Text.ElideRight
                                font.family: Theme.family; font.pixelSize: Theme.textStyles.bodyLarge.size; font.weight: Font.DemiBold
                                color: termRow.enabled ? Theme.ink : Theme.secondaryText
                            }
                            Text {
                                Layout.fillWidth: true
                                visible: termRow.subtitle.length > 0
                                textFormat: Text.PlainText
                                text: termRow.subtitle
                                wrapMode: Text.Wrap
                                maximumLineCount: 2
                                elide: Text.ElideRight
                                font: Theme.textFont("bodySmall")
                                color: Theme.secondaryText
                            }
                        }
                        AppButton {
                            objectName: "glossary-delete-" + termRow.term
                            kind: "text"; icon: "trash"; iconOnly: true; tooltip: "용어 삭제"
                            onClicked: dialog.glossary.removeTerm(termRow.id)
                        }
                    }
                    Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: Theme.divider }
                }
            }
        }
        SnackBar { id: snackBar; anchors.bottomMargin: 8 }
    }
    footer: RowLayout {
        Item { Layout.fillWidth: true }
        AppButton {
            objectName: "glossary-close"
            Layout.rightMargin: 16; Layout.bottomMargin: 12
            kind: "text"; text: "닫기"
            onClicked: dialog.close()
        }
    }

    // A row to edit, or null for a new term.
    function editTerm(row) {
        const d = termDialog.createObject(dialog.contentItem, { row: row, glossary: dialog.glossary })
        d.answered.connect(function(term, misreads, memo) {
            dialog.glossary.saveTerm(row ? row.id : "", term, misreads, memo)
        })
        d.closed.connect(d.destroy)
        d.open()
    }
    Component { id: termDialog; GlossaryTermDialog {} }
    Component { id: pasteDialog; GlossaryPasteDialog {} }
}
