import QtQuick
import Orvane.Screens.Shared
// A message at the bottom of the page for 4 s.
Rectangle {
    id: snackBar
    objectName: "settings-snack-bar"
    function show(text) { snackText.text = text; visible = true; snackTimer.restart() }
    readonly property string text: snackText.text
    visible: false
    z: 100
    anchors.horizontalCenter: parent.horizontalCenter
    anchors.bottom: parent.bottom
    anchors.bottomMargin: 80
    width: Math.min(Theme.snackBarWidth, parent.width - 48)
    height: snackText.implicitHeight + 20
    radius: 8
    color: Theme.inverseSurface
    AppText {
        id: snackText
        objectName: "settings-snack-text"
        anchors.centerIn: parent
        width: parent.width - 32
        wrapMode: Text.Wrap
        color: Theme.inkOnInverse
        textStyle: "bodyLarge"
    }
    Timer { id: snackTimer; interval: 4000; onTriggered: snackBar.visible = false }
}
