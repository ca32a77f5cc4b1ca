pragma Singleton
import QtQuick

QtObject {
    // Scheme
    readonly property color primary: "#2F5BEA"
    readonly property color inkOnPrimary: "#FFFFFF"
    readonly property color primaryContainer: "#DCE3FF"
    readonly property color surface: "#FFFFFF"
    readonly property color surfaceContainer: "#F5F6F8"
    readonly property color ink: "#1B1C1F"
    readonly property color secondaryText: "#5F6368"
    readonly property color outline: "#7A7E85"
    readonly property color outlineVariant: "#D4D6DB"
    readonly property color divider: "#E4E6EA"
    readonly property color inverseSurface: "#2F3033"
    readonly property color inkOnInverse: "#F1F0F4"
    readonly property color inversePrimary: "#B4C5FF"
    readonly property color tertiary: "#7D5BA6"
    readonly property color disabled: "#B0B3B8"
    readonly property color schemeError: "#B3261E"

    // App palette (light)
    readonly property color success: "#1F9254"
    readonly property color progress: "#FF6F0F"
    readonly property color warning: "#FF8636"
    readonly property color error: "#D93025"
    readonly property color recording: "#D93025"

    readonly property string family: Qt.fontFamilies().indexOf("IBM Plex Sans KR") >= 0
                                     ? "IBM Plex Sans KR" : "Noto Sans CJK KR"
    readonly property string monoFamily: Qt.fontFamilies().indexOf("IBM Plex Mono") >= 0
                                         ? "IBM Plex Mono" : "Noto Sans Mono CJK KR"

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
