import QtQuick
import QtQuick.Layouts
import Orvane.Screens
import Orvane.Screens.Shared
// Stored lines of the growing transcript and, under them, the partial
// results. `lines`: LiveTranscriptModel (row 0 newest); `partials`: LivePartialsModel.
Item {
    id: root
    required property LiveTranscriptModel lines
    required property LivePartialsModel partials
    readonly property alias listView: list

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        ListView {
            id: list
            objectName: "live-lines"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: root.lines
            verticalLayoutDirection: ListView.BottomToTop
            spacing: 14
            reuseItems: true
            delegate: RowLayout {
                width: ListView.view.width
                spacing: 12
                SpeakerBadge {
                    objectName: "speaker-" + segmentId
                    Layout.alignment: Qt.AlignTop
                    size: 32
                    speakerKey: model.speakerKey
                    source: model.source
                    glyph: badgeText
                    fill: badgeColor
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    RowLayout {
                        spacing: 8
                        AppText {
                            text: label
                            textStyle: "titleSmall"; font.weight: Font.Bold
                            color: Theme.ink
                        }
                        AppText {
                            text: timeText
                            font.family: Theme.monoFamily; textStyle: "bodySmall"; font.weight: Font.Medium
                            color: Theme.secondaryText
                        }
                    }
                    TextEdit {
                        objectName: "live-line-" + segmentId
                        Layout.fillWidth: true
                        readOnly: true
                        selectByMouse: true
                        wrapMode: TextEdit.Wrap
                        textFormat: TextEdit.PlainText
                        text: model.text
                        font: Theme.textFont("bodyLarge")
                        color: Theme.ink
                    }
                }
            }
        }
        Column {
            id: partialColumn
            objectName: "live-partials"
            Layout.alignment: Qt.AlignTop | Qt.AlignHCenter
            Layout.preferredWidth: Math.min(760, root.width)
            Layout.preferredHeight: root.partials && root.partials.count > 0 ? implicitHeight + 8 : 0
            Layout.topMargin: root.partials && root.partials.count > 0 ? 8 : 0
            visible: root.partials && root.partials.count > 0
            spacing: 6
            Repeater {
                model: root.partials
                delegate: Row {
                    objectName: key
                    spacing: 0
                    width: partialColumn.width
                    AppText {
                        width: 52
                        text: timeText
                        font.family: Theme.monoFamily; textStyle: "bodySmall"; font.weight: Font.Medium
                        color: Theme.secondaryText
                    }
                    SourceTag { id: sourceTag; source: model.source }
                    Item { width: 12; height: 1 }
                    AppText {
                        width: partialColumn.width - 52 - 12 - sourceTag.width
                        text: model.text
                        wrapMode: Text.Wrap
                        textStyle: "bodyLarge"
                        color: Theme.secondaryText
                    }
                }
            }
        }
    }
}
