import QtQuick
import QtQuick.Controls

// A speaker's box in the speaker's colour (the source's without a speaker),
// the name in bold; `text` and `fill` come from the lines model.
Rectangle {
    id: label
    property string text
    property color fill
    property bool tappable: false
    // What a tap does, when it is not the speaker's assignment.
    property string tip: "참석자 변경"
    signal tapped()

    implicitWidth: Math.max(36, Math.min(110, name.implicitWidth + 16))
    implicitHeight: name.implicitHeight + 6
    radius: 6
    color: fill

    AppText {
        id: name
        objectName: "speaker-label-text"
        anchors.fill: parent
        anchors.leftMargin: 8; anchors.rightMargin: 8
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        text: label.text
        wrapMode: Text.Wrap
        maximumLineCount: 2
        elide: Text.ElideRight
        color: Theme.surface
        textStyle: "bodySmall"; font.weight: Font.Bold
    }
    MouseArea {
        id: tap
        anchors.fill: parent
        enabled: label.tappable
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: label.tapped()
    }
    AppToolTip { visible: label.tappable && label.tip.length > 0 && tap.containsMouse; text: label.tip }
    Accessible.role: label.tappable ? Accessible.Button : Accessible.StaticText
    Accessible.name: label.text
}
