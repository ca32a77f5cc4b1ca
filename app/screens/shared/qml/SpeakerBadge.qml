import QtQuick
import QtQuick.Controls

// A speaker's round mark: the speaker's number or initial, or the source's
// icon for a line nobody was assigned to. `glyph` and `fill` come from the
// lines model.
Rectangle {
    id: badge
    property string speakerKey
    property string source
    property string glyph
    property color fill
    property real size: 24
    property bool tappable: false
    signal tapped()

    implicitWidth: size
    implicitHeight: size
    width: size
    height: size
    radius: size / 2
    color: fill

    Icon {
        objectName: "speaker-badge-icon"
        visible: badge.speakerKey.length === 0
        anchors.centerIn: parent
        name: badge.source === "mic" ? "microphone" : "speaker-high"
        size: badge.size / 2
        color: Theme.inkOnColor
    }
    Text {
        objectName: "speaker-badge-glyph"
        visible: badge.speakerKey.length > 0
        anchors.centerIn: parent
        textFormat: Text.PlainText
        text: badge.glyph
        color: Theme.inkOnColor
        font.family: Theme.family
        font.pixelSize: Math.round(badge.size * 0.5)
        font.weight: Font.Bold
    }
    // The press shade stays inside the circle.
    Rectangle {
        anchors.fill: parent
        radius: parent.radius
        color: Theme.inkOnColor
        opacity: tap.pressed ? 0.28 : tap.containsMouse ? 0.14 : 0
    }
    MouseArea {
        id: tap
        anchors.fill: parent
        enabled: badge.tappable
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: badge.tapped()
    }
    ToolTip.visible: badge.tappable && tap.containsMouse
    ToolTip.text: "참석자 변경"
    ToolTip.delay: Theme.tooltipDelay
    Accessible.role: badge.tappable ? Accessible.Button : Accessible.StaticText
    Accessible.name: badge.tappable ? "참석자 변경" : badge.glyph
}
