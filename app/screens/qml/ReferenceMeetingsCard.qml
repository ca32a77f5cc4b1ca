import QtQuick
import QtQuick.Layouts

// Which past meetings the note leans on. `model`: ReferenceMeetingsCardModel.
Item {
    id: card
    objectName: "related-card"
    property var model
    implicitWidth: row.implicitWidth
    implicitHeight: row.implicitHeight

    function openPicker() {
        picker.model = card.model.choose()
        picker.open()
    }

    RowLayout {
        id: row
        anchors.fill: parent
        spacing: 12
        AppButton {
            objectName: "related-pick"
            kind: "tonal"
            icon: "clock-counter-clockwise"
            text: "지난 회의 참조하기"
            onClicked: card.openPicker()
        }
        Text {
            objectName: "related-summary"
            Layout.fillWidth: true
            text: card.model ? card.model.summary : ""
            elide: Text.ElideRight
            maximumLineCount: 1
            color: Theme.secondaryText
            font.family: Theme.family; font.pixelSize: 13
        }
    }

    ReferenceMeetingsView { id: picker }
}
