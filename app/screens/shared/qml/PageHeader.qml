import QtQuick
import QtQuick.Layouts

Item {
    id: header
    property string title
    property string subtitle
    default property alias actions: actionRow.data
    // Shown before the title, with a gap of 8.
    property Item leading: null
    implicitHeight: 52
    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        spacing: 8
        Item {
            id: leadingSlot
            visible: header.leading !== null
            Layout.preferredWidth: header.leading ? header.leading.implicitWidth : 0
            Layout.preferredHeight: header.leading ? header.leading.implicitHeight : 0
            children: header.leading ? [header.leading] : []
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 0
            Text {
                objectName: "page-title"
                Layout.fillWidth: true
                text: header.title
                font.family: Theme.family
                font.pixelSize: 18
                font.weight: Font.DemiBold
                color: Theme.ink
                elide: Text.ElideRight
                maximumLineCount: 2
            }
            Text {
                objectName: "page-subtitle"
                Layout.fillWidth: true
                visible: header.subtitle.length > 0
                text: header.subtitle
                font.family: Theme.family
                font.pixelSize: 12
                color: Theme.secondaryText
                elide: Text.ElideRight
                maximumLineCount: 2
            }
        }
        Row { id: actionRow; spacing: 6 }
    }
    Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: Theme.divider }
}
