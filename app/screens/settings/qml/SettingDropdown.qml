import QtQuick
import QtQuick.Controls
import Orvane.Screens.Shared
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
    font: Theme.textFont("bodyMedium")
    // Follows both the value and the items (indexOfValue does not see a new model).
    currentIndex: {
        for (let i = 0; i < items.length; ++i)
            if (items[i].value === value)
                return i
        return -1
    }
    displayText: currentIndex < 0 ? emptyText : currentText
    onActivated: function(index) {
        const v = items[index].value
        currentIndex = Qt.binding(function() {
            for (let i = 0; i < box.items.length; ++i)
                if (box.items[i].value === box.value)
                    return i
            return -1
        })
        box.chosen(v)
    }
    background: Rectangle {
        radius: 8
        color: Theme.surface
        border.color: Theme.outlineVariant
    }
}
