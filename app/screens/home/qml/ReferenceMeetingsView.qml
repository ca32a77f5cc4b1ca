import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Screens
import Orvane.Screens.Shared
// Candidate past meetings with check boxes. `model`: ReferenceMeetingsPickerModel.
Dialog {
    id: dialog
    objectName: "reference-dialog"
    required property ReferenceMeetingsPickerModel model
    readonly property bool loading: model ? model.loading : true
    readonly property int candidateCount: model ? model.candidates.count : 0
    modal: true
    title: "지난 회의 참조하기"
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
    // Any close but the two answers is no answer.
    onClosed: if (model) model.cancel()

    contentWidth: 620
    contentHeight: 460
    contentItem: ColumnLayout {
        spacing: 12
        AppText {
            Layout.fillWidth: true
            text: "고른 회의의 용어로 이 회의의 음성 인식과 용어 교정을 돕습니다. 고르지 않으면 비슷한 회의를 자동으로 씁니다."
            wrapMode: Text.Wrap
            color: Theme.secondaryText
            textStyle: "bodyLarge"
        }
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Spinner { anchors.centerIn: parent; size: 28; stroke: 3; visible: dialog.loading }
            AppText {
                anchors.centerIn: parent
                visible: !dialog.loading && dialog.candidateCount === 0
                text: "지난 회의가 없습니다"
                color: Theme.secondaryText
                textStyle: "bodyLarge"
            }
            ListView {
                id: list
                anchors.fill: parent
                visible: !dialog.loading && dialog.candidateCount > 0
                clip: true
                model: dialog.model ? dialog.model.candidates : null
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {}
                delegate: Item {
                    id: candidate
                    required property int index
                    required property string meetingId
                    required property string title
                    required property string when
                    required property string brief
                    required property list<string> keywords
                    required property bool selected
                    width: list.width
                    height: rowContent.implicitHeight + 20
                    RowLayout {
                        id: rowContent
                        anchors.left: parent.left
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 8
                        CheckBox {
                            id: check
                            objectName: "reference-" + candidate.meetingId
                            Layout.alignment: Qt.AlignTop
                            checked: candidate.selected
                            onToggled: {
                                dialog.model.toggle(candidate.meetingId)
                                checked = Qt.binding(() => candidate.selected)
                            }
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 4
                            RowLayout {
                                Layout.fillWidth: true
                                spacing: 0
                                AppText {
                                    Layout.fillWidth: false
                                    Layout.maximumWidth: list.width - 200
                                    text: candidate.title + "  "
                                    elide: Text.ElideRight
                                    color: Theme.ink
                                    textStyle: "titleMedium"; font.weight: Font.Medium
                                }
                                AppText {
                                    Layout.fillWidth: true
                                    text: candidate.when
                                    elide: Text.ElideRight
                                    color: Theme.secondaryText
                                    textStyle: "bodyLarge"
                                }
                            }
                            AppText {
                                Layout.fillWidth: true
                                visible: candidate.brief.length > 0
                                text: candidate.brief
                                wrapMode: Text.Wrap
                                maximumLineCount: 2
                                elide: Text.ElideRight
                                color: Theme.secondaryText
                                textStyle: "bodyMedium"
                            }
                            Flow {
                                Layout.fillWidth: true
                                visible: candidate.keywords.length > 0
                                spacing: 4
                                Repeater {
                                    model: candidate.keywords
                                    delegate: Rectangle {
                                        height: 20
                                        width: tag.implicitWidth + 12
                                        radius: 10
                                        color: Theme.alpha(Theme.primary, 0.10)
                                        Text {
                                            id: tag
                                            anchors.centerIn: parent
                                            textFormat: Text.PlainText
                                            text: modelData
                                            color: Theme.primary
                                            font.family: Theme.family; font.pixelSize: 11
                                        }
                                    }
                                }
                            }
                        }
                    }
                    Rectangle {
                        visible: candidate.index < list.count - 1
                        anchors.bottom: parent.bottom
                        width: parent.width
                        height: 1
                        color: Theme.outlineVariant
                    }
                }
            }
        }
    }
    footer: RowLayout {
        spacing: 8
        Item { Layout.fillWidth: true }
        AppButton { objectName: "reference-cancel"; kind: "text"; text: "취소"; Layout.bottomMargin: 12; onClicked: dialog.close() }
        AppButton {
            objectName: "reference-auto"
            kind: "text"
            text: "자동으로"
            Layout.bottomMargin: 12
            onClicked: { dialog.model.chooseAutomatic(); dialog.close() }
        }
        AppButton {
            objectName: "reference-save"
            Layout.rightMargin: 16
            Layout.bottomMargin: 12
            kind: "filled"
            text: dialog.model ? dialog.model.saveLabel : "저장 (자동)"
            enabled: dialog.model ? dialog.model.saveEnabled : false
            onClicked: { dialog.model.save(); dialog.close() }
        }
    }
}
