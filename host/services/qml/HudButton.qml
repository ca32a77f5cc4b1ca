import QtQuick
import QtQuick.Controls
import Orvane.Screens.Shared

// A frameless symbol button of the HUD card with its tooltip.
Item {
    id: button
    property string glyph
    property string tip
    signal clicked()
    implicitWidth: 18
    implicitHeight: 18

    readonly property color ink: area.containsMouse ? Theme.ink : Theme.secondaryText

    Canvas {
        id: icon
        anchors.fill: parent
        property color ink: button.ink
        onInkChanged: requestPaint()
        onPaint: {
            var ctx = getContext("2d");
            ctx.reset();
            ctx.strokeStyle = ink;
            ctx.fillStyle = ink;
            ctx.lineWidth = 1.5;
            if (button.glyph === "window") {
                ctx.beginPath();
                ctx.roundedRect(2.5, 3.5, 13, 11, 2, 2);
                ctx.stroke();
                ctx.beginPath();
                ctx.moveTo(2.5, 7);
                ctx.lineTo(15.5, 7);
                ctx.stroke();
            } else if (button.glyph === "stop") {
                ctx.beginPath();
                ctx.arc(9, 9, 7, 0, 2 * Math.PI);
                ctx.stroke();
                ctx.fillRect(6.5, 6.5, 5, 5);
            } else {
                ctx.beginPath();
                ctx.moveTo(4.5, 4.5);
                ctx.lineTo(13.5, 13.5);
                ctx.moveTo(13.5, 4.5);
                ctx.lineTo(4.5, 13.5);
                ctx.stroke();
            }
        }
    }

    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        onClicked: button.clicked()
        ToolTip.visible: containsMouse
        ToolTip.text: button.tip
        ToolTip.delay: Theme.tooltipDelay
    }
}
