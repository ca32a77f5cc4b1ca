import QtQuick
import QtQuick.Controls
import Orvane.Screens

// A dropdown over items {value, label}; the empty text shows while the value is none of them.
ComboBox {
    id: box
    property string key
    property string value
    property var items: []
    property string emptyText
    signal chosen(string value)
    objectName: key
    implicitHeight: 34
    implicitWidth: 220
    model: items
    textRole: "label"
    valueRole: "value"
    font.family: Theme.family; font.pixelSize: 13
    currentIndex: indexOfValue(value)
    displayText: currentIndex < 0 ? emptyText : currentText
    onActivated: function(index) {
        const v = items[index].value
        currentIndex = Qt.binding(function() { return box.indexOfValue(box.value) })
        box.chosen(v)
    }
    background: Rectangle {
        radius: 8
        color: Theme.surface
        border.color: Theme.outlineVariant
    }
}
