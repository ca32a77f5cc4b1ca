import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import ".."
import Orvane.Screens.Shared

// One mark or memo: its time (seeks and plays), delete, and its text.
Rectangle {
    id: tile
    required property var mark
    property string shownText: mark.text
    signal timeTapped()
    signal textTapped()
    signal deleteTapped()
    objectName: "mark-" + mark.id
    implicitHeight: tileColumn.implicitHeight + 16
    radius: 10
    color: Theme.surfaceContainer
    ColumnLayout {
        id: tileColumn
        anchors.fill: parent; anchors.margins: 8
        spacing: 4
        RowLayout {
            AppText {
                objectName: "mark-time-" + tile.mark.id
                text: tile.mark.timeText
                font.family: Theme.monoFamily; textStyle: "bodySmall"; font.weight: Font.Medium; color: Theme.primary
                MouseArea { anchors.fill: parent; onClicked: tile.timeTapped() }
            }
            Item { Layout.fillWidth: true }
            AppButton { objectName: "mark-delete-" + tile.mark.id; kind: "text"; iconOnly: true; icon: "x"
                        tooltip: "삭제"; implicitHeight: 24; onClicked: tile.deleteTapped() }
        }
        AppText {
            objectName: "mark-text-" + tile.mark.id
            Layout.fillWidth: true
            text: tile.shownText.length > 0 ? tile.shownText : "—"
            wrapMode: Text.Wrap; maximumLineCount: 6; elide: Text.ElideRight
            textStyle: "bodyMedium"; color: Theme.ink
            MouseArea { anchors.fill: parent; onClicked: tile.textTapped() }
        }
    }
}
