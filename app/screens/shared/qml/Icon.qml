import QtQuick

// One glyph of the icon font; `fill` picks the filled weight.
Text {
    property string name
    property bool fill: false
    property real size: 18
    textFormat: Text.PlainText
    text: typeof Icons !== "undefined" && Icons ? Icons.glyph(fill ? name + "-fill" : name) : ""
    font.family: typeof Icons !== "undefined" && Icons ? (fill ? Icons.fillFamily : Icons.regularFamily) : ""
    font.pixelSize: size
    width: size
    height: size
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
    color: Theme.ink
}
