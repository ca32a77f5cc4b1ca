import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Screens
import Orvane.Screens.Shared
// A meeting's material and boost terms. `model`: BriefingDialogModel.
Dialog {
    id: dialog
    objectName: "briefing-dialog"
    required property BriefingDialogModel model
    readonly property bool busy: model ? model.busy : false
    modal: true
    title: "회의 자료"
    parent: Overlay.overlay
    anchors.centerIn: parent
    closePolicy: Popup.CloseOnEscape
    font.family: Theme.family
    header: Label {
        textFormat: Text.PlainText
        text: dialog.title
        padding: 20
        leftPadding: dialog.leftPadding
        bottomPadding: 4
        font: Theme.textFont("headlineSmall")
        color: Theme.ink
    }
    // Any close but a save answers false; after a save this does nothing.
    onClosed: if (model) model.cancel()

    Connections {
        target: dialog.model ? dialog.model : null
        ignoreUnknownSignals: true
        function onFinished(saved) { if (dialog.opened) dialog.close() }
        function onTextChanged() { if (material.text !== dialog.model.text) material.text = dialog.model.text }
    }
    onAboutToShow: material.text = model ? model.text : ""

    FontMetrics { id: metrics; font: Theme.textFont("bodyLarge") }

    contentItem: ScrollView {
        id: scroller
        implicitWidth: 640
        implicitHeight: Math.min(column.implicitHeight, (dialog.parent ? dialog.parent.height : 800) - 180)
        contentWidth: 640
        clip: true

        ColumnLayout {
            id: column
            width: 640
            spacing: 12
            Text {
                Layout.fillWidth: true
                text: "회의 개요, 안건, 참석자, 관련 자료를 올리면 그 안의 용어로 음성 인식을 강화하고, 회의가 끝나면 AI가 용어를 참고해 잘못 받아 적은 말을 고칩니다."
                wrapMode: Text.Wrap
                color: Theme.secondaryText
                font: Theme.textFont("bodyLarge")
            }
            TextArea {
                id: material
                textFormat: TextEdit.PlainText
                objectName: "briefing-text"
                Layout.fillWidth: true
                Layout.preferredHeight: metrics.lineSpacing * 12 + topPadding + bottomPadding
                wrapMode: TextArea.Wrap
                placeholderText: "예) 3분기 HBM3E 양산 점검 회의\n참석: 오하린 과장, 서도윤 책임\n안건: 수율 개선안, TSV 공정 일정"
                font: Theme.textFont("bodyLarge")
                background: Rectangle { radius: 8; color: Theme.surface; border.width: 1; border.color: material.activeFocus ? Theme.primary : Theme.outlineVariant }
                onTextChanged: if (dialog.model && dialog.model.text !== text) dialog.model.text = text
            }
            RowLayout {
                spacing: 8
                AppButton {
                    objectName: "briefing-file"
                    kind: "outlined"
                    icon: "file-arrow-up"
                    text: "파일에서 가져오기"
                    enabled: !dialog.busy
                    onClicked: dialog.model.importFilesLater()
                }
                AppButton {
                    objectName: "briefing-extract"
                    kind: "outlined"
                    icon: "sparkle"
                    text: "용어 뽑기"
                    enabled: !dialog.busy
                    onClicked: dialog.model.extractTermsLater()
                }
            }
            RowLayout {
                visible: dialog.busy
                spacing: 8
                Spinner { size: 16; visible: dialog.busy }
                Text {
                    objectName: "briefing-status"
                    textFormat: Text.PlainText
                    text: dialog.model ? dialog.model.status : ""
                    color: Theme.secondaryText
                    font: Theme.textFont("bodyMedium")
                }
            }
            Text {
                objectName: "briefing-error"
                visible: text.length > 0
                Layout.fillWidth: true
                textFormat: Text.PlainText
                text: dialog.model ? dialog.model.error : ""
                wrapMode: Text.Wrap
                color: Theme.schemeError
                font: Theme.textFont("bodyMedium")
            }
            Text {
                Layout.topMargin: 4
                textFormat: Text.PlainText
                text: dialog.model ? dialog.model.termsHeading + " " : ""
                color: Theme.ink
                font: Theme.textFont("titleMedium")
            }
            Text {
                Layout.fillWidth: true
                text: "음성 인식이 이 말을 더 잘 알아듣고, AI 교정이 이 표기로 고칩니다. 용어 사전의 용어도 함께 씁니다."
                wrapMode: Text.Wrap
                color: Theme.secondaryText
                font: Theme.textFont("bodyMedium")
            }
            Flow {
                Layout.fillWidth: true
                spacing: 6
                Repeater {
                    model: dialog.model ? dialog.model.terms : []
                    delegate: Rectangle {
                        objectName: "briefing-term-" + modelData
                        height: 30
                        width: chipRow.implicitWidth + 20
                        radius: 8
                        color: Theme.surface
                        border.width: 1
                        border.color: Theme.outlineVariant
                        Row {
                            id: chipRow
                            anchors.verticalCenter: parent.verticalCenter
                            x: 12
                            spacing: 2
                            Text {
                                anchors.verticalCenter: parent.verticalCenter
                                textFormat: Text.PlainText
                                text: modelData
                                color: Theme.ink
                                font: Theme.textFont("bodyMedium")
                            }
                            AppButton {
                                objectName: "briefing-term-remove-" + modelData
                                anchors.verticalCenter: parent.verticalCenter
                                kind: "text"
                                iconOnly: true
                                icon: "x"
                                iconSize: 14
                                iconColor: Theme.secondaryText
                                implicitHeight: 24
                                implicitWidth: 24
                                tooltip: "용어 빼기"
                                HoverHandler { id: removeHover }
                                ToolTip.visible: removeHover.hovered
                                ToolTip.text: tooltip
                                ToolTip.delay: Theme.tooltipDelay
                                onClicked: dialog.model.removeTerm(modelData)
                            }
                        }
                    }
                }
                AppButton {
                    objectName: "briefing-add-term"
                    kind: "outlined"
                    icon: "plus"
                    iconSize: 14
                    text: "용어 추가"
                    implicitHeight: 30
                    radius: 8
                    onClicked: termInput.open()
                }
            }
        }
    }
    footer: RowLayout {
        spacing: 8
        Item { Layout.fillWidth: true }
        AppButton { objectName: "briefing-cancel"; kind: "text"; text: "취소"; Layout.bottomMargin: 12; onClicked: dialog.close() }
        AppButton {
            objectName: "briefing-save"
            Layout.rightMargin: 16
            Layout.bottomMargin: 12
            kind: "filled"
            text: "저장"
            enabled: !dialog.busy
            onClicked: dialog.model.saveLater()
        }
    }

    TextInputDialog {
        id: termInput
        title: "용어 추가"
        hint: "예: HBM3E, 오하린 과장, 프로젝트 하늘"
        confirmLabel: "저장"
        onAnswered: (text) => { if (dialog.model) dialog.model.addTermsFromAnswer(text) }
    }
}
