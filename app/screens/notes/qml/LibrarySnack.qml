import QtQuick
import QtQuick.Layouts
import Orvane.Screens.Shared

// A message at the bottom of a page; a move to the trash offers its undo for 5 s.
Rectangle {
    id: snack
    objectName: "library-snack"
    property QtObject undo: null
    function show(text, undo) { snackText.text = text; snack.undo = undo; visible = true; snackTimer.interval = undo ? 5000 : 4000; snackTimer.restart() }
    visible: false
    z: 10
    anchors.horizontalCenter: parent.horizontalCenter
    anchors.bottom: parent.bottom
    anchors.bottomMargin: 24
    width: Math.min(Theme.snackBarWidth, parent.width - 48)
    height: snackRow.implicitHeight + 16
    radius: 8
    color: Theme.inverseSurface
    RowLayout {
        id: snackRow
        anchors.left: parent.left; anchors.right: parent.right; anchors.margins: 16
        anchors.verticalCenter: parent.verticalCenter
        spacing: 16
        AppText {
            id: snackText
            objectName: snack.objectName + "-text"
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            color: Theme.inkOnInverse
            textStyle: "bodyLarge"
        }
        AppButton {
            objectName: "snack-undo"
            visible: snack.undo !== null && snack.undo.available
            kind: "text"; text: "되돌리기"
            foreground: Theme.inversePrimary
            onClicked: { snack.undo.undo(); snack.visible = false }
        }
    }
    Timer { id: snackTimer; onTriggered: snack.visible = false }
}
