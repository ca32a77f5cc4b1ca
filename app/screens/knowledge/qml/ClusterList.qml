import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Screens.Shared
import Orvane.Screens.Knowledge

// The clusters, largest first, with their wiki buttons.
Flickable {
    id: list
    objectName: "cluster-list"
    property GraphTabModel model
    clip: true
    contentHeight: column.implicitHeight + 32
    ColumnLayout {
        id: column
        x: 16; y: 16
        width: list.width - 32
        spacing: 8
        RowLayout {
            spacing: 8
            AppText { text: "묶음"; textStyle: "bodyLarge"; font.weight: Font.DemiBold; color: Theme.ink }
            AppText { visible: list.model.clusters.length > 0; text: list.model.clusters.length
                   textStyle: "bodySmall"; color: Theme.secondaryText }
        }
        AppText {
            visible: list.model.clusters.length === 0
            text: "아직 묶음이 없습니다."
            textStyle: "bodyMedium"; color: Theme.secondaryText
        }
        Repeater {
            model: list.model.clusters
            Rectangle {
                id: card
                required property var modelData
                objectName: "graph-label-" + modelData.id
                Layout.fillWidth: true
                implicitHeight: cardRow.implicitHeight + 20
                radius: 12
                color: Theme.surface
                border.width: modelData.focused ? 1.5 : 1
                border.color: modelData.focused ? Theme.primary : Theme.outlineVariant
                TapHandler { onTapped: list.model.toggleFocus(card.modelData.id) }
                RowLayout {
                    id: cardRow
                    anchors.fill: parent
                    anchors.margins: 10
                    spacing: 10
                    Rectangle { Layout.alignment: Qt.AlignTop; Layout.topMargin: 4; width: 10; height: 10; radius: 5
                                color: card.modelData.color }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        AppText { Layout.fillWidth: true; text: card.modelData.name; wrapMode: Text.Wrap; maximumLineCount: 2
                               elide: Text.ElideRight; textStyle: "titleSmall"
                               color: Theme.ink }
                        AppText { Layout.fillWidth: true; text: card.modelData.detail; wrapMode: Text.Wrap; maximumLineCount: 4
                               elide: Text.ElideRight; textStyle: "bodySmall"
                               color: Theme.secondaryText }
                    }
                    AppButton { objectName: "graph-wiki-" + card.modelData.id; kind: "text"; text: "위키"
                                onClicked: list.model.openWiki(card.modelData.id) }
                }
            }
        }
        RowLayout {
            visible: list.model.unclusteredCount > 0
            spacing: 8
            Rectangle { width: 10; height: 10; radius: 5; color: Theme.noCluster }
            AppText { text: "어느 묶음에도 들지 않은 문서 " + list.model.unclusteredCount + "개"
                   textStyle: "bodySmall"; color: Theme.secondaryText }
        }
        AppText {
            objectName: "graph-entity-progress"
            visible: list.model.entityProgressText.length > 0
            text: list.model.entityProgressText
            textStyle: "bodySmall"; color: Theme.secondaryText
        }
        AppText {
            objectName: "graph-entity-failure"
            visible: list.model.entityFailureText.length > 0
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: list.model.entityFailureText
            textStyle: "bodySmall"; color: Theme.secondaryText
        }
    }
}
