import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Screens.Shared
// A document's status: the label in its colour, a spinner while it works.
Rectangle {
    id: chip
    property string label
    property string tone
    property bool busy
    property string tooltip
    readonly property color tint: tone === "success" ? Theme.success : tone === "progress" ? Theme.progress
                                  : tone === "error" ? Theme.error : Theme.secondaryText
    implicitWidth: row.implicitWidth + 16
    implicitHeight: 24
    radius: 8
    color: Qt.rgba(tint.r, tint.g, tint.b, 0.12)
    RowLayout {
        id: row
        anchors.centerIn: parent
        spacing: 6
        Spinner { visible: chip.busy; size: 10; stroke: 1.5; color: chip.tint }
        PulsingDot { visible: !chip.busy; size: 6; color: chip.tint }
        AppText {
            text: chip.label
            color: chip.tint
            textStyle: "bodySmall"
            font.weight: 600
        }
    }
    HoverHandler { id: hover }
    AppToolTip { visible: hover.hovered; text: chip.tooltip }
}
