import QtQuick
import QtQuick.Layouts
import Orvane.Screens
import Orvane.Screens.Shared
// Which past meetings the note leans on. `model`: ReferenceMeetingsCardModel.
Item {
    id: card
    objectName: "related-card"
    required property ReferenceMeetingsCardModel model
    implicitWidth: row.implicitWidth
    implicitHeight: row.implicitHeight

    // One picker per opening, over the card's fresh picker state.
    function openPicker() {
        const picker = pickerComponent.createObject(card, { model: card.model.choose() })
        picker.closed.connect(picker.destroy)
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
        AppText {
            objectName: "related-summary"
            Layout.fillWidth: true
            text: card.model ? card.model.summary : ""
            elide: Text.ElideRight
            maximumLineCount: 1
            color: Theme.secondaryText
            textStyle: "bodyMedium"
        }
    }

    Component { id: pickerComponent; ReferenceMeetingsView {} }
}
