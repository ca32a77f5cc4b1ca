import QtQuick
import QtQuick.Layouts

// The note's material: a button to add it, or its summary and "편집".
// `model`: BriefingCardModel.
Item {
    id: card
    objectName: "briefing-card"
    property var model
    readonly property bool empty: model ? model.empty : true
    implicitWidth: row.implicitWidth
    implicitHeight: row.implicitHeight

    function openDialog() {
        dialog.model = card.model.openDialog()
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
        Text {
            objectName: "briefing-summary"
            visible: !card.empty
            Layout.maximumWidth: Math.max(0, card.width - 80)
            text: card.model ? card.model.summary : ""
            elide: Text.ElideRight
            color: Theme.secondaryText
            font.family: Theme.family; font.pixelSize: 13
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

    BriefingDialog { id: dialog }
}
