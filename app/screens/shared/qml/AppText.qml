import QtQuick

// A text in one of the theme's named styles ("bodyMedium", "titleSmall", …):
// its size, weight, letter spacing, line height and, where the style has
// one, colour. A screen may still set its own colour or weight on top.
Text {
    property string textStyle: "bodyMedium"
    readonly property var style: Theme.textStyles[textStyle] || Theme.textStyles.bodyMedium
    color: style.color !== undefined ? style.color : Theme.ink
    font.family: Theme.family
    font.pixelSize: style.size
    font.weight: style.weight
    font.letterSpacing: style.letterSpacing
    // Line heights are multiples of the font size, as the styles give them.
    lineHeightMode: style.lineHeight !== 1.0 ? Text.FixedHeight : Text.ProportionalHeight
    lineHeight: style.lineHeight !== 1.0 ? Math.round(style.size * style.lineHeight) : 1.0
}
