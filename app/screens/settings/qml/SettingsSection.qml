import QtQuick
import QtQuick.Layouts
import Orvane.Screens.Shared
// A titled card of rows, separated by thin dividers inset 16 on both sides.
ColumnLayout {
    id: section
    property string title
    property string subtitle
    default property alias rows: card.data
    Layout.fillWidth: true
    spacing: 6
    AppText {
        text: section.title
        textStyle: "titleMedium"
        color: Theme.ink
    }
    AppText {
        visible: section.subtitle.length > 0
        Layout.fillWidth: true
        text: section.subtitle
        // One line: a wrapped text inside nested layouts keeps a stale height.
        elide: Text.ElideRight
        textStyle: "bodySmall"
        color: Theme.secondaryText
    }
    Rectangle {
        Layout.fillWidth: true
        Layout.topMargin: 4
        implicitHeight: card.implicitHeight
        radius: 12
        color: Theme.surface
        border.color: Theme.divider
        ColumnLayout {
            id: card
            anchors.left: parent.left
            anchors.right: parent.right
            spacing: 0
        }
    }
    Item { Layout.preferredHeight: 18 }
}
