import QtQuick
import Orvane.Screens.Shared
// A 36 × 36 tile in the document type's colour.
Rectangle {
    id: tile
    property string sourceType
    property string typeColor
    readonly property color tint: typeColor.length > 0 ? typeColor : Theme.secondaryText
    width: 36
    height: 36
    radius: 10
    color: Qt.rgba(tint.r, tint.g, tint.b, 0.12)
    Icon {
        anchors.centerIn: parent
        size: 19
        color: tile.tint
        name: ({ "pdf": "file-pdf", "docx": "file-doc", "pptx": "file-ppt", "xlsx": "file-xls",
                 "md": "file-md", "meeting": "microphone" })[tile.sourceType] || "file-text"
    }
}
