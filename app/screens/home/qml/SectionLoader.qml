import QtQuick

// A page of another screen family: made from its url over the one object
// that holds its view models, once that object is there; the placeholder
// until then. The page takes the object as its required property "screens".
Item {
    id: root
    property url url
    property QtObject screens: null
    property Component placeholder: null
    readonly property Item page: loader.item

    Loader {
        id: loader
        anchors.fill: parent
    }
    function reload() {
        if (root.screens !== null && root.url.toString().length > 0)
            loader.setSource(root.url, { screens: root.screens })
        else
            loader.sourceComponent = root.placeholder
    }
    onScreensChanged: reload()
    onUrlChanged: reload()
    Component.onCompleted: reload()
}
