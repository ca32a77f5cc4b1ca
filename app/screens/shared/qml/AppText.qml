import QtQuick

// A text in one of the theme's named styles ("bodyMedium", "titleSmall", …):
// its size, weight, letter spacing, line height and, where the style has
// one, colour. A screen may still set its own colour or weight on top.
// Plain by default: what it shows is mostly the user's or a model's data, and
// a tag in it is drawn as written. An item that means markup sets its own
// format over content it has escaped.
Text {
    textFormat: Text.PlainText
    property string textStyle: "bodyMedium"
    readonly property var styleSpec: Theme.textStyles[textStyle] || Theme.textStyles.bodyMedium
    color: styleSpec.color !== undefined ? styleSpec.color : Theme.ink
    font.family: Theme.family
    font.pixelSize: styleSpec.size
    font.weight: styleSpec.weight
    font.letterSpacing: styleSpec.letterSpacing
    // Line heights are multiples of the font size, as the styles give them.
    lineHeightMode: styleSpec.lineHeight !== 1.0 ? Text.FixedHeight : Text.ProportionalHeight
    lineHeight: styleSpec.lineHeight !== 1.0 ? Math.round(styleSpec.size * styleSpec.lineHeight) : 1.0
}
