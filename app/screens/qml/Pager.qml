import QtQuick
import QtQuick.Layouts

// The page-number bar. `model`: PagerModel.
Item {
    id: pager
    objectName: "pager"
    property var model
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
            model: pager.model ? pager.model.items : []
            delegate: Item {
                implicitWidth: modelData.gap ? gapText.implicitWidth + 8 : 36
                implicitHeight: 36
                Text {
                    id: gapText
                    visible: modelData.gap
                    anchors.centerIn: parent
                    text: "…"
                    font.family: Theme.family; font.pixelSize: 14
                    color: Theme.outline
                }
                Rectangle {
                    objectName: modelData.gap ? "" : modelData.key
                    visible: !modelData.gap
                    anchors.fill: parent
                    radius: 8
                    enabled: modelData.enabled
                    color: modelData.current ? Theme.alpha(Theme.primary, 0.12)
                         : pageMouse.containsMouse ? Theme.alpha(Theme.primary, 0.06) : "transparent"
                    Text {
                        anchors.centerIn: parent
                        text: modelData.label
                        font.family: Theme.family; font.pixelSize: 14
                        font.bold: modelData.current
                        color: modelData.current ? Theme.primary : Theme.outline
                    }
                    MouseArea {
                        id: pageMouse
                        anchors.fill: parent
                        hoverEnabled: true
                        enabled: modelData.enabled
                        cursorShape: Qt.PointingHandCursor
                        onClicked: pager.model.select(modelData.index)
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
