import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import ".."
import Orvane.Screens.Note
import Orvane.Screens.Shared

// The note's keywords: a tap searches the transcript, the close icon removes one.
ColumnLayout {
    id: chips
    objectName: "keywords"
    property NotePageModel page
    property bool compact: false
    property bool expanded: false
    readonly property var all: page ? page.keywords : []
    readonly property var shown: expanded || all.length <= 12 ? all : all.slice(0, 12)
    readonly property string query: page ? page.controller.query : ""
    // Keywords or the precise-minutes button to show.
    readonly property bool hasContent: all.length > 0 || (page !== null && page.refine.buttonLabel.length > 0)
    spacing: 8
    visible: hasContent

    RowLayout {
        Layout.leftMargin: 32; Layout.rightMargin: 24; Layout.topMargin: 12
        visible: !chips.compact && chips.all.length > 0
        AppText { text: "주요 키워드"; textStyle: "titleSmall"; color: Theme.ink }
        Icon { name: "info"; size: 14; color: Theme.secondaryText
            ToolTip.visible: infoMouse.containsMouse; ToolTip.delay: Theme.tooltipDelay
            ToolTip.text: "회의에서 많이 나온 말입니다. 누르면 음성 기록에서 찾습니다."
            MouseArea { id: infoMouse; anchors.fill: parent; hoverEnabled: true } }
        Item { Layout.fillWidth: true }
    }
    Flow {
        Layout.fillWidth: true
        Layout.leftMargin: chips.compact ? 24 : 32; Layout.rightMargin: 24; Layout.bottomMargin: 8
        spacing: 8
        Repeater {
            model: chips.shown
            delegate: Rectangle {
                required property string modelData
                readonly property bool selected: chips.query === modelData
                objectName: "keyword-" + modelData
                height: 28; radius: 14
                width: chipRow.implicitWidth + 20
                color: Theme.alpha(Theme.primary, selected ? 0.18 : 0.07)
                MouseArea { anchors.fill: parent; onClicked: chips.page.selectKeyword(parent.modelData) }
                Row {
                    id: chipRow
                    anchors.centerIn: parent
                    spacing: 4
                    AppText { text: modelData; color: Theme.primary; textStyle: "bodyMedium" }
                    AppText {
                        objectName: "keyword-delete-" + modelData
                        visible: !chips.compact || parent.parent.selected
                        text: "×"; color: Theme.primary; textStyle: "bodyLarge"
                        MouseArea { id: deleteMouse; anchors.fill: parent; hoverEnabled: true
                                    onClicked: chips.page.removeKeyword(modelData) }
                        ToolTip.visible: deleteMouse.containsMouse
                        ToolTip.text: "키워드 삭제"
                        ToolTip.delay: Theme.tooltipDelay
                    }
                }
            }
        }
        AppButton {
            objectName: "keywords-more"
            visible: !chips.expanded && chips.all.length > 12
            kind: "text"; text: "더보기"; implicitHeight: 28
            onClicked: chips.expanded = true
        }
        PreciseMinutesButton { page: chips.page }
    }
}
