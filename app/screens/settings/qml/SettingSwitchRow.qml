import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Screens.Shared
// A switch list row; the key names the switch (objectName).
RowLayout {
    id: row
    property string key
    property string title
    property string subtitle
    property bool checked
    // false: shown, but the switch cannot be moved (nothing here can do it).
    property bool available: true
    signal toggled(bool value)
    Layout.fillWidth: true
    Layout.margins: 16
    Layout.topMargin: 10
    Layout.bottomMargin: 10
    spacing: 16
    ColumnLayout {
        Layout.fillWidth: true
        spacing: 2
        AppText {
            Layout.fillWidth: true
            text: row.title
            wrapMode: Text.Wrap
            textStyle: "bodyLarge"; font.weight: Font.Medium
            color: Theme.ink
        }
        AppText {
            Layout.fillWidth: true
            visible: row.subtitle.length > 0
            text: row.subtitle
            wrapMode: Text.Wrap
            textStyle: "bodySmall"
            color: Theme.secondaryText
        }
    }
    // At the top, as in SettingRow: a wrapped subtitle can leave a stale height.
    Switch {
        objectName: row.key
        Layout.alignment: Qt.AlignTop
        checked: row.checked
        enabled: row.available
        // The stored value decides: a failed save puts the switch back.
        onToggled: { const v = checked; checked = Qt.binding(function() { return row.checked }); row.toggled(v) }
    }
}
