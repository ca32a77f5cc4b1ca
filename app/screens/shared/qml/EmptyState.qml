import QtQuick
import QtQuick.Layouts

Item {
    id: empty
    property string icon
    property string title
    property string hint
    property bool compact: false
    implicitHeight: column.implicitHeight + 48
    implicitWidth: Math.min(420, column.implicitWidth + 48)
    ColumnLayout {
        id: column
        anchors.centerIn: parent
        width: Math.min(420, empty.width - 48)
        spacing: 0
        Rectangle {
            Layout.alignment: Qt.AlignHCenter
            width: empty.compact ? 44 : 64
            height: width
            radius: empty.compact ? 12 : 20
            color: Theme.alpha(Theme.primaryContainer, 0.6)
            Icon { anchors.centerIn: parent; name: empty.icon; size: empty.compact ? 22 : 30; color: Theme.primary }
        }
        Item { Layout.preferredHeight: empty.compact ? 12 : 16 }
        Text {
            objectName: "empty-title"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: empty.title
            font.family: Theme.family
            font.pixelSize: empty.compact ? 14 : 16
            font.weight: Font.DemiBold
            color: Theme.ink
            wrapMode: Text.Wrap
        }
        Item { Layout.preferredHeight: 6; visible: empty.hint.length > 0 }
        Text {
            visible: empty.hint.length > 0
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: empty.hint
            font.family: Theme.family
            font.pixelSize: 13
            color: Theme.outline
            wrapMode: Text.Wrap
        }
    }
}
