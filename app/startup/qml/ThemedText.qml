import QtQuick

// A text in one of the theme's styles.
Text {
    required property AppTheme theme
    property var textStyle: theme ? theme.bodyMedium : null
    color: theme ? (textStyle === theme.bodySmall ? theme.secondaryText : theme.text) : "#1F2328"
    font.family: theme ? theme.fontFamily : ""
    font.pixelSize: textStyle ? textStyle.size : 13
    font.weight: textStyle ? textStyle.weight : Font.Normal
    font.letterSpacing: textStyle ? textStyle.spacing : 0
    lineHeight: textStyle ? textStyle.lineHeight : 1.0
    wrapMode: Text.WordWrap
}
