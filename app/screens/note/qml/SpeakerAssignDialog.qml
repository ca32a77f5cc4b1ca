import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import ".."
import Orvane.Screens.Note
import Orvane.Screens.Shared

// Names the speaker of a line for a chosen scope.
Dialog {
    id: dialog
    objectName: "speaker-dialog"
    property NotePageModel page
    property int segmentId: -1
    property string scope: "all"
    property var candidates: []
    title: "참석자 변경"
    modal: true
    padding: 20
    width: 380
    anchors.centerIn: Overlay.overlay
    function openFor(id) {
        segmentId = id
        nameField.text = page.lineSpeakerLabel(id)
        candidates = page.speakerCandidates()
        scope = "all"
        open()
        nameField.forceActiveFocus()
    }
    function save() {
        if (nameField.text.trim().length === 0)
            return
        page.renameSpeaker(segmentId, nameField.text.trim(), scope)
        close()
    }
    ColumnLayout {
        anchors.fill: parent
        Label { text: "이름"; font: Theme.textFont("bodySmall"); color: Theme.secondaryText }
        TextField { id: nameField; objectName: "speaker-name"; Layout.fillWidth: true; onAccepted: dialog.save() }
        Flow {
            Layout.fillWidth: true
            spacing: 6
            Repeater {
                model: dialog.candidates
                delegate: AppButton { required property string modelData; objectName: "speaker-choice-" + modelData
                                      kind: "tonal"; text: modelData; implicitHeight: 28; onClicked: nameField.text = modelData }
            }
        }
        RadioButton { objectName: "speaker-scope-only"; text: "이 구간만"; checked: dialog.scope === "only"; onClicked: dialog.scope = "only" }
        RadioButton { objectName: "speaker-scope-from"; text: "이 구간부터 (같은 참석자가 말한 뒤쪽 구간)"; checked: dialog.scope === "from"; onClicked: dialog.scope = "from" }
        RadioButton { objectName: "speaker-scope-all"; text: "전체 구간 (같은 참석자가 말한 모든 구간)"; checked: dialog.scope === "all"; onClicked: dialog.scope = "all" }
    }
    footer: RowLayout {
        Item { Layout.fillWidth: true }
        AppButton { kind: "text"; text: "취소"; onClicked: dialog.close() }
        AppButton { objectName: "speaker-save"; text: "저장"; onClicked: dialog.save() }
        Item { width: 8 }
    }
}
