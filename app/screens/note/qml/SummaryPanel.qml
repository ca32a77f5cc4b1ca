import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import ".."
import Orvane.Screens.Note
import Orvane.Screens.Shared

// The wrap-up summary's status and actions, the summary, the action items and
// the template summaries' tabs.
ColumnLayout {
    id: panel
    property SummaryPanelModel summary
    property NotePageModel page
    spacing: 0

    component Card: Rectangle {
        property string title
        property string icon
        property alias trailing: trailingSlot.data
        default property alias body: bodySlot.data
        Layout.fillWidth: true
        implicitHeight: cardColumn.implicitHeight + 24
        radius: 12
        color: Theme.surface
        border.color: Theme.outlineVariant
        ColumnLayout {
            id: cardColumn
            anchors.fill: parent; anchors.margins: 12
            spacing: 10
            RowLayout {
                Icon { name: icon; size: 16; color: Theme.primary }
                Text { textFormat: Text.PlainText; text: title; Layout.fillWidth: true; font.family: Theme.family; font.pixelSize: Theme.textStyles.bodyLarge.size; font.weight: Font.DemiBold; color: Theme.ink }
                Item { id: trailingSlot; implicitWidth: childrenRect.width; implicitHeight: childrenRect.height }
            }
            ColumnLayout { id: bodySlot; Layout.fillWidth: true }
        }
    }

    // Template summaries' tabs
    Flow {
        Layout.fillWidth: true
        Layout.leftMargin: 16; Layout.rightMargin: 16
        spacing: 6
        visible: panel.summary !== null && panel.summary.extras.length > 0
        AppButton { objectName: "summary-tab-default"; kind: panel.summary && panel.summary.selectedSummary.length === 0 ? "tonal" : "text"
                    text: "기본 요약"; implicitHeight: 28; onClicked: panel.summary.selectedSummary = "" }
        Repeater {
            model: panel.summary ? panel.summary.extras : []
            delegate: AppButton {
                required property var modelData
                objectName: "summary-tab-" + modelData.id
                kind: panel.summary.selectedSummary === modelData.id ? "tonal" : "text"
                text: (modelData.busy ? "⟳ " : "") + modelData.title
                implicitHeight: 28
                onClicked: panel.summary.selectedSummary = modelData.id
            }
        }
    }

    ScrollView {
        Layout.fillWidth: true
        Layout.fillHeight: true
        contentWidth: availableWidth
        clip: true
        ColumnLayout {
            width: Math.min(panel.width - 32, 760)
            x: (panel.width - width) / 2
            spacing: 12
            Item { Layout.preferredHeight: 0 }

            // Basic summary
            ColumnLayout {
                Layout.fillWidth: true
                visible: panel.summary !== null && !panel.summary.extraShown
                spacing: 8
                RowLayout {
                    Layout.fillWidth: true
                    Spinner { visible: panel.summary && panel.summary.busy; size: 14 }
                    Rectangle {
                        objectName: "summary-dot"
                        visible: panel.summary && !panel.summary.busy && panel.summary.dotColor.length > 0
                        width: 8; height: 8; radius: 4
                        color: !panel.summary ? "transparent" : panel.summary.dotColor === "success" ? Theme.success
                               : panel.summary.dotColor === "warning" ? Theme.warning
                               : panel.summary.dotColor === "error" ? Theme.error : Theme.secondaryText
                    }
                    Text { objectName: "summary-status"; Layout.fillWidth: true; textFormat: Text.PlainText; text: panel.summary ? panel.summary.statusText : ""
                           wrapMode: Text.Wrap; font: Theme.textFont("bodyMedium"); color: Theme.ink }
                    AppButton { objectName: "summary-cancel"; visible: panel.summary && panel.summary.queuedOrRunning
                                kind: "outlined"; text: "중단"; implicitHeight: 30; onClicked: panel.summary.cancel() }
                    AppButton { objectName: "summary-run"; visible: panel.summary && !panel.summary.queuedOrRunning && !panel.summary.preparing
                                kind: "tonal"; text: panel.summary ? panel.summary.runLabel : ""; implicitHeight: 30
                                onClicked: panel.summary.run() }
                    AppButton { objectName: "summary-copy"; enabled: panel.summary !== null && panel.summary.hasRow
                                kind: "text"; iconOnly: true; icon: "copy"; tooltip: "마크다운 복사"; implicitHeight: 30
                                onClicked: panel.summary.copyMarkdown() }
                }
                Text {
                    objectName: "summary-error"
                    visible: panel.summary && panel.summary.errorShown && panel.summary.errorPlain
                    Layout.fillWidth: true; wrapMode: Text.Wrap
                    textFormat: Text.PlainText
                    text: panel.summary ? panel.summary.errorText : ""
                    font: Theme.textFont("bodySmall"); color: Theme.secondaryText
                }
                InlineNotice {
                    objectName: "summary-error-notice"
                    Layout.fillWidth: true
                    visible: panel.summary && panel.summary.errorShown && !panel.summary.errorPlain
                    icon: "warning"; tint: Theme.error
                    message: panel.summary ? panel.summary.errorText : ""
                }
                InlineNotice {
                    objectName: "summary-stale"
                    Layout.fillWidth: true
                    visible: panel.summary !== null && panel.summary.staleShown
                    icon: "warning"; tint: Theme.warning
                    message: "요약한 뒤 발화가 더 저장되었습니다. 다시 만들면 반영됩니다."
                }
                Card {
                    title: "요약"; icon: "sparkle"
                    TextEdit { objectName: "summary-brief"; Layout.fillWidth: true; wrapMode: TextEdit.Wrap
                               readOnly: true; selectByMouse: true; textFormat: TextEdit.PlainText
                               text: panel.summary && panel.summary.brief.length > 0 ? panel.summary.brief : "—"
                               font: Theme.textFont("bodyLarge"); color: Theme.ink }
                }
                Card {
                    title: "주요 주제"; icon: "list-bullets"
                    // Selectable; a tapped link opens nothing.
                    MarkdownView {
                        objectName: "summary-notes"
                        Layout.fillWidth: true
                        html: panel.summary ? panel.summary.notesHtml : ""
                    }
                }
                Card {
                    title: "다음 할 일"; icon: "check-square"
                    trailing: Text { objectName: "action-count"; textFormat: Text.PlainText; text: panel.summary ? panel.summary.doneText : ""
                                     font: Theme.textFont("bodySmall"); color: Theme.secondaryText }
                    Text { visible: !panel.summary || panel.summary.actionItems.length === 0; text: "—"
                           font: Theme.textFont("bodyLarge"); color: Theme.ink }
                    Repeater {
                        model: panel.summary ? panel.summary.actionItems : []
                        delegate: RowLayout {
                            required property var modelData
                            objectName: "action-" + modelData.id
                            Layout.fillWidth: true
                            CheckBox { checked: parent.modelData.done; onToggled: panel.summary.setItemDone(parent.modelData.id, checked) }
                            ColumnLayout {
                                Layout.fillWidth: true
                                spacing: 0
                                Text { textFormat: Text.PlainText; text: modelData.task; font.strikeout: modelData.done; Layout.fillWidth: true; wrapMode: Text.Wrap
                                       color: modelData.done ? Theme.secondaryText : Theme.ink; font.family: Theme.family; font.pixelSize: Theme.textStyles.bodyLarge.size }
                                Text { visible: modelData.details.length > 0; textFormat: Text.PlainText; text: modelData.details; color: Theme.secondaryText
                                       font: Theme.textFont("bodySmall") }
                            }
                        }
                    }
                }
            }

            // A template summary
            ColumnLayout {
                Layout.fillWidth: true
                visible: panel.summary !== null && panel.summary.extraShown
                spacing: 8
                RowLayout {
                    Layout.fillWidth: true
                    Spinner { visible: panel.summary && panel.summary.extraBusy; size: 14 }
                    Text { objectName: "extra-status"; Layout.fillWidth: true; textFormat: Text.PlainText; text: panel.summary ? panel.summary.extraStatus : ""
                           wrapMode: Text.Wrap; font: Theme.textFont("bodyMedium"); color: Theme.ink }
                    AppButton { objectName: "extra-rerun"; visible: panel.summary && !panel.summary.extraBusy; kind: "tonal"
                                text: "다시 만들기"; implicitHeight: 30; onClicked: panel.summary.rerunExtra() }
                    AppButton { objectName: "extra-copy"; visible: panel.summary && panel.summary.extraContent.length > 0
                                kind: "text"; iconOnly: true; icon: "copy"; tooltip: "복사"; implicitHeight: 30; onClicked: panel.summary.copyExtra() }
                    AppButton { objectName: "extra-delete"; kind: "text"; iconOnly: true; icon: "trash"; tooltip: "이 요약 삭제"
                                implicitHeight: 30; onClicked: panel.summary.deleteExtra() }
                }
                Card {
                    title: panel.summary ? panel.summary.extraTitle : ""; icon: "sparkle"
                    // Selectable; a tapped link opens nothing.
                    MarkdownView {
                        objectName: "extra-content"
                        Layout.fillWidth: true
                        html: panel.summary ? panel.summary.extraContentHtml : ""
                    }
                }
            }
            Item { Layout.preferredHeight: 24 }
        }
    }
}
