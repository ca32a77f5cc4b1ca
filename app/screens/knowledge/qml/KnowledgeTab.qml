import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Screens.Shared
import Orvane.Screens.Knowledge

// The knowledge tab: header, engine card, meeting memory, search and the
// documents or the search's results.
Item {
    id: tab
    objectName: "knowledge-tab"
    property KnowledgeTabModel model
    signal snack(string text)

    Connections {
        target: tab.model
        function onSnack(text) { tab.snack(text) }
        function onDeleteChanged() { if (tab.model.deleteText.length > 0) deleteDialog.open() }
    }

    ColumnLayout {
        id: column
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(980, tab.width)
        spacing: 8

        PageHeader {
            Layout.fillWidth: true
            title: "지식"
            subtitle: tab.model.subtitle
            RowLayout {
                visible: tab.model.statusLineVisible
                spacing: 6
                PulsingDot { size: 7; color: Theme.success }
                AppText {
                    objectName: tab.model.statusLineVisible ? "knowledge-status" : ""
                    text: tab.model.statusLineText
                    textStyle: "bodySmall"
                    color: Theme.secondaryText
                }
            }
            Item { implicitWidth: 8 }
            AppButton { objectName: "add-files"; text: "파일 추가"; icon: "plus"; onClicked: tab.model.addFiles() }
        }

        Rectangle {
            id: card
            objectName: "knowledge-engine-card"
            visible: tab.model.cardVisible
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.preferredHeight: Math.max(44, cardRow.implicitHeight + 16)
            readonly property color tint: tab.model.cardTone === "error" ? Theme.error
                                          : tab.model.cardTone === "progress" ? Theme.progress : Theme.secondaryText
            radius: 10
            color: Qt.rgba(tint.r, tint.g, tint.b, 0.08)
            border.color: Qt.rgba(tint.r, tint.g, tint.b, 0.25)
            RowLayout {
                id: cardRow
                anchors.fill: parent
                anchors.leftMargin: 14
                anchors.rightMargin: 8
                spacing: 12
                Spinner { objectName: "knowledge-engine-spinner"; visible: tab.model.cardBusy; size: 16; stroke: 2; color: card.tint
                          value: tab.model.cardProgress }
                Icon {
                    visible: !tab.model.cardBusy
                    size: 18
                    color: card.tint
                    name: tab.model.cardTone === "error" ? "warning-circle" : "power"
                }
                AppText {
                    objectName: tab.model.cardVisible ? "knowledge-status" : ""
                    Layout.fillWidth: true
                    text: tab.model.cardText
                    wrapMode: Text.Wrap
                    textStyle: "bodyMedium"
                    color: tab.model.cardTone === "error" ? card.tint : Theme.ink
                }
                AppButton {
                    objectName: "knowledge-retry"
                    visible: tab.model.retryVisible
                    enabled: tab.model.retryEnabled
                    kind: "text"
                    text: tab.model.retryLabel
                    onClicked: tab.model.startEngine()
                }
            }
        }

        RowLayout {
            visible: tab.model.memoryText.length > 0
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            spacing: 8
            Icon { name: "microphone"; size: 16; color: Theme.primary }
            AppText {
                objectName: "memory-count"
                Layout.fillWidth: true
                text: tab.model.memoryText
                wrapMode: Text.Wrap
                textStyle: "bodySmall"
                color: Theme.secondaryText
            }
        }

        TextField {
            id: field
            objectName: "knowledge-search"
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            placeholderText: "내 문서에서 의미로 찾기…"
            leftPadding: 36
            rightPadding: 40
            font.family: Theme.family
            onAccepted: tab.model.submitSearch(text)
            Icon { anchors.left: parent.left; anchors.leftMargin: 10; anchors.verticalCenter: parent.verticalCenter
                   name: "magnifying-glass"; size: 16; color: Theme.secondaryText }
            AppButton {
                objectName: "knowledge-search-clear"
                visible: tab.model.searchActive
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                iconOnly: true
                icon: "x"
                kind: "text"
                tooltip: "검색 지우기"
                onClicked: { field.text = ""; tab.model.clearSearch() }
            }
        }

        AppText {
            objectName: "knowledge-hint"
            visible: tab.model.hintText.length > 0
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            text: tab.model.hintText
            wrapMode: Text.Wrap
            textStyle: "bodySmall"
            color: Theme.secondaryText
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            // The drop zone, with no documents.
            Rectangle {
                id: dropZone
                objectName: "document-drop-zone"
                visible: tab.model.showDropZone
                anchors.fill: parent
                anchors.margins: 16
                radius: 16
                color: Qt.rgba(Theme.surfaceContainer.r, Theme.surfaceContainer.g, Theme.surfaceContainer.b, 0.6)
                Canvas {
                    anchors.fill: parent
                    onWidthChanged: requestPaint()
                    onHeightChanged: requestPaint()
                    // The border's colour is the theme's.
                    property color stroke: Theme.alpha(Theme.outline, 0.45)
                    onStrokeChanged: requestPaint()
                    onPaint: {
                        const ctx = getContext("2d")
                        ctx.reset()
                        ctx.strokeStyle = stroke
                        ctx.lineWidth = 1.5
                        ctx.setLineDash([7 / 1.5, 5 / 1.5])
                        const r = 16, x = 0.75, y = 0.75, w = width - 1.5, h = height - 1.5
                        ctx.beginPath()
                        ctx.moveTo(x + r, y)
                        ctx.arcTo(x + w, y, x + w, y + h, r)
                        ctx.arcTo(x + w, y + h, x, y + h, r)
                        ctx.arcTo(x, y + h, x, y, r)
                        ctx.arcTo(x, y, x + w, y, r)
                        ctx.closePath()
                        ctx.stroke()
                    }
                }
                ColumnLayout {
                    anchors.centerIn: parent
                    width: parent.width
                    spacing: 4
                    EmptyState {
                        Layout.fillWidth: true
                        icon: "file-text"
                        title: "아직 추가한 문서가 없습니다"
                        hint: "파일이나 폴더를 여기에 끌어다 놓으세요. 질문과 회의 답변이 내 문서를 근거로 답합니다."
                    }
                    AppButton {
                        objectName: "drop-zone-add"
                        Layout.alignment: Qt.AlignHCenter
                        text: "파일 추가"
                        icon: "plus"
                        onClicked: tab.model.addFiles()
                    }
                }
            }

            ListView {
                id: documentList
                objectName: "document-list"
                visible: !tab.model.searchActive && !tab.model.showDropZone
                anchors.fill: parent
                clip: true
                model: tab.model.documents
                footer: Item { height: 24 }
                delegate: Item {
                    id: row
                    required property var modelData
                    required property int index
                    objectName: "doc-row-" + modelData.id
                    width: documentList.width
                    height: Math.max(60, rowContent.implicitHeight + 20)
                    RowLayout {
                        id: rowContent
                        anchors.fill: parent
                        anchors.leftMargin: 16
                        anchors.rightMargin: 12
                        spacing: 12
                        DocumentTypeIcon { sourceType: row.modelData.sourceType; typeColor: row.modelData.typeColor }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2
                            AppText {
                                Layout.fillWidth: true
                                text: row.modelData.name
                                elide: Text.ElideRight
                                textStyle: "bodyLarge"
                                color: Theme.ink
                            }
                            AppText {
                                objectName: "doc-detail-" + row.modelData.id
                                Layout.fillWidth: true
                                text: row.modelData.detail
                                elide: Text.ElideRight
                                maximumLineCount: 2
                                wrapMode: Text.Wrap
                                textStyle: "bodySmall"
                                color: row.modelData.failed ? Theme.error : Theme.secondaryText
                            }
                        }
                        StatusChip {
                            objectName: "doc-status-" + row.modelData.id
                            label: row.modelData.chipLabel
                            tone: row.modelData.chipTone
                            busy: row.modelData.chipBusy
                            tooltip: row.modelData.tooltip
                        }
                        AppButton {
                            objectName: "doc-menu-" + row.modelData.id
                            iconOnly: true
                            icon: "dots-three"
                            kind: "text"
                            tooltip: "더 보기"
                            // Under its button, right-aligned: not wherever the pointer is.
                            onClicked: menu.popup(this, width - menu.width, height)
                            Menu {
                                id: menu
                                MenuItem { objectName: "doc-reindex"; text: "다시 색인"; onTriggered: tab.model.runMenu(row.modelData.id, "reindex") }
                                MenuItem { objectName: "doc-reveal"; text: "파일 관리자에서 보기"; onTriggered: tab.model.runMenu(row.modelData.id, "reveal") }
                                MenuItem { objectName: "doc-delete"; text: "삭제"; onTriggered: tab.model.runMenu(row.modelData.id, "delete") }
                            }
                        }
                    }
                    Rectangle {
                        visible: row.index > 0
                        anchors.top: parent.top
                        x: 64
                        width: parent.width - 64
                        height: 1
                        color: Theme.divider
                    }
                }
            }

            SearchResults {
                visible: tab.model.searchActive
                anchors.fill: parent
                model: tab.model
            }
        }
    }

    ConfirmDialog {
        id: deleteDialog
        objectName: "delete-dialog"
        title: "문서 삭제"
        text: tab.model.deleteText
        keepLabel: "취소"
        keepKey: "delete-cancel"
        confirmLabel: "삭제"
        confirmKey: "delete-confirm"
        onAnswered: function(yes) { tab.model.answerDelete(yes) }
    }
}
