import QtQuick
import QtQuick.Layouts
import Orvane.Screens
import Orvane.Screens.Shared
// The page-number bar. `model`: PagerModel.
Item {
    id: pager
    objectName: "pager"
    required property PagerModel model
    implicitHeight: row.implicitHeight + 16
    implicitWidth: row.implicitWidth

    RowLayout {
        id: row
        anchors.centerIn: parent
        spacing: 2
        AppButton {
            objectName: "pager-prev"
            kind: "text"; icon: "caret-left"; iconOnly: true; iconSize: 16
            tooltip: "이전 쪽"
            enabled: pager.model ? pager.model.prevEnabled : false
            onClicked: pager.model.prev()
        }
        Repeater {
            model: pager.model ? pager.model.items : null
            delegate: Item {
                id: entry
                required property bool gap
                required property int page
                required property string key
                required property string label
                required property bool current
                // Only other pages can be pressed.
                required property bool selectable
                implicitWidth: entry.gap ? gapText.implicitWidth + 8 : 36
                implicitHeight: 36
                AppText {
                    id: gapText
                    visible: entry.gap
                    anchors.centerIn: parent
                    text: "…"
                    textStyle: "bodyLarge"
                    color: Theme.outline
                }
                Rectangle {
                    objectName: entry.gap ? "" : entry.key
                    visible: !entry.gap
                    anchors.fill: parent
                    radius: 8
                    enabled: entry.selectable
                    color: entry.current ? Theme.alpha(Theme.primary, 0.12)
                         : pageMouse.containsMouse ? Theme.alpha(Theme.primary, 0.06) : "transparent"
                    AppText {
                        anchors.centerIn: parent
                        text: entry.label
                        textStyle: "bodyLarge"
                        font.bold: entry.current
                        color: entry.current ? Theme.primary : Theme.outline
                    }
                    MouseArea {
                        id: pageMouse
                        anchors.fill: parent
                        hoverEnabled: true
                        enabled: entry.selectable
                        cursorShape: Qt.PointingHandCursor
                        onClicked: pager.model.select(entry.page)
                    }
                }
            }
        }
        AppButton {
            objectName: "pager-next"
            kind: "text"; icon: "caret-right"; iconOnly: true; iconSize: 16
            tooltip: "다음 쪽"
            enabled: pager.model ? pager.model.nextEnabled : false
            onClicked: pager.model.next()
        }
    }
}
