import QtQuick
import QtQuick.Layouts
import Orvane.Screens
import Orvane.Screens.Shared
// The note's material: a button to add it, or its summary and "편집".
// `model`: BriefingCardModel.
Item {
    id: card
    objectName: "briefing-card"
    required property BriefingCardModel model
    readonly property bool empty: model ? model.empty : true
    implicitWidth: row.implicitWidth
    implicitHeight: row.implicitHeight

    // One dialog per opening, over the card's fresh dialog state.
    function openDialog() {
        const dialog = dialogComponent.createObject(card, { model: card.model.openDialog() })
        dialog.closed.connect(dialog.destroy)
        dialog.open()
    }

    RowLayout {
        id: row
        anchors.fill: parent
        spacing: 8
        AppButton {
            objectName: "briefing-open"
            visible: card.empty
            kind: "tonal"
            icon: "file-arrow-up"
            text: "회의 자료 올리기"
            onClicked: card.openDialog()
        }
        AppText {
            objectName: "briefing-summary"
            visible: !card.empty
            Layout.maximumWidth: Math.max(0, card.width - 80)
            text: card.model ? card.model.summary : ""
            elide: Text.ElideRight
            color: Theme.secondaryText
            textStyle: "bodyMedium"
        }
        AppButton {
            objectName: "briefing-open"
            visible: !card.empty
            kind: "text"
            text: "편집"
            onClicked: card.openDialog()
        }
        Item { Layout.fillWidth: true }
    }

    Component { id: dialogComponent; BriefingDialog {} }
}
