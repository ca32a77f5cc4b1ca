import QtQuick

// A short text at the end of a sidebar row: a shortcut or a count.
AppText {
    textStyle: "labelSmall"
    font.pixelSize: 11
    font.letterSpacing: 0.5
    color: Theme.alpha(Theme.secondaryText, 0.7)
}
