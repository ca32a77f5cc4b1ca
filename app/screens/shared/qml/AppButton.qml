import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A button: "filled", "tonal", "outlined", "secondary" or "text".
Rectangle {
    id: button
    property string text
    property string icon
    // The icon's filled weight (a set bookmark, say).
    property bool iconFill: false
    property real iconSize: 16
    property color iconColor: foreground
    property string kind: "filled"
    property string tooltip
    property bool iconOnly: false
    property color foreground: !enabled ? Theme.disabled
        : kind === "filled" ? Theme.inkOnPrimary : Theme.primary
    signal clicked()

    implicitHeight: 36
    implicitWidth: content.implicitWidth + (iconOnly ? 16 : 32)
    radius: height / 2
    color: {
        if (kind === "filled") return enabled ? Theme.primary : Theme.alpha(Theme.ink, 0.12)
        if (kind === "tonal" || kind === "secondary") return Theme.alpha(Theme.primary, enabled ? 0.12 : 0.05)
        return mouse.containsMouse ? Theme.alpha(Theme.primary, 0.08) : "transparent"
    }
    border.width: kind === "outlined" ? 1 : 0
    border.color: Theme.outlineVariant
    opacity: enabled ? 1 : 0.8

    RowLayout {
        id: content
        anchors.centerIn: parent
        spacing: 6
        Icon {
            visible: button.icon.length > 0
            name: button.icon
            fill: button.iconFill
            size: button.iconSize
            color: button.enabled ? button.iconColor : Theme.disabled
        }
        AppText {
            visible: !button.iconOnly && button.text.length > 0
            text: button.text
            color: button.foreground
            textStyle: "bodyLarge"
            font.weight: Font.Medium
        }
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        enabled: button.enabled
        cursorShape: Qt.PointingHandCursor
        onClicked: button.clicked()
    }
    AppToolTip { visible: button.tooltip.length > 0 && mouse.containsMouse; text: button.tooltip }
    Accessible.role: Accessible.Button
    Accessible.name: button.text.length > 0 ? button.text : button.tooltip
    Accessible.onPressAction: if (button.enabled) button.clicked()
}
