import QtQuick

// Two speech bubbles with four level bars.
Canvas {
    property real size: 44
    width: size
    height: size
    onPaint: {
        const ctx = getContext("2d")
        ctx.reset()
        const a = width, e = (height - 0.64 * a) / 2
        function X(x) { return x * a }
        function Y(y) { return y * a + e }
        ctx.fillStyle = "#6EC0F8"
        ctx.beginPath()
        ctx.roundedRect(X(0), Y(0.09), X(0.52), 0.45 * a, 0.225 * a, 0.225 * a)
        ctx.fill()
        const g = ctx.createLinearGradient(X(0.25), Y(0.62), X(1.0), Y(0))
        g.addColorStop(0, "#3446F5"); g.addColorStop(0.55, "#1E82FA"); g.addColorStop(1, "#0ABEF5")
        ctx.fillStyle = g
        ctx.beginPath()
        ctx.roundedRect(X(0.16), Y(0), X(0.84), 0.54 * a, 0.27 * a, 0.27 * a)
        ctx.fill()
        ctx.beginPath()
        ctx.moveTo(X(0.37), Y(0.5))
        ctx.lineTo(X(0.413), Y(0.605))
        ctx.quadraticCurveTo(X(0.425), Y(0.635), X(0.445), Y(0.623))
        ctx.lineTo(X(0.56), Y(0.5))
        ctx.closePath()
        ctx.fill()
        ctx.fillStyle = Theme.inkOnColor
        const xs = [0.4, 0.495, 0.595, 0.695], hs = [0.085, 0.2, 0.33, 0.2]
        for (let i = 0; i < 4; ++i) {
            ctx.beginPath()
            ctx.roundedRect(X(xs[i] - 0.028), Y(0.27 - hs[i] / 2), 0.056 * a, hs[i] * a, 0.028 * a, 0.028 * a)
            ctx.fill()
        }
    }
}
