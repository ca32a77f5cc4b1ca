import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Screens.Shared
// A staged slider: the page's copy changes, the store waits for "저장".
SettingRow {
    id: row
    property string key
    property real value
    property real from
    property real to
    property int decimals: 2
    property int divisions: 0
    signal moved(real value)
    readonly property string valueText: Math.max(from, Math.min(to, value)).toFixed(decimals)
    RowLayout {
        width: 260
        spacing: 8
        Slider {
            objectName: row.key
            Layout.preferredWidth: 212
            from: row.from
            to: row.to
            stepSize: row.divisions > 0 ? (row.to - row.from) / row.divisions : 0
            snapMode: row.divisions > 0 ? Slider.SnapAlways : Slider.NoSnap
            value: Math.max(row.from, Math.min(row.to, row.value))
            onMoved: row.moved(value)
            ToolTip.visible: pressed
            ToolTip.text: row.valueText
        }
        AppText {
            objectName: row.key + "-value"
            Layout.preferredWidth: 40
            horizontalAlignment: Text.AlignRight
            text: row.valueText
            // Figures of one width, so the value does not jitter.
            font.family: Theme.monoFamily; textStyle: "bodyMedium"
            color: Theme.ink
        }
    }
}
