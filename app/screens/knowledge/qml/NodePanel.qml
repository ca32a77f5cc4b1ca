import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Screens.Shared
import Orvane.Screens.Knowledge

// The selected document: its cluster, similar documents and entities.
Flickable {
    id: panel
    objectName: "graph-node-panel"
    property GraphTabModel model
    clip: true
    contentHeight: column.implicitHeight + 32
    ColumnLayout {
        id: column
        x: 16; y: 16
        width: panel.width - 32
        spacing: 8
        RowLayout {
            spacing: 8
            Icon { Layout.alignment: Qt.AlignTop; Layout.topMargin: 8; Layout.leftMargin: 4; name: "file-text"; size: 18
                   color: Theme.secondaryText }
            AppText { objectName: "graph-doc-name"; Layout.fillWidth: true; Layout.topMargin: 6
                   text: panel.model.selected.name || ""; wrapMode: Text.Wrap
                   textStyle: "titleMedium"; color: Theme.ink }
            AppButton { objectName: "graph-doc-close"; iconOnly: true; kind: "text"; icon: "x"; iconSize: 18
                        tooltip: "닫기"; onClicked: panel.model.closePanel() }
        }
        Flow {
            Layout.fillWidth: true
            spacing: 8
            Rectangle {
                objectName: "graph-doc-cluster"
                visible: (panel.model.selected.clusterId || "").length > 0
                implicitWidth: clusterChip.implicitWidth + 28
                implicitHeight: 36
                radius: 18
                color: "transparent"
                border.color: Theme.outlineVariant
                RowLayout {
                    id: clusterChip
                    anchors.centerIn: parent
                    spacing: 6
                    Rectangle { width: 10; height: 10; radius: 5; color: panel.model.selected.clusterColor || Theme.noCluster }
                    AppText { text: panel.model.selected.clusterName || ""; textStyle: "bodyLarge"
                           color: Theme.primary }
                }
                TapHandler { onTapped: panel.model.focusCluster(panel.model.selected.clusterId) }
            }
            AppButton { objectName: "graph-doc-open"; kind: "outlined"; icon: "arrow-square-out"; iconColor: Theme.primary
                        text: "파일 열기"; onClicked: panel.model.openSelectedFile() }
        }
        AppText { text: "관련 문서"; textStyle: "bodyLarge"; font.weight: Font.DemiBold; color: Theme.ink }
        Item { visible: !panel.model.similarLoaded; implicitHeight: 24 }
        AppText { objectName: "graph-similar-empty"
               visible: panel.model.similarLoaded && panel.model.similar.length === 0
               text: "직접 이어진 비슷한 문서가 없습니다."; textStyle: "bodyMedium"
               color: Theme.secondaryText }
        Rectangle {
            visible: panel.model.similar.length > 0
            Layout.fillWidth: true
            implicitHeight: similarColumn.implicitHeight
            radius: 12
            color: Theme.surface
            border.color: Theme.outlineVariant
            ColumnLayout {
                id: similarColumn
                width: parent.width
                spacing: 0
                Repeater {
                    model: panel.model.similar
                    ItemDelegate {
                        id: similarRow
                        required property var modelData
                        required property int index
                        objectName: "graph-similar-" + modelData.id
                        Layout.fillWidth: true
                        implicitHeight: 40
                        onClicked: panel.model.select(modelData.id)
                        contentItem: RowLayout {
                            AppText { Layout.fillWidth: true; text: similarRow.modelData.name; elide: Text.ElideRight
                                   textStyle: "bodyMedium"; color: Theme.ink }
                            AppText { text: similarRow.modelData.similarity; textStyle: "bodySmall"; color: Theme.secondaryText }
                        }
                        Rectangle { visible: similarRow.index > 0; x: 12; width: parent.width - 24; height: 1
                                    color: Theme.divider }
                    }
                }
            }
        }
        AppText { text: "주요 개체"; textStyle: "bodyLarge"; font.weight: Font.DemiBold; color: Theme.ink }
        Item { visible: !panel.model.entitiesLoaded; implicitHeight: 24 }
        AppText { objectName: "graph-entities-empty"
               visible: panel.model.entitiesLoaded && panel.model.entities.length === 0
               text: "아직 추출한 개체가 없습니다."; textStyle: "bodyMedium"
               color: Theme.secondaryText }
        Flow {
            Layout.fillWidth: true
            spacing: 6
            Repeater {
                model: panel.model.entities
                Rectangle {
                    required property string modelData
                    implicitWidth: entityText.implicitWidth + 16
                    implicitHeight: 26
                    radius: 8
                    color: Theme.surface
                    border.color: Theme.outlineVariant
                    AppText { id: entityText; anchors.centerIn: parent; text: parent.modelData
                           textStyle: "bodySmall"; color: Theme.ink }
                }
            }
        }
    }
}
