import QtQuick

// A small circular indicator: spinning, or the arc of `value` (0…1) when it
// is known (negative: unknown).
Canvas {
    id: spinner
    property real size: 16
    property real stroke: 2
    property color color: Theme.primary
    property real value: -1
    readonly property bool determinate: value >= 0
    property bool running: visible && !determinate
    onValueChanged: requestPaint()
    width: size
    height: size
    implicitWidth: size
    implicitHeight: size
    onColorChanged: requestPaint()
    onPaint: {
        const ctx = getContext("2d")
        ctx.reset()
        ctx.strokeStyle = color
        ctx.lineWidth = stroke
        ctx.lineCap = "round"
        ctx.beginPath()
        const r = (size - stroke) / 2
        if (determinate) {
            // The track, then the part received from the top, clockwise.
            ctx.globalAlpha = 0.25
            ctx.beginPath()
            ctx.arc(width / 2, height / 2, r, 0, Math.PI * 2)
            ctx.stroke()
            ctx.globalAlpha = 1
            ctx.beginPath()
            ctx.arc(width / 2, height / 2, r, -Math.PI / 2, -Math.PI / 2 + Math.PI * 2 * Math.min(1, value))
            ctx.stroke()
            return
        }
        ctx.arc(width / 2, height / 2, r, 0, Math.PI * 1.5)
        ctx.stroke()
    }
    RotationAnimation on rotation { from: 0; to: 360; duration: 900; loops: Animation.Infinite; running: spinner.running }
    onDeterminateChanged: if (determinate) rotation = 0
}
