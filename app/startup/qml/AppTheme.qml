import QtQuick

// The application's two themes, made the same way from the brightness.
QtObject {
    id: theme
    // "light", "dark" or "system"; system follows the platform's palette.
    property string mode: "light"
    property bool systemDark: false
    readonly property bool dark: mode === "dark" || (mode === "system" && systemDark)

    readonly property color seed: "#FF6F0F"
    readonly property color primary: dark ? "#FF8A3D" : "#FF6F0F"
    readonly property color textOnPrimary: dark ? "#2A1100" : "#FFFFFF"
    readonly property color background: dark ? "#16171A" : "#FFFFFF"
    readonly property color surface: dark ? "#1E1F23" : "#FAFAFB"
    readonly property color surfaceContainer: dark ? "#26272C" : "#F3F4F6"
    readonly property color outline: dark ? "#3A3C42" : "#E3E5E8"
    readonly property color text: dark ? "#ECEDEF" : "#1F2328"
    readonly property color secondaryText: dark ? "#A3A7AE" : "#6B7078"

    // The five extra colours.
    readonly property QtObject palette: QtObject {
        readonly property color positive: theme.dark ? "#5BD69A" : "#1F9254"
        readonly property color brand: theme.dark ? "#FF8A3D" : "#FF6F0F"
        readonly property color brandSoft: theme.dark ? "#FFA866" : "#FF8636"
        readonly property color error: theme.dark ? "#FF8A80" : "#D93025"
        readonly property color danger: theme.dark ? "#FF6B6B" : "#D93025"
    }

    readonly property string fontFamily: "IBM Plex Sans KR"
    readonly property var fontFallbacks: ["Malgun Gothic", "Segoe UI", "Apple SD Gothic Neo"]

    // Text styles: pixel size, weight, letter spacing, line height.
    readonly property var headlineSmall: ({ size: 22, weight: Font.Bold, spacing: -0.2, lineHeight: 1.0 })
    readonly property var titleLarge: ({ size: 18, weight: Font.Bold, spacing: -0.1, lineHeight: 1.0 })
    readonly property var titleMedium: ({ size: 15, weight: Font.DemiBold, spacing: 0, lineHeight: 1.0 })
    readonly property var titleSmall: ({ size: 13, weight: Font.DemiBold, spacing: 0, lineHeight: 1.0 })
    readonly property var bodyLarge: ({ size: 14, weight: Font.Normal, spacing: 0, lineHeight: 1.5 })
    readonly property var bodyMedium: ({ size: 13, weight: Font.Normal, spacing: 0, lineHeight: 1.45 })
    readonly property var bodySmall: ({ size: 12, weight: Font.Normal, spacing: 0, lineHeight: 1.0 })
    readonly property var labelLarge: ({ size: 13, weight: Font.DemiBold, spacing: 0, lineHeight: 1.0 })

    readonly property int snackBarWidth: 480
    readonly property int tooltipDelay: 400
}
