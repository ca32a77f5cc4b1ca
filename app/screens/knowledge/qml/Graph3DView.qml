import QtQuick
import Orvane.Screens.Shared
import Orvane.Screens.Knowledge

// The cloud of documents: fills its parent; drags turn it, pinches and the
// wheel zoom it, a click selects a document (or clears the selection).
Item {
    id: view
    objectName: "graph-view"
    property alias canvas: canvas
    property alias camera: canvas.camera
    property alias selectedId: canvas.selectedId
    property alias focusClusterId: canvas.focusClusterId
    property alias showEdges: canvas.showEdges
    property alias autoRotate: canvas.autoRotate
    signal select(string documentId)

    GraphCanvas {
        id: canvas
        objectName: "graph-canvas"
        anchors.fill: parent
        baseColor: Theme.ink
        onSelected: function(documentId) { view.select(documentId) }
    }
    PinchHandler {
        target: null
        property real lastScale: 1
        property point lastCentroid
        onActiveChanged: {
            if (active) {
                lastCentroid = centroid.position
                canvas.gestureStarted()
            } else {
                canvas.gestureEnded()
            }
        }
        onActiveScaleChanged: {
            canvas.gestureUpdated(centroid.position.x - lastCentroid.x, centroid.position.y - lastCentroid.y,
                                  activeScale, 2)
            lastCentroid = centroid.position
        }
    }
}
