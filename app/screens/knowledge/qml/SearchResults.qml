import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Screens.Shared
import Orvane.Screens.Knowledge

// One search: pending, failed, without hits, or its hits.
Item {
    id: results
    objectName: "search-results"
    property KnowledgeTabModel model

    RowLayout {
        objectName: "search-pending"
        visible: results.model.searchState === "pending"
        anchors.centerIn: parent
        spacing: 8
        Spinner { size: 14; stroke: 2 }
        Text { text: "검색 중…"; font.family: Theme.family; color: Theme.secondaryText }
    }
    EmptyState {
        objectName: "search-empty"
        visible: results.model.searchState === "unavailable" || results.model.searchState === "failed"
                 || results.model.searchState === "empty"
        anchors.centerIn: parent
        width: parent.width
        compact: true
        icon: results.model.searchState === "empty" ? "magnifying-glass" : "warning-circle"
        title: results.model.searchTitle
        hint: results.model.searchHint
    }
    ListView {
        id: hitList
        objectName: "search-hits"
        visible: results.model.searchState === "hits"
        anchors.fill: parent
        clip: true
        model: results.model.hits
        footer: Item { height: 24 }
        delegate: ItemDelegate {
            id: hit
            required property var modelData
            required property int index
            objectName: "search-hit-" + index
            width: hitList.width
            height: Math.max(60, hitRow.implicitHeight + 20)
            onClicked: results.model.openHit(index)
            contentItem: Item {}
            RowLayout {
                id: hitRow
                anchors.fill: parent
                anchors.leftMargin: 16
                anchors.rightMargin: 16
                spacing: 12
                DocumentTypeIcon { sourceType: hit.modelData.sourceType; typeColor: hit.modelData.typeColor }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    AppText {
                        Layout.fillWidth: true
                        text: hit.modelData.name
                        elide: Text.ElideRight
                        textStyle: "bodyLarge"
                        color: Theme.ink
                    }
                    AppText {
                        Layout.fillWidth: true
                        text: hit.modelData.snippet
                        wrapMode: Text.Wrap
                        maximumLineCount: 2
                        elide: Text.ElideRight
                        textStyle: "bodySmall"
                        color: Theme.secondaryText
                    }
                }
                AppText {
                    objectName: "search-score-" + hit.index
                    text: hit.modelData.score
                    textStyle: "bodyMedium"
                    color: Theme.secondaryText
                    HoverHandler { id: scoreHover }
                    ToolTip.visible: scoreHover.hovered
                    ToolTip.text: "관련도"
                    ToolTip.delay: Theme.tooltipDelay
                }
            }
            Rectangle {
                visible: hit.index > 0
                anchors.top: parent.top
                x: 64
                width: parent.width - 64
                height: 1
                color: Theme.divider
            }
        }
    }
}
