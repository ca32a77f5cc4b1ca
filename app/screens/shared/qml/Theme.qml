pragma Singleton
import QtQuick
import Orvane.Screens.Shared

// The theme in force (light or dark, by the theme mode), as every screen
// reads it: its colour scheme, the app's status colours, fonts and text
// styles. A screen names colours only through here.
QtObject {
    readonly property AppTheme current: Themes.current
    readonly property bool dark: current.dark

    // Scheme
    readonly property color primary: current.primary
    readonly property color inkOnPrimary: current.onPrimary
    readonly property color primaryContainer: current.primaryContainer
    readonly property color inkOnPrimaryContainer: current.onPrimaryContainer
    readonly property color background: current.background
    readonly property color surface: current.surface
    readonly property color surfaceContainer: current.surfaceContainer
    readonly property color surfaceContainerHigh: current.surfaceContainerHigh
    readonly property color ink: current.onSurface
    readonly property color secondaryText: current.onSurfaceVariant
    readonly property color outline: current.outline
    readonly property color outlineVariant: current.outlineVariant
    readonly property color divider: current.divider
    readonly property color inverseSurface: current.inverseSurface
    readonly property color inkOnInverse: current.inverseOnSurface
    readonly property color inversePrimary: current.inversePrimary
    readonly property color tertiary: current.tertiary
    readonly property color disabled: current.disabled
    readonly property color schemeError: current.schemeError
    // What sits on the coloured badges and bars of every theme.
    readonly property color inkOnColor: "#FFFFFF"
    // Shadows, pressed layers and the dimming under drawers.
    readonly property color shade: "#000000"

    // The app's palette of the theme in force
    readonly property AppPalette palette: AppPalette.of
    readonly property color success: palette.success
    readonly property color progress: palette.progress
    readonly property color warning: palette.warning
    readonly property color error: palette.error
    readonly property color recording: palette.recording

    // Fixed colours of the screens, by brightness where they have two
    readonly property color highlight: current.highlight
    readonly property color highlighterIcon: current.highlighterIcon
    readonly property color systemAudio: current.systemAudio
    readonly property color kindPlanned: "#1F9254"
    readonly property color kindUpload: "#4AA8F0"
    readonly property color kindRecorded: "#FF6F0F"
    // A point or cluster without a cluster.
    readonly property color noCluster: "#9E9E9E"
    // The home banners' placeholders while their picture loads.
    readonly property var bannerTones: [["#3446F5", "#0ABEF5"], ["#1F9254", "#5BD69A"], ["#0A7EC2", "#6EC0F8"]]

    readonly property string family: current.fontFamily
    readonly property string monoFamily: current.monoFamily
    readonly property var textStyles: current.textStyles
    // The font of a named text style, for controls that take a whole font
    // (fields, labels); texts use AppText, which also takes the line height.
    function textFont(name) {
        const s = textStyles[name]
        return Qt.font({ family: family, pixelSize: s.size, weight: s.weight, letterSpacing: s.letterSpacing })
    }
    readonly property int snackBarWidth: current.snackBarWidth
    readonly property int tooltipDelay: current.tooltipDelay

    function speakerColor(key) { return current.speakerColor(key || "") }
    function sourceColor(source) { return current.sourceColor(source || "") }

    function role(name) {
        switch (name) {
        case "recording": return recording
        case "warning": return warning
        case "error": return error
        case "success": return success
        case "progress": return progress
        case "secondary": return secondaryText
        case "normal": return ink
        default: return outline
        }
    }
    function alpha(c, a) { return Qt.rgba(c.r, c.g, c.b, a) }
}
