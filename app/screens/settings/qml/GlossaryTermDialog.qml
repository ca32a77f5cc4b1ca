import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Screens.Shared
import Orvane.Screens.Settings

// "용어 추가" / "용어 고치기": the term, its misheard forms and a memo.
Dialog {
    id: dialog
    objectName: "glossary-term-dialog"
    property var row: null
    property GlossaryViewModel glossary
    signal answered(string term, string misreads, string memo)
    title: row ? "용어 고치기" : "용어 추가"
    modal: true
    parent: Overlay.overlay
    anchors.centerIn: parent
    width: 460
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
    onAboutToShow: {
        termField.text = row ? row.term : ""
        misreadsField.text = row ? row.misreads : ""
        memoField.text = row ? row.memo : ""
        termField.forceActiveFocus()
    }
    function confirm() {
        if (glossary.isBlank(termField.text))
            return
        dialog.answered(termField.text, misreadsField.text, memoField.text)
        dialog.close()
    }
    contentItem: ColumnLayout {
        spacing: 6
        Label { text: "용어 (바른 표기)"; font: Theme.textFont("bodySmall"); color: Theme.secondaryText }
        TextField {
            id: termField
            objectName: "glossary-term"
            Layout.fillWidth: true
            placeholderText: "예: HBM3E"
            font: Theme.textFont("bodyLarge")
            onAccepted: dialog.confirm()
        }
        Label { text: "잘못 받아 적는 형태 (선택)"; font: Theme.textFont("bodySmall"); color: Theme.secondaryText }
        TextArea {
            id: misreadsField
            textFormat: TextEdit.PlainText
            objectName: "glossary-misreads"
            Layout.fillWidth: true
            Layout.preferredHeight: Math.min(5, Math.max(2, lineCount)) * 20 + 16
            placeholderText: "에이치비엠 쓰리이\nHBM 3E"
            wrapMode: TextEdit.Wrap
            font: Theme.textFont("bodyLarge")
        }
        Text {
            Layout.fillWidth: true
            text: "한 줄에 하나씩. 회의가 끝나면 이 형태를 용어로 고칩니다."
            wrapMode: Text.Wrap
            font.family: Theme.family; font.pixelSize: 11; color: Theme.secondaryText
        }
        Label { text: "메모 (선택)"; font: Theme.textFont("bodySmall"); color: Theme.secondaryText }
        TextField {
            id: memoField
            objectName: "glossary-memo"
            Layout.fillWidth: true
            placeholderText: "예: 3분기 양산 제품"
            font: Theme.textFont("bodyLarge")
        }
    }
    footer: RowLayout {
        spacing: 8
        Item { Layout.fillWidth: true }
        AppButton { objectName: dialog.objectName + "-cancel"; kind: "text"; text: "취소"; Layout.bottomMargin: 12; onClicked: dialog.close() }
        AppButton {
            objectName: "glossary-save"
            Layout.rightMargin: 16; Layout.bottomMargin: 12
            kind: "filled"; text: "저장"
            onClicked: dialog.confirm()
        }
    }
}
