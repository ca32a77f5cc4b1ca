import QtQuick
import QtQuick.Window
import Orvane.Screens.Shared

Window {
    id: root
    objectName: "mainWindow"
    title: "Orvane"
    color: Theme.background
    visible: false

    Item {
        id: placeholderRoot
        objectName: "placeholderRoot"
        anchors.fill: parent

        Text {
            anchors.centerIn: parent
            text: "Orvane"
            font.pixelSize: 28
            color: Theme.ink
            font.family: Theme.family
        }
    }
}
