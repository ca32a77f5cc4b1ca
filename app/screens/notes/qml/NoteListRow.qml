import QtQuick
import QtQuick.Layouts
import Orvane.Screens.Shared
import Orvane.Screens.Notes

// A plain row of a note: kind icon, title, date and status, and the
// caller's actions at the end.
Rectangle {
    id: row
    required property string key
    required property string title
    required property string icon
    required property string statusLine
    default property alias actions: actionRow.data
    objectName: "meeting-" + key
    implicitHeight: 60
    radius: 8
    color: hover.hovered ? Theme.alpha(Theme.primary, 0.04) : "transparent"
    HoverHandler { id: hover }
    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 12; anchors.rightMargin: 12
        spacing: 12
        Item {
            Layout.preferredWidth: 20
            Icon { anchors.centerIn: parent; name: row.icon; size: 18; color: Theme.outline }
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            AppText {
                objectName: "row-title-" + row.key
                Layout.fillWidth: true
                text: row.title
                elide: Text.ElideRight
                textStyle: "titleMedium"; font.weight: Font.Medium
                color: Theme.ink
            }
            AppText {
                Layout.fillWidth: true
                text: row.statusLine
                elide: Text.ElideRight
                textStyle: "bodyMedium"
                color: Theme.secondaryText
            }
        }
        RowLayout { id: actionRow; spacing: 4 }
    }
}
