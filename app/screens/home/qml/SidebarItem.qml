import QtQuick
import QtQuick.Layouts
import Orvane.Screens.Shared

// One entry of the sidebar.
Item {
    id: item
    property string label
    property string icon
    property string selectedIcon
    property string shortcut
    property bool selected: false
    property bool nested: false
    property Item trailing: null
    signal tapped()
    implicitHeight: 38
    Layout.fillWidth: true

    Rectangle {
        anchors.fill: parent
        anchors.leftMargin: 10
        anchors.rightMargin: 10
        anchors.topMargin: 1
        anchors.bottomMargin: 1
        radius: 8
        color: item.selected ? Theme.alpha(Theme.primary, 0.11) : "transparent"
        Behavior on color { ColorAnimation { duration: 200 } }
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: item.nested ? 28 : 10
            anchors.rightMargin: 10
            spacing: 12
            Icon {
                readonly property bool useFill: item.selected && item.selectedIcon !== item.icon
                name: item.icon
                fill: useFill
                size: item.nested ? 17 : 19
                color: item.selected ? Theme.primary : Theme.alpha(Theme.ink, 0.82)
            }
            AppText {
                Layout.fillWidth: true
                textStyle: "bodyLarge"
                lineHeightMode: Text.ProportionalHeight
                lineHeight: 1.0
                text: item.label
                elide: Text.ElideRight
                maximumLineCount: 1
                font.weight: item.selected ? Font.DemiBold : Font.Medium
                color: item.selected ? Theme.primary : Theme.alpha(Theme.ink, 0.82)
            }
            SidebarCountBadge {
                objectName: item.objectName.length > 0 ? item.objectName + "-badge" : ""
                visible: item.shortcut.length > 0 && !item.trailing
                text: item.shortcut
            }
            Item {
                id: trailingHolder
                visible: item.trailing !== null
                implicitWidth: item.trailing ? item.trailing.implicitWidth : 0
                implicitHeight: item.trailing ? item.trailing.implicitHeight : 0
            }
        }
        MouseArea { anchors.fill: parent; z: -1; onClicked: item.tapped() }
    }
    Accessible.role: Accessible.Button
    Accessible.name: label
    Accessible.onPressAction: tapped()
    onTrailingChanged: if (trailing) trailing.parent = trailingHolder
}
