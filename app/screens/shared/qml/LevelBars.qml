import QtQuick

// Five bars breathing with the input level.
Canvas {
    id: bars
    property real level: 0
    property color color: Theme.recording
    property real shownLevel: Math.max(0, Math.min(1, level))
    property real phase: 0
    width: 23
    height: 18

    // The first level shows at once; later changes ease in.
    property bool started: false
    Behavior on shownLevel {
        enabled: bars.started
        NumberAnimation { duration: 420; easing.type: Easing.BezierSpline; easing.bezierCurve: [0.215, 0.61, 0.355, 1.0, 1, 1] }
    }
    Component.onCompleted: started = true
    NumberAnimation on phase { from: 0; to: 1; duration: 1800; loops: Animation.Infinite; running: bars.visible }

    onShownLevelChanged: requestPaint()
    onPhaseChanged: requestPaint()
    onColorChanged: requestPaint()

    onPaint: {
        const ctx = getContext("2d")
        ctx.reset()
        const L = shownLevel, P = phase, H = height
        for (let j = 0; j < 5; ++j) {
            const w = 1 - 0.45 * Math.abs(j - 2) / 2
            const s = Math.sin(2 * Math.PI * (P + 0.17 * j))
            let f = w * L * (0.85 + 0.15 * s) + 0.06 * (1 - L) * (0.5 + 0.5 * s)
            f = Math.max(0, Math.min(1, f))
            const h = 3 + (H - 3) * f
            ctx.fillStyle = Qt.rgba(color.r, color.g, color.b, 0.55 + 0.45 * f)
            const x = 5 * j, y = (H - h) / 2, r = 1.5
            ctx.beginPath()
            ctx.roundedRect(x, y, 3, h, r, r)
            ctx.fill()
        }
    }
}
