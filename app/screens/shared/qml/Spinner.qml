import QtQuick

// A small circular running indicator.
Canvas {
    id: spinner
    property real size: 16
    property real stroke: 2
    property color color: Theme.primary
    property bool running: visible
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
        ctx.arc(width / 2, height / 2, (size - stroke) / 2, 0, Math.PI * 1.5)
        ctx.stroke()
    }
    RotationAnimation on rotation { from: 0; to: 360; duration: 900; loops: Animation.Infinite; running: spinner.running }
}
