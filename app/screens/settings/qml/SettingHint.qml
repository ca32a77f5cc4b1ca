import QtQuick
import QtQuick.Layouts
import Orvane.Screens.Shared
// An information icon and a text on a lightly tinted box.
Rectangle {
    id: hint
    property string text
    Layout.fillWidth: true
    implicitHeight: hintRow.implicitHeight + 16
    radius: 8
    color: Theme.alpha(Theme.primary, 0.06)
    RowLayout {
        id: hintRow
        anchors.fill: parent
        anchors.margins: 8
        spacing: 8
        Icon { name: "info"; size: 16; color: Theme.primary; Layout.alignment: Qt.AlignTop }
        AppText {
            objectName: hint.objectName.length > 0 ? hint.objectName + "-text" : ""
            Layout.fillWidth: true
            text: hint.text
            wrapMode: Text.Wrap
            textStyle: "bodySmall"
            color: Theme.ink
        }
    }
}
