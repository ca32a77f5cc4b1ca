import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import ".."
import Orvane.Screens.Note
import Orvane.Screens.Shared

// The transcript grouped into speaker turns, with the speakers' talk times.
ListView {
    id: minutes
    objectName: "minutes"
    property NotePageModel page
    signal speakerRequested(int segmentId)
    readonly property PlaybackController controller: page ? page.controller : null
    clip: true
    leftMargin: 24; rightMargin: 16; topMargin: 8; bottomMargin: 24
    spacing: 12
    model: page ? page.minutesBlocks : []
    header: Flow {
        width: minutes.width - 40
        spacing: 8
        bottomPadding: 12
        visible: minutes.controller !== null && !minutes.controller.hideSpeakers
        Repeater {
            model: minutes.page && !minutes.controller.hideSpeakers ? minutes.page.speakerChips : []
            delegate: Row {
                id: chip
                required property var modelData
                objectName: "minutes-speaker-" + modelData.key
                spacing: 6
                SpeakerLabel { text: chip.modelData.label; fill: chip.modelData.color
                               tappable: true; tip: ""; onTapped: minutes.controller.toggleSpeakerFilter(chip.modelData.key) }
                Text { anchors.verticalCenter: parent.verticalCenter; textFormat: Text.PlainText; text: chip.modelData.time
                       font.family: Theme.monoFamily; font.pixelSize: Theme.textStyles.bodySmall.size; color: Theme.secondaryText }
            }
        }
    }
    delegate: Rectangle {
        id: block
        required property var modelData
        objectName: "minutes-block-" + modelData.firstId
        width: minutes.width - 40
        height: blockColumn.implicitHeight + 24
        radius: 12
        border.width: 1; border.color: Theme.outlineVariant
        color: minutes.page && modelData.ids.indexOf(minutes.page.activeSegmentId) >= 0 ? Theme.alpha(Theme.primary, 0.08) : Theme.surface
        ColumnLayout {
            id: blockColumn
            anchors.fill: parent; anchors.margins: 12
            spacing: 6
            RowLayout {
                spacing: 8
                Rectangle { visible: minutes.controller !== null && !minutes.controller.hideSpeakers; width: 10; height: 10; radius: 5; color: block.modelData.color }
                Text {
                    objectName: "minutes-name-" + block.modelData.firstId
                    visible: minutes.controller !== null && !minutes.controller.hideSpeakers
                    textFormat: Text.PlainText
                    text: block.modelData.name
                    font.family: Theme.family; font.pixelSize: Theme.textStyles.titleSmall.size; font.weight: Font.Bold; color: Theme.ink
                    MouseArea { anchors.fill: parent; onClicked: minutes.speakerRequested(block.modelData.firstId) }
                }
                Text {
                    textFormat: Text.PlainText
                    text: block.modelData.startText
                    font.family: Theme.monoFamily; font.pixelSize: Theme.textStyles.bodySmall.size; color: Theme.secondaryText
                    MouseArea { anchors.fill: parent; onClicked: minutes.controller.seekAndPlay(block.modelData.startMs) }
                }
            }
            TextEdit {
                objectName: "minutes-text-" + block.modelData.firstId
                Layout.fillWidth: true
                readOnly: true; selectByMouse: true
                textFormat: TextEdit.RichText
                text: minutes.page ? minutes.page.minutesText(block.modelData.parts, minutes.page.activeSegmentId) : ""
                wrapMode: TextEdit.Wrap
                font: Theme.textFont("bodyLarge"); color: Theme.ink
                TapHandler { onTapped: minutes.controller.seekAndPlay(block.modelData.startMs) }
            }
        }
    }
}
