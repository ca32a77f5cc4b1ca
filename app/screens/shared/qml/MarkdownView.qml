import QtQuick

// Markdown the app rendered to safe rich text (`safeMarkdownHtml`):
// selectable, it names nothing to load. A tapped link only reaches
// linkActivated; nothing opens unless the page handles it. Without html
// the placeholder shows as plain text.
TextEdit {
    id: view
    property string html
    property string placeholder: "—"
    readOnly: true
    selectByMouse: true
    wrapMode: TextEdit.Wrap
    textFormat: html.length > 0 ? TextEdit.RichText : TextEdit.PlainText
    text: html.length > 0 ? html : placeholder
    color: Theme.ink
    font: Theme.textFont("bodyLarge")
    HoverHandler { cursorShape: view.hoveredLink.length > 0 ? Qt.PointingHandCursor : Qt.IBeamCursor }
}
