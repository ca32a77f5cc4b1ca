import QtQuick
import QtQuick.Layouts
import Orvane.Screens.Shared
Rectangle {
    Layout.fillWidth: true
    Layout.leftMargin: 16
    Layout.rightMargin: 16
    implicitHeight: 1
    color: Theme.divider
}
