import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import ".."
import Orvane.Screens.Note
import Orvane.Screens.Shared

// "템플릿 선택": the built-in and own templates, a preview, and the editor.
Dialog {
    id: dialog
    objectName: "templates-dialog"
    property SummaryPanelModel summary
    property string selectedId: "builtin-paragraph"
    property string selectedTitle
    property string selectedBody
    readonly property bool builtIn: selectedId.indexOf("builtin-") === 0
    signal chosen(string id, string title, string body)
    title: "템플릿 선택"
    modal: true
    parent: Overlay.overlay
    anchors.centerIn: parent
    function select(id, title, body) { selectedId = id; selectedTitle = title; selectedBody = body }
    function openPicker() {
        const first = summary.builtInTemplates[0]
        select(first.id, first.title, first.body)
        open()
    }
    Connections {
        target: dialog.summary
        function onTemplateSaved(id, title, body) { if (dialog.opened) dialog.select(id, title, body) }
        function onTemplateDeleted() { if (dialog.opened) { const f = dialog.summary.builtInTemplates[0]; dialog.select(f.id, f.title, f.body) } }
    }
    component Row_: Rectangle {
        required property var modelData
        objectName: "template-" + modelData.id
        width: 232; height: 32; radius: 6
        color: dialog.selectedId === modelData.id ? Theme.alpha(Theme.primary, 0.12) : "transparent"
        Text { anchors.verticalCenter: parent.verticalCenter; x: 8; width: parent.width - 16; elide: Text.ElideRight
               textFormat: Text.PlainText
               text: parent.modelData.title; font: Theme.textFont("bodyMedium"); color: Theme.ink }
        MouseArea { anchors.fill: parent; onClicked: dialog.select(parent.modelData.id, parent.modelData.title, parent.modelData.body) }
    }
    // Its own size, inside the window however small that is.
    width: parent ? Math.min(760, parent.width - 32) : 760
    height: parent ? Math.min(580, parent.height - 32) : 580
    RowLayout {
        anchors.fill: parent
        ScrollView {
            Layout.preferredWidth: 240; Layout.fillHeight: true
            Column {
                spacing: 2
                Text { text: "기본 템플릿"; font: Theme.textFont("bodySmall"); color: Theme.secondaryText; topPadding: 4; bottomPadding: 4 }
                Repeater { model: dialog.summary ? dialog.summary.builtInTemplates : []; delegate: Row_ {} }
                Text { text: "내 템플릿"; font: Theme.textFont("bodySmall"); color: Theme.secondaryText; topPadding: 8; bottomPadding: 4 }
                Repeater { model: dialog.summary ? dialog.summary.ownTemplates : []; delegate: Row_ {} }
                AppButton { objectName: "template-new"; kind: "text"; icon: "plus"; text: "템플릿 추가"; onClicked: editor.edit("", "", "") }
            }
        }
        Rectangle { Layout.fillHeight: true; width: 1; color: Theme.divider }
        ColumnLayout {
            Layout.fillWidth: true; Layout.fillHeight: true
            RowLayout {
                Text { objectName: "template-selected-title"; Layout.fillWidth: true; textFormat: Text.PlainText; text: dialog.selectedTitle
                       font: Theme.textFont("titleMedium"); color: Theme.ink }
                AppButton { objectName: "template-copy"; visible: dialog.builtIn; kind: "tonal"; text: "복사해서 고치기"
                            onClicked: editor.edit("", dialog.selectedTitle + " (내 템플릿)", dialog.selectedBody) }
                AppButton { objectName: "template-edit-" + dialog.selectedId; visible: !dialog.builtIn; kind: "text"; iconOnly: true
                            icon: "pencil-simple"; tooltip: "템플릿 편집"
                            onClicked: editor.edit(dialog.selectedId, dialog.selectedTitle, dialog.selectedBody) }
                AppButton { objectName: "template-delete-" + dialog.selectedId; visible: !dialog.builtIn; kind: "text"; iconOnly: true
                            icon: "trash"; tooltip: "템플릿 삭제"; onClicked: dialog.summary.deleteTemplate(dialog.selectedId) }
            }
            Text { text: "AI가 이 순서와 제목으로 요약합니다."; font: Theme.textFont("bodySmall"); color: Theme.secondaryText }
            Rectangle {
                Layout.fillWidth: true; Layout.fillHeight: true
                radius: 8; border.color: Theme.outlineVariant; color: "transparent"
                ScrollView {
                    id: previewScroll
                    anchors.fill: parent; anchors.margins: 8
                    // Wraps at the view's width: the content's own would be the unwrapped text.
                    contentWidth: availableWidth
                    Text { objectName: "template-preview"; textFormat: Text.PlainText; text: dialog.selectedBody; wrapMode: Text.Wrap
                           width: previewScroll.availableWidth; font: Theme.textFont("bodyMedium"); color: Theme.ink }
                }
            }
        }
    }
    footer: RowLayout {
        Item { Layout.fillWidth: true }
        AppButton { objectName: "template-close"; kind: "text"; text: "닫기"; onClicked: dialog.close() }
        AppButton { objectName: "template-use"; text: "요약 만들기"
                    onClicked: { dialog.chosen(dialog.selectedId, dialog.selectedTitle, dialog.selectedBody); dialog.close() } }
        Item { width: 8 }
    }

    Dialog {
        id: editor
        objectName: "template-editor"
        property string editId
        title: editId.length > 0 ? "템플릿 편집" : "템플릿 추가"
        modal: true
        parent: Overlay.overlay
        anchors.centerIn: parent
        function edit(id, title, body) { editId = id; titleField.text = title; bodyField.text = body; open(); titleField.forceActiveFocus() }
        ColumnLayout {
            implicitWidth: 480
            TextField { id: titleField; objectName: "template-title"; Layout.fillWidth: true; placeholderText: "템플릿 제목" }
            TextArea { id: bodyField; textFormat: TextEdit.PlainText; objectName: "template-body"; Layout.fillWidth: true; Layout.preferredHeight: 160
                       placeholderText: "# 고객 요구사항\n# 우리 제안\n## 가격\n## 일정\n# 다음 단계 (담당자, 기한)" }
        }
        footer: RowLayout {
            Item { Layout.fillWidth: true }
            AppButton { kind: "text"; text: "취소"; onClicked: editor.close() }
            AppButton { objectName: "template-save"; text: "저장"
                        onClicked: {
                            if (titleField.text.trim().length === 0 || bodyField.text.trim().length === 0) return
                            dialog.summary.saveTemplate(titleField.text, bodyField.text, editor.editId)
                            editor.close()
                        } }
            Item { width: 8 }
        }
    }
}
