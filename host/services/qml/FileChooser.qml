import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Screens.Shared

// The app's own open and save dialog; everything it shows and does is the
// chooser model's.
Rectangle {
    id: root
    objectName: "file-chooser"
    required property QtObject chooser
    property bool newFolderOpen: false
    readonly property string fontFamily: Theme.family
    readonly property color line: Theme.outlineVariant
    readonly property color accent: Theme.primary
    color: Theme.surface
    focus: true

    Keys.onEscapePressed: chooser.escape()

    // A button a screen reader can press (this Qt's buttons ignore the
    // accessibility press) and Enter presses when it has the focus.
    component ChooserButton: Button {
        Accessible.onPressAction: if (enabled) clicked()
        Keys.onReturnPressed: clicked()
        Keys.onEnterPressed: clicked()
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 14
        spacing: 10

        RowLayout {
            Layout.fillWidth: true
            spacing: 6
            ChooserButton {
                objectName: "chooser-up"
                text: "상위 폴더"
                font.family: root.fontFamily
                onClicked: chooser.goUp()
            }
            ChooserButton {
                objectName: "chooser-home"
                text: "홈"
                font.family: root.fontFamily
                onClicked: chooser.goHome()
            }
            ChooserButton {
                objectName: "chooser-new-folder"
                visible: chooser.saving
                text: "새 폴더"
                font.family: root.fontFamily
                onClicked: { root.newFolderOpen = true; newFolderName.forceActiveFocus() }
            }
            Label {
                objectName: "chooser-folder"
                Layout.fillWidth: true
                textFormat: Text.PlainText
                text: chooser.folder
                elide: Text.ElideMiddle
                font.family: root.fontFamily
                color: Theme.secondaryText
            }
        }

        RowLayout {
            Layout.fillWidth: true
            visible: root.newFolderOpen
            spacing: 6
            TextField {
                id: newFolderName
                objectName: "chooser-new-folder-name"
                Layout.fillWidth: true
                placeholderText: "새 폴더 이름"
                font.family: root.fontFamily
                onAccepted: { chooser.makeFolder(text); text = ""; root.newFolderOpen = false; pathField.forceActiveFocus() }
                Keys.onEscapePressed: { text = ""; root.newFolderOpen = false }
            }
            ChooserButton {
                objectName: "chooser-new-folder-make"
                text: "만들기"
                font.family: root.fontFamily
                onClicked: newFolderName.accepted()
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Label {
                textFormat: Text.PlainText
                text: chooser.pathLabel
                font.family: root.fontFamily
                color: Theme.ink
            }
            TextField {
                id: pathField
                objectName: "chooser-path"
                Layout.fillWidth: true
                text: chooser.pathText
                placeholderText: chooser.saving ? "" : "경로를 입력하거나 목록에서 고르세요"
                font.family: root.fontFamily
                selectByMouse: true
                onTextEdited: chooser.pathText = text
                onAccepted: chooser.accept()
                Keys.onEscapePressed: chooser.escape()
                Keys.onDownPressed: { list.forceActiveFocus(); chooser.moveCurrent(1) }
                Component.onCompleted: forceActiveFocus()
            }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.fillHeight: true
            color: Theme.surface
            border.color: root.line
            radius: 4
            clip: true

            ListView {
                id: list
                objectName: "chooser-list"
                anchors.fill: parent
                anchors.margins: 1
                model: chooser
                currentIndex: chooser.currentRow
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {}
                keyNavigationEnabled: false
                Keys.onUpPressed: (event) => chooser.moveCurrent(-1, event.modifiers)
                Keys.onDownPressed: (event) => chooser.moveCurrent(1, event.modifiers)
                Keys.onReturnPressed: chooser.activateCurrent()
                Keys.onEnterPressed: chooser.activateCurrent()
                Keys.onEscapePressed: chooser.escape()
                Keys.onPressed: (event) => {
                    if (event.key === Qt.Key_Backspace) { chooser.goUp(); event.accepted = true }
                }

                delegate: Rectangle {
                    required property int index
                    required property string name
                    required property bool isFolder
                    required property string sizeText
                    required property string modifiedText
                    required property bool selected
                    objectName: "chooser-row-" + name
                    // Read as a list entry; pressing it chooses it as a click does.
                    Accessible.role: Accessible.ListItem
                    Accessible.name: name
                    Accessible.selectable: true
                    Accessible.selected: selected
                    Accessible.onPressAction: chooser.select(index, Qt.NoModifier)
                    width: ListView.view.width
                    height: 30
                    color: selected ? Theme.primaryContainer : (index % 2 ? Theme.surfaceContainer : Theme.surface)

                    RowLayout {
                        anchors.fill: parent
                        anchors.leftMargin: 10
                        anchors.rightMargin: 10
                        spacing: 10
                        // A folder's tab, or a file's box ticked while it is chosen.
                        Rectangle {
                            objectName: "chooser-mark"
                            readonly property bool ticked: selected && !isFolder
                            Layout.preferredWidth: isFolder ? 16 : 12
                            Layout.preferredHeight: 12
                            radius: 2
                            color: isFolder ? Theme.warning : (ticked ? Theme.primary : "transparent")
                            border.color: isFolder ? Theme.warning : (ticked ? Theme.primary : Theme.outline)
                            Text {
                                anchors.centerIn: parent
                                visible: parent.ticked
                                text: "✓"
                                font.pixelSize: 10
                                font.bold: true
                                color: Theme.inkOnPrimary
                            }
                        }
                        Label {
                            Layout.fillWidth: true
                            textFormat: Text.PlainText
                            text: name
                            elide: Text.ElideRight
                            font.family: root.fontFamily
                            color: selected ? Theme.inkOnPrimaryContainer : Theme.ink
                        }
                        Label {
                            Layout.preferredWidth: 90
                            horizontalAlignment: Text.AlignRight
                            textFormat: Text.PlainText
                            text: sizeText
                            font.family: root.fontFamily
                            color: Theme.outline
                        }
                        Label {
                            Layout.preferredWidth: 140
                            horizontalAlignment: Text.AlignRight
                            textFormat: Text.PlainText
                            text: modifiedText
                            font.family: root.fontFamily
                            color: Theme.outline
                        }
                    }
                    MouseArea {
                        anchors.fill: parent
                        onClicked: (mouse) => { list.forceActiveFocus(); chooser.select(index, mouse.modifiers) }
                        onDoubleClicked: chooser.activate(index)
                    }
                }

                Label {
                    objectName: "chooser-empty"
                    anchors.centerIn: parent
                    width: parent.width - 40
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    visible: list.count === 0
                    textFormat: Text.PlainText
                    text: chooser.emptyText
                    font.family: root.fontFamily
                    color: Theme.outline
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            visible: chooser.message !== ""
            spacing: 8
            Label {
                objectName: "chooser-message"
                Layout.fillWidth: true
                textFormat: Text.PlainText
                text: chooser.message
                wrapMode: Text.Wrap
                font.family: root.fontFamily
                color: chooser.confirming ? Theme.ink : Theme.error
            }
            ChooserButton {
                objectName: "chooser-replace"
                visible: chooser.confirming
                text: "바꾸기"
                font.family: root.fontFamily
                onClicked: chooser.confirmReplace(true)
            }
            ChooserButton {
                objectName: "chooser-keep"
                visible: chooser.confirming
                text: "바꾸지 않음"
                font.family: root.fontFamily
                onClicked: chooser.confirmReplace(false)
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            ComboBox {
                objectName: "chooser-filter"
                visible: chooser.filterLabels.length > 0
                // Wide enough for the documents' list of formats.
                Layout.preferredWidth: 360
                model: chooser.filterLabels
                currentIndex: chooser.filterIndex
                font.family: root.fontFamily
                onActivated: (i) => chooser.filterIndex = i
            }
            Label {
                objectName: "chooser-selection"
                Layout.fillWidth: true
                textFormat: Text.PlainText
                text: chooser.selectionText
                font.family: root.fontFamily
                color: Theme.secondaryText
            }
            ChooserButton {
                objectName: "chooser-cancel"
                text: "취소"
                font.family: root.fontFamily
                onClicked: chooser.cancel()
            }
            ChooserButton {
                objectName: "chooser-accept"
                text: chooser.acceptLabel
                highlighted: true
                enabled: !chooser.confirming
                font.family: root.fontFamily
                onClicked: chooser.accept()
            }
        }
    }
}
