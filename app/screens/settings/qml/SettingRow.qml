import QtQuick
import QtQuick.Layouts
import Orvane.Screens.Shared
// Title and description on the left, the control on the right, the hint under the row.
ColumnLayout {
    id: row
    property string title
    property string description
    property color descriptionColor: Theme.secondaryText
    default property alias control: controlSlot.data
    // Shown under the row while not empty.
    property string hintText
    property string hintKey
    Layout.fillWidth: true
    spacing: 0
    RowLayout {
        Layout.fillWidth: true
        Layout.margins: 16
        Layout.topMargin: 12
        Layout.bottomMargin: 12
        spacing: 16
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            AppText {
                Layout.fillWidth: true
                visible: row.title.length > 0
                text: row.title
                wrapMode: Text.Wrap
                textStyle: "bodyLarge"; font.weight: Font.Medium
                color: Theme.ink
            }
            AppText {
                objectName: row.objectName.length > 0 ? row.objectName + "-description" : ""
                Layout.fillWidth: true
                visible: row.description.length > 0
                text: row.description
                wrapMode: Text.Wrap
                textStyle: "bodySmall"
                color: row.descriptionColor
            }
        }
        // At the top: a wrapped description can leave a stale row height
        // behind in nested layouts, and a centred control would drift with it.
        RowLayout {
            id: controlSlot
            Layout.alignment: Qt.AlignTop
            spacing: 0
        }
    }
    SettingHint {
        objectName: row.hintKey
        visible: row.hintText.length > 0
        text: row.hintText
        Layout.leftMargin: 16
        Layout.rightMargin: 16
        Layout.bottomMargin: 12
    }
}
