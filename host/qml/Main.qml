import QtQuick
import QtQuick.Window

Window {
    id: root
    objectName: "mainWindow"
    title: "Orvane"
    color: "#ffffff"
    visible: false

    Item {
        id: placeholderRoot
        objectName: "placeholderRoot"
        anchors.fill: parent

        Text {
            anchors.centerIn: parent
            text: "Orvane"
            font.pixelSize: 28
            color: "#1f2328"
        }
    }
}
