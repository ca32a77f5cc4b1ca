import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Screens.Shared
// "여러 개 붙여넣기": one term a line, "term | form, form".
Dialog {
    id: dialog
    objectName: "glossary-paste-dialog"
    signal answered(string text)
    title: "여러 개 붙여넣기"
    modal: true
    parent: Overlay.overlay
    anchors.centerIn: parent
    width: 520
    closePolicy: Popup.CloseOnEscape
    font.family: Theme.family
    header: Label {
        textFormat: Text.PlainText
        text: dialog.title
        padding: 20
        bottomPadding: 4
        font: Theme.textFont("headlineSmall")
        color: Theme.ink
    }
    onAboutToShow: field.forceActiveFocus()
    contentItem: ColumnLayout {
        spacing: 6
        TextArea {
            id: field
            objectName: "glossary-paste-text"
            Layout.fillWidth: true
            Layout.preferredHeight: Math.min(14, Math.max(8, lineCount)) * 20 + 16
            placeholderText: "HBM3E | 에이치비엠 쓰리이, HBM 3E\n오하린 과장\nTSV | 티에스브이"
            wrapMode: TextEdit.Wrap
            font: Theme.textFont("bodyLarge")
        }
        Text {
            Layout.fillWidth: true
            text: "한 줄에 하나씩. \"용어 | 잘못 받아 적는 형태, 형태\"로 쓰면 그 형태를 용어로 고칩니다."
            wrapMode: Text.Wrap
            maximumLineCount: 2
            font.family: Theme.family; font.pixelSize: 11; color: Theme.secondaryText
        }
    }
    footer: RowLayout {
        spacing: 8
        Item { Layout.fillWidth: true }
        AppButton { objectName: dialog.objectName + "-cancel"; kind: "text"; text: "취소"; Layout.bottomMargin: 12; onClicked: dialog.close() }
        AppButton {
            objectName: "glossary-paste-save"
            Layout.rightMargin: 16; Layout.bottomMargin: 12
            kind: "filled"; text: "넣기"
            onClicked: { const text = field.text; dialog.close(); dialog.answered(text) }
        }
    }
}
