import QtQuick
import QtQuick.Layouts
import Orvane.Screens.Shared
import Orvane.Screens.Notes

// One note found by the search: kind badge, title, the snippet with the
// matches marked, where it was found, folder and date when wide, length.
Rectangle {
    id: tile
    required property string key
    required property string title
    required property color badgeColor
    required property string icon
    required property string snippetHtml
    required property string where
    required property string folderLabel
    required property string dateLabel
    required property string lengthText
    property bool wide: true
    signal tapped()
    objectName: "search-hit-" + key
    implicitHeight: 72
    radius: 12
    color: mouse.containsMouse ? Theme.alpha(Theme.primary, 0.04) : "transparent"
    MouseArea { id: mouse; anchors.fill: parent; hoverEnabled: true; cursorShape: Qt.PointingHandCursor; onClicked: tile.tapped() }
    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 12; anchors.rightMargin: 12
        spacing: 12
        Rectangle {
            Layout.preferredWidth: 40; Layout.preferredHeight: 40
            radius: 20
            color: tile.badgeColor
            Icon { anchors.centerIn: parent; name: tile.icon; size: 20; color: Theme.inkOnColor }
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 3
            AppText {
                Layout.fillWidth: true
                text: tile.title
                elide: Text.ElideRight
                textStyle: "titleMedium"
                color: Theme.ink
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                Rectangle {
                    objectName: "search-where-" + tile.key
                    property string text: tile.where
                    implicitWidth: whereText.implicitWidth + 12
                    implicitHeight: whereText.implicitHeight + 4
                    radius: 6
                    color: Theme.alpha(Theme.primary, 0.10)
                    Text {
                        id: whereText
                        anchors.centerIn: parent
                        textFormat: Text.PlainText
                        text: tile.where
                        font.family: Theme.family; font.pixelSize: 11; font.weight: Font.Medium
                        color: Theme.primary
                    }
                }
                AppText {
                    objectName: "search-snippet-" + tile.key
                    Layout.fillWidth: true
                    textFormat: Text.StyledText
                    text: tile.snippetHtml
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    textStyle: "bodyMedium"
                    color: Theme.secondaryText
                }
            }
        }
        AppText {
            visible: tile.wide
            Layout.preferredWidth: 110
            text: tile.folderLabel
            elide: Text.ElideRight
            textStyle: "bodyMedium"; color: Theme.secondaryText
        }
        AppText {
            visible: tile.wide
            Layout.preferredWidth: 170
            text: tile.dateLabel
            elide: Text.ElideRight
            textStyle: "bodyMedium"; color: Theme.secondaryText
        }
        AppText {
            Layout.preferredWidth: 64
            horizontalAlignment: Text.AlignRight
            text: tile.lengthText
            font.family: Theme.monoFamily; textStyle: "bodyMedium"; color: Theme.outline
        }
    }
}
