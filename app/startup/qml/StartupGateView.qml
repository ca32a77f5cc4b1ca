import QtQuick
import Orvane.Root

// Shows the screen of the page the gate names over the view models the gate
// holds for it, as the screen's initial properties; the root's placeholder
// for the page while the gate has none, or when the screen cannot be loaded.
Item {
    id: view
    required property StartupGate gate
    readonly property alias current: loader.item

    Loader {
        id: loader
        anchors.fill: parent
        property bool fallback: false
        onStatusChanged: if (status === Loader.Error && !fallback) view.showPlaceholder()
    }

    function show(url, properties) {
        // A new source, also when the url stays: the screen takes its models
        // only when it is made.
        loader.source = ""
        loader.setSource(url, properties)
    }
    function choose() {
        if (!view.gate.pageHasModels) {
            showPlaceholder()
            return
        }
        loader.fallback = false
        show(view.gate.pageUrl, view.gate.pageProperties)
    }
    // Every placeholder takes the gate.
    function showPlaceholder() {
        loader.fallback = true
        show(view.gate.placeholderUrl, { gate: view.gate })
    }

    Connections {
        target: view.gate
        function onScreenChanged() { view.choose() }
    }
    // The setup screen ends with done(): the start-up runs again.
    Connections {
        target: loader.item
        ignoreUnknownSignals: true
        function onDone() { view.gate.finishSetup() }
    }

    Component.onCompleted: choose()
}
