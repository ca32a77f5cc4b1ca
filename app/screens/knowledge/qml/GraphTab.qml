import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Screens.Shared
import Orvane.Screens.Knowledge

// The graph tab: header with the toggles, the cloud and the side panel; or
// the open cluster's wiki page in their place.
Item {
    id: tab
    objectName: "graph-tab"
    property GraphTabModel model
    property LabelWikiModel wiki
    readonly property bool wikiOpen: tab.model.openWikiLabelId.length > 0
    // The section's snack bar shows these.
    signal snack(string text)
    Connections {
        target: tab.model
        function onNotice(text) { tab.snack(text) }
    }

    GraphCameraHolder { id: camera }

    LabelWikiPage {
        visible: tab.wikiOpen
        anchors.fill: parent
        model: tab.wiki
        onBack: tab.model.closeWiki()
    }

    ColumnLayout {
        visible: !tab.wikiOpen
        anchors.fill: parent
        spacing: 0
        PageHeader {
            Layout.fillWidth: true
            title: "그래프"
            subtitle: tab.model.subtitle
            Spinner { visible: tab.model.building; size: 14; stroke: 2 }
            Item { visible: tab.model.building; implicitWidth: 4 }
            AppButton {
                objectName: "graph-edges"
                iconOnly: true; kind: tab.model.showEdges ? "tonal" : "text"; iconSize: 20
                icon: "line-segments"
                tooltip: tab.model.showEdges ? "연결선 숨기기" : "연결선 보이기"
                iconColor: tab.model.showEdges ? Theme.primary : Theme.secondaryText
                onClicked: tab.model.showEdges = !tab.model.showEdges
            }
            AppButton {
                objectName: "graph-rotate"
                iconOnly: true; kind: tab.model.autoRotate ? "tonal" : "text"; iconSize: 20
                icon: "arrows-clockwise"
                tooltip: tab.model.autoRotate ? "자동 회전 끄기" : "자동 회전 켜기"
                iconColor: tab.model.autoRotate ? Theme.primary : Theme.secondaryText
                onClicked: tab.model.autoRotate = !tab.model.autoRotate
            }
            AppButton {
                objectName: "graph-center"
                iconOnly: true; kind: "text"; iconSize: 20
                icon: "crosshair"
                tooltip: "화면 맞춤 (처음 시점으로)"
                onClicked: camera.reset()
            }
            Item { implicitWidth: 4 }
            AppButton {
                objectName: "graph-recompute"
                kind: "tonal"
                icon: "arrow-clockwise"
                text: "다시 계산"
                enabled: tab.model.recomputeEnabled
                onClicked: tab.model.recompute()
            }
        }
        Rectangle { Layout.fillWidth: true; Layout.preferredHeight: 1; color: Theme.outlineVariant }

        ColumnLayout {
            visible: !tab.model.hasPoints
            Layout.fillWidth: true
            Layout.fillHeight: true
            EmptyState {
                objectName: "graph-empty"
                Layout.fillWidth: true
                Layout.fillHeight: true
                icon: "graph"
                title: "아직 그래프가 없습니다"
                hint: "지식에 문서를 추가하면 비슷한 문서끼리 묶어 3D 그래프로 보여 줍니다."
            }
            InlineNotice {
                objectName: "graph-error"
                visible: tab.model.errorText.length > 0
                Layout.fillWidth: true
                Layout.margins: 24
                Layout.topMargin: 0
                icon: "warning-circle"
                tint: Theme.error
                message: tab.model.errorText
            }
        }

        RowLayout {
            visible: tab.model.hasPoints
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 0
            Graph3DView {
                id: graphView
                Layout.fillWidth: true
                Layout.fillHeight: true
                camera: camera
                selectedId: tab.model.selectedId
                focusClusterId: tab.model.focusClusterId
                showEdges: tab.model.showEdges
                autoRotate: tab.model.autoRotate && tab.visible
                onSelect: function(documentId) { tab.model.select(documentId) }
                Component.onCompleted: tab.model.feedCanvas(graphView.canvas)
                Connections {
                    target: tab.model
                    function onRevisionChanged() { tab.model.feedCanvas(graphView.canvas) }
                    function onChanged() { tab.model.feedCanvas(graphView.canvas) }
                }
            }
            Rectangle { Layout.fillHeight: true; Layout.preferredWidth: 1; color: Theme.outlineVariant }
            Rectangle {
                Layout.fillHeight: true
                Layout.preferredWidth: 320
                color: Theme.surfaceContainer
                ClusterList { visible: tab.model.selectedId.length === 0; anchors.fill: parent; model: tab.model }
                NodePanel { visible: tab.model.selectedId.length > 0; anchors.fill: parent; model: tab.model }
            }
        }
    }
}
