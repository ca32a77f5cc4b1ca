import QtQuick

// The source of a line: "마이크" or "시스템" in the source's colour, on that
// colour at 10 %.
Rectangle {
    id: tag
    property string source
    readonly property color tint: Theme.sourceColor(source)

    implicitWidth: Math.max(52, Math.min(96, name.implicitWidth + 12))
    implicitHeight: 20
    radius: 6
    color: Theme.alpha(tint, 0.10)
    Text {
        id: name
        anchors.fill: parent
        anchors.leftMargin: 6; anchors.rightMargin: 6
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        textFormat: Text.PlainText
        text: tag.source === "mic" ? "마이크" : "시스템"
        elide: Text.ElideRight
        maximumLineCount: 1
        color: tag.tint
        font.family: Theme.family; font.pixelSize: 11; font.weight: Font.DemiBold
    }
}
