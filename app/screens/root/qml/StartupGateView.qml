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
            if (item.hasOwnProperty("model") && view.gate)
                item.model = view.gate.modelFor(view.page)
        }
    }

    onPageChanged: loader.choose()
    Component.onCompleted: loader.choose()
}
