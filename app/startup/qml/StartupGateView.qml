import QtQuick

// Shows the page the gate names; when that page's screen cannot be loaded,
// the root's placeholder for it.
Item {
    id: view
    property var gate
    property var theme
    readonly property string page: gate ? gate.page : "startup"
    readonly property alias current: loader.item

    Loader {
        id: loader
        anchors.fill: parent
        property bool fallback: false

        function choose() {
            fallback = false
            source = view.gate ? view.gate.pageUrl : ""
        }
        onStatusChanged: {
            if (status === Loader.Error && !fallback && view.gate) {
                fallback = true
                source = view.gate.placeholderUrl
            }
        }
        onLoaded: {
            if (!item)
                return
            if (item.hasOwnProperty("theme"))
                item.theme = view.theme
            if (item.hasOwnProperty("gate"))
                item.gate = view.gate
            view.applyModel()
            // The setup screen ends with done(): the start-up runs again.
            if (view.gate && typeof item.done === "function")
                item.done.connect(view.gate.finishSetup)
        }
    }

    // Hands the page's view model to the screen; again whenever the gate
    // changes, as the model may be set after the screen has loaded.
    function applyModel() {
        var item = loader.item
        if (!item || !view.gate)
            return
        // The screens name their view model differently.
        var model = view.gate.modelFor(view.page)
        if (item.hasOwnProperty("model") && item.model !== model)
            item.model = model
        if (item.hasOwnProperty("controller") && item.controller !== model) {
            item.controller = model
            // The screen probes on completion, before it had its
            // controller: the probe starts here instead.
            if (model && item.probeOnStart === true && model.step === "intro")
                model.startProbe()
        }
        if (item.hasOwnProperty("windowState") && item.windowState !== model)
            item.windowState = model
    }

    Connections {
        target: view.gate
        function onChanged() { view.applyModel() }
    }

    onPageChanged: loader.choose()
    Component.onCompleted: loader.choose()
}
