import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Screens.Shared
import Orvane.Screens.Knowledge
import Orvane.Screens.Chat

// One cluster's wiki: writing it, its notices, the page, its sources,
// conflicts and members.
Item {
    id: page
    objectName: "label-wiki-page"
    property LabelWikiModel model
    signal back()

    ColumnLayout {
        visible: page.model.present
        anchors.fill: parent
        spacing: 0
        PageHeader {
            Layout.fillWidth: true
            title: "묶음 위키"
            subtitle: page.model.subtitle
            leading: AppButton {
                objectName: "wiki-back"; iconOnly: true; kind: "text"; icon: "arrow-left"; iconSize: 20
                tooltip: "그래프로"; onClicked: page.back()
            }
        }
        Flickable {
            id: body
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            readonly property real side: Math.max(24, (width - 760) / 2)
            contentHeight: column.implicitHeight + 24 + 32
            ColumnLayout {
                id: column
                x: body.side
                y: 24
                width: body.width - 2 * body.side
                spacing: 0
                RowLayout {
                    spacing: 12
                    Layout.fillWidth: true
                    Rectangle { width: 12; height: 12; radius: 6; color: page.model.color }
                    Text { objectName: "wiki-title"; Layout.maximumWidth: column.width - 60; textFormat: Text.PlainText; text: page.model.title
                           elide: Text.ElideRight; font: Theme.textFont("headlineSmall")
                           color: Theme.ink }
                    AppButton { objectName: "wiki-rename"; iconOnly: true; kind: "text"; icon: "pencil-simple"
                                iconSize: 18; tooltip: "이름 바꾸기"
                                onClicked: { renameField.text = page.model.storedName; renameDialog.open() } }
                    Item { Layout.fillWidth: true }
                }
                Text { visible: page.model.summary.length > 0; Layout.fillWidth: true; Layout.topMargin: 4
                       textFormat: Text.PlainText
                       text: page.model.summary; wrapMode: Text.Wrap; font: Theme.textFont("bodyLarge")
                       color: Theme.secondaryText }
                Item { implicitHeight: 12 }
                Flow {
                    Layout.fillWidth: true
                    spacing: 8
                    Spinner { visible: page.model.building; size: 14; stroke: 2; y: 11 }
                    Text { objectName: "wiki-progress"; visible: page.model.building; textFormat: Text.PlainText; text: page.model.progressText
                           height: 36; verticalAlignment: Text.AlignVCenter
                           font: Theme.textFont("bodyMedium"); color: Theme.ink }
                    AppButton { objectName: "wiki-cancel"; visible: page.model.building; kind: "text"; text: "취소"
                                onClicked: page.model.cancel() }
                    AppButton { objectName: "wiki-generate"; visible: !page.model.building; kind: "tonal"
                                icon: "sparkle"; iconSize: 18; text: page.model.generateLabel
                                enabled: !page.model.busy; onClicked: page.model.generate() }
                    Text { objectName: "wiki-busy"; visible: !page.model.building && page.model.busy
                           text: "다른 묶음의 위키를 만드는 중입니다."; height: 36; verticalAlignment: Text.AlignVCenter
                           font: Theme.textFont("bodySmall"); color: Theme.secondaryText }
                }
                InlineNotice {
                    objectName: "wiki-status"
                    visible: page.model.statusKind.length > 0
                    Layout.fillWidth: true
                    Layout.topMargin: 8
                    icon: page.model.statusKind === "error" ? "warning-circle"
                          : page.model.statusKind === "stop" ? "stop" : "warning"
                    tint: page.model.statusKind === "error" ? Theme.error
                          : page.model.statusKind === "stop" ? Theme.secondaryText : Theme.warning
                    message: page.model.statusText
                }
                InlineNotice {
                    objectName: "wiki-stale"
                    visible: page.model.stale
                    Layout.fillWidth: true
                    Layout.topMargin: 8
                    icon: "warning"
                    tint: Theme.warning
                    message: "위키를 만든 뒤 묶음의 문서가 바뀌었습니다. 다시 만들면 반영됩니다."
                }
                Rectangle { Layout.fillWidth: true; Layout.topMargin: 16; Layout.bottomMargin: 16; height: 1
                            color: Theme.divider }
                Text {
                    objectName: "wiki-empty"
                    visible: !page.model.hasContent && !page.model.building
                    Layout.fillWidth: true
                    text: "아직 위키가 없습니다. [위키 만들기]를 누르면 이 묶음의 문서로 위키를 씁니다."
                    wrapMode: Text.Wrap; font: Theme.textFont("bodyLarge"); color: Theme.secondaryText
                }
                MarkdownView {
                    objectName: "wiki-content"
                    visible: page.model.hasContent
                    Layout.fillWidth: true
                    html: page.model.contentHtml
                    placeholder: ""
                    // Links open only on a click, and only web ones.
                    onLinkActivated: function(link) {
                        if (link.startsWith("cite:")) page.showSource(parseInt(link.substring(5)))
                        else if (link.startsWith("https://") || link.startsWith("http://")) Qt.openUrlExternally(link)
                    }
                }
                Flow {
                    visible: page.model.hasContent && page.model.sources.length > 0
                    Layout.fillWidth: true
                    Layout.topMargin: 12
                    spacing: 6
                    Repeater {
                        model: page.model.sources
                        AppButton {
                            required property var modelData
                            objectName: "wiki-source-" + modelData.index
                            kind: "outlined"
                            icon: "file-text"
                            iconColor: Theme.secondaryText
                            text: modelData.label
                            onClicked: page.showSource(modelData.index)
                        }
                    }
                }
                RowLayout {
                    visible: page.model.conflicts.length > 0
                    Layout.topMargin: 24
                    Layout.bottomMargin: 8
                    spacing: 8
                    Icon { name: "warning"; size: 18; color: Theme.warning }
                    Text { text: "서로 다른 내용"; font: Theme.textFont("titleMedium")
                           color: Theme.ink }
                }
                Repeater {
                    model: page.model.conflicts
                    Rectangle {
                        id: conflict
                        required property var modelData
                        objectName: modelData.key
                        Layout.fillWidth: true
                        Layout.bottomMargin: 8
                        implicitHeight: conflictColumn.implicitHeight + 28
                        radius: 12
                        color: Qt.tint(Theme.surfaceContainer, Qt.rgba(Theme.warning.r, Theme.warning.g, Theme.warning.b, 0.07))
                        border.color: Qt.rgba(Theme.warning.r, Theme.warning.g, Theme.warning.b, 0.35)
                        ColumnLayout {
                            id: conflictColumn
                            x: 14; y: 14
                            width: parent.width - 28
                            spacing: 2
                            Text { Layout.fillWidth: true; Layout.bottomMargin: 4; textFormat: Text.PlainText; text: conflict.modelData.about
                                   wrapMode: Text.Wrap; font.family: Theme.family; font.pixelSize: Theme.textStyles.bodyLarge.size
                                   font.weight: Font.DemiBold; color: Theme.ink }
                            Text { Layout.fillWidth: true; textFormat: Text.PlainText; text: conflict.modelData.lineA; wrapMode: Text.Wrap
                                   font: Theme.textFont("bodyLarge"); color: Theme.ink }
                            Text { Layout.fillWidth: true; textFormat: Text.PlainText; text: conflict.modelData.lineB; wrapMode: Text.Wrap
                                   font: Theme.textFont("bodyLarge"); color: Theme.ink }
                        }
                    }
                }
                Text { Layout.topMargin: 24; Layout.bottomMargin: 8; textFormat: Text.PlainText; text: "문서 " + page.model.members.length + "개"
                       font: Theme.textFont("titleMedium"); color: Theme.ink }
                Repeater {
                    model: page.model.members
                    RowLayout {
                        required property string modelData
                        Layout.fillWidth: true
                        Layout.topMargin: 3
                        Layout.bottomMargin: 3
                        spacing: 8
                        Icon { name: "file-text"; size: 16; color: Theme.secondaryText }
                        Text { Layout.fillWidth: true; textFormat: Text.PlainText; text: parent.modelData; elide: Text.ElideRight
                               font: Theme.textFont("bodyLarge"); color: Theme.ink }
                    }
                }
            }
        }
    }

    Dialog {
        id: renameDialog
        objectName: "wiki-rename-dialog"
        title: "묶음 이름 바꾸기"
        modal: true
        parent: Overlay.overlay
        anchors.centerIn: parent
        font.family: Theme.family
        onOpened: renameField.forceActiveFocus()
        function save() { const name = renameField.text; renameDialog.close(); page.model.rename(name) }
        contentItem: TextField { id: renameField; objectName: "wiki-rename-field"; implicitWidth: 320
                                 onAccepted: renameDialog.save() }
        footer: RowLayout {
            spacing: 8
            Item { Layout.fillWidth: true }
            AppButton { Layout.bottomMargin: 12; kind: "text"; text: "취소"; onClicked: renameDialog.close() }
            AppButton { objectName: "wiki-rename-save"; Layout.bottomMargin: 12; Layout.rightMargin: 12; text: "저장"
                        onClicked: renameDialog.save() }
        }
    }
    // A cited source: its passage, and the way to its document or meeting.
    function showSource(index) {
        const source = page.model.sourceAt(index)
        if (source.index === undefined)
            return
        wikiSourceDialog.source = source
        wikiSourceDialog.open()
    }
    SourceDialog {
        id: wikiSourceDialog
        objectName: "wiki-source-dialog"
        onOpenNote: (source) => page.model.openSource(source.index)
        onOpenFile: (uri) => page.model.openSource(wikiSourceDialog.source.index)
        onRevealFile: (uri) => page.model.revealSource(wikiSourceDialog.source.index)
    }
}
