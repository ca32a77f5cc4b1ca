import QtQuick
import QtQuick.Controls

// A tooltip whose text is drawn as written. Tips carry speaker names, file
// names and failure texts from notes and documents: never markup to render,
// never an image to load.
ToolTip {
    id: tip
    objectName: "app-tooltip"
    delay: Theme.tooltipDelay
    contentItem: Text {
        objectName: "app-tooltip-text"
        text: tip.text
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: tip.font
        color: tip.palette.toolTipText
    }
}
