import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// Candidate past meetings with check boxes. `model`: ReferenceMeetingsPickerModel.
Dialog {
    id: dialog
    objectName: "reference-dialog"
    property var model
    readonly property bool loading: model ? model.loading : true
    readonly property var candidates: model ? model.candidates : []
    modal: true
    title: "지난 회의 참조하기"
    parent: Overlay.overlay
    anchors.centerIn: parent
    closePolicy: Popup.CloseOnEscape
    font.family: Theme.family
    header: Label {
        text: dialog.title
        padding: 20
        leftPadding: dialog.leftPadding
        bottomPadding: 4
        font.family: Theme.family; font.pixelSize: 20; font.weight: Font.DemiBold
        color: Theme.ink
    }
    // Any close but the two answers is no answer.
    onClosed: if (model) model.cancel()

    function isSelected(id) { return dialog.model ? dialog.model.selected.indexOf(id) >= 0 : false }

    contentWidth: 620
    contentHeight: 460
    contentItem: ColumnLayout {
        spacing: 12
        Text {
            Layout.fillWidth: true
            text: "고른 회의의 용어로 이 회의의 음성 인식과 용어 교정을 돕습니다. 고르지 않으면 비슷한 회의를 자동으로 씁니다."
            wrapMode: Text.Wrap
            color: Theme.secondaryText
            font.family: Theme.family; font.pixelSize: 14
        }
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Spinner { anchors.centerIn: parent; size: 28; stroke: 3; visible: dialog.loading }
            Text {
                anchors.centerIn: parent
                visible: !dialog.loading && dialog.candidates.length === 0
                text: "지난 회의가 없습니다"
                color: Theme.secondaryText
                font.family: Theme.family; font.pixelSize: 14
            }
            ListView {
                id: list
                anchors.fill: parent
                visible: !dialog.loading && dialog.candidates.length > 0
                clip: true
                model: dialog.candidates
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {}
                delegate: Item {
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
                            objectName: "reference-" + modelData.id
                            Layout.alignment: Qt.AlignTop
                            checked: dialog.isSelected(modelData.id)
                            onToggled: {
                                dialog.model.toggle(modelData.id)
                                checked = Qt.binding(() => dialog.isSelected(modelData.id))
                            }
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 4
                            RowLayout {
                                Layout.fillWidth: true
                                spacing: 0
                                Text {
                                    Layout.fillWidth: false
                                    Layout.maximumWidth: list.width - 200
                                    text: modelData.title + "  "
                                    elide: Text.ElideRight
                                    color: Theme.ink
                                    font.family: Theme.family; font.pixelSize: 16; font.weight: Font.Medium
                                }
                                Text {
                                    Layout.fillWidth: true
                                    text: modelData.when
                                    elide: Text.ElideRight
                                    color: Theme.secondaryText
                                    font.family: Theme.family; font.pixelSize: 14
                                }
                            }
                            Text {
                                Layout.fillWidth: true
                                visible: modelData.brief.length > 0
                                text: modelData.brief
                                wrapMode: Text.Wrap
                                maximumLineCount: 2
                                elide: Text.ElideRight
                                color: Theme.secondaryText
                                font.family: Theme.family; font.pixelSize: 13
                            }
                            Flow {
                                Layout.fillWidth: true
                                visible: modelData.keywords.length > 0
                                spacing: 4
                                Repeater {
                                    model: modelData.keywords
                                    delegate: Rectangle {
                                        height: 20
                                        width: tag.implicitWidth + 12
                                        radius: 10
                                        color: Theme.alpha(Theme.primary, 0.10)
                                        Text {
                                            id: tag
                                            anchors.centerIn: parent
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
                        visible: index < list.count - 1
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
