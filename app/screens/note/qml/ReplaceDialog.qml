import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import ".."
import Orvane.Screens.Shared

// A word and its replacement for the whole transcript.
Dialog {
    id: dialog
    objectName: "replace-dialog"
    signal answered(string find, string replacement)
    title: "단어 바꾸기"
    modal: true
    padding: 20
    width: 380
    anchors.centerIn: Overlay.overlay
    function openWith(findText) { fromField.text = findText; toField.text = ""; open(); fromField.forceActiveFocus() }
    ColumnLayout {
        anchors.fill: parent
        TextField { id: fromField; objectName: "replace-from"; Layout.fillWidth: true; placeholderText: "찾을 말" }
        TextField { id: toField; objectName: "replace-to"; Layout.fillWidth: true; placeholderText: "바꿀 말" }
    }
    footer: RowLayout {
        Item { Layout.fillWidth: true }
        AppButton { kind: "text"; text: "취소"; onClicked: dialog.close() }
        AppButton { objectName: "replace-save"; text: "모두 바꾸기"
                    onClicked: { dialog.answered(fromField.text, toField.text); dialog.close() } }
        Item { width: 8 }
    }
}
