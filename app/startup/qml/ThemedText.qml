import QtQuick
import Orvane.Screens.Shared

// A text in one of the theme's styles ("bodyMedium", "headlineSmall", …).
Text {
    required property AppTheme theme
    property string textStyle: "bodyMedium"
    readonly property var style: theme.textStyles[textStyle]
    color: style.color !== undefined ? style.color : theme.onSurface
    font.family: theme.fontFamily
    font.pixelSize: style.size
    font.weight: style.weight
    font.letterSpacing: style.letterSpacing
    lineHeight: style.lineHeight
    wrapMode: Text.WordWrap
}
