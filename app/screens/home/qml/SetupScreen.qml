import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Screens
import Orvane.Screens.Shared
// First-run model setup. `controller`: ModelSetupController.
Rectangle {
    id: screen
    objectName: "onboarding"
    required property ModelSetupController controller
    property bool finished: false
    property bool probeOnStart: true
    signal done()
    color: Theme.surfaceContainer

    readonly property string step: controller ? controller.step : "intro"

    // A controller shown again past its intro keeps what it found.
    Component.onCompleted: if (controller && probeOnStart && controller.step === "intro") controller.startProbe()
    onStepChanged: {
        if (step === "done" && !finished) {
            finished = true
            done()
        }
    }

    component Body: AppText {
        textStyle: "bodyMedium"
        color: Theme.ink
        wrapMode: Text.Wrap
    }

    Flickable {
        anchors.fill: parent
        contentHeight: Math.max(height, card.height + 48)
        clip: true
        Rectangle {
            id: card
            width: Math.min(520, screen.width - 48)
            height: content.implicitHeight + 48
            anchors.horizontalCenter: parent.horizontalCenter
            y: Math.max(24, (screen.height - height) / 2)
            radius: 16
            color: Theme.surface
            border.color: Theme.divider
            Behavior on height { NumberAnimation { duration: 200; easing.type: Easing.OutQuad } }
            clip: true

            ColumnLayout {
                id: content
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.margins: 24
                spacing: 12

                // intro
                ColumnLayout {
                    visible: screen.step === "intro"
                    Layout.fillWidth: true
                    spacing: 12
                    AppLogo { size: 56; Layout.alignment: Qt.AlignHCenter }
                    AppText {
                        Layout.alignment: Qt.AlignHCenter
                        text: "Orvane"
                        textStyle: "headlineSmall"
                        color: Theme.ink
                    }
                    Body {
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignHCenter
                        color: Theme.secondaryText
                        text: "모든 처리가 이 컴퓨터 안에서만 일어나는 개인 지식 비서입니다.\n먼저 사용할 온디바이스 모델을 준비합니다."
                    }
                    Repeater {
                        model: [
                            { icon: "lock", text: "문서, 대화, 회의 오디오가 이 컴퓨터 밖으로 나가지 않습니다" },
                            { icon: "wifi-slash", text: "Gemma 모델을 한 번 받아 두면 인터넷 없이 동작합니다" },
                            { icon: "lightning", text: "인터넷 없이 이 컴퓨터의 CPU로 답합니다" }
                        ]
                        delegate: Item {
                            Layout.fillWidth: true
                            implicitHeight: Math.max(32, featureText.implicitHeight)
                            Rectangle {
                                id: featureIcon
                                anchors.left: parent.left
                                anchors.verticalCenter: parent.verticalCenter
                                width: 32; height: 32; radius: 8
                                color: Theme.alpha(Theme.primary, 0.12)
                                Icon { anchors.centerIn: parent; name: modelData.icon; color: Theme.primary }
                            }
                            Body {
                                id: featureText
                                anchors.left: featureIcon.right
                                anchors.leftMargin: 12
                                anchors.right: parent.right
                                anchors.verticalCenter: parent.verticalCenter
                                text: modelData.text
                            }
                        }
                    }
                    InlineNotice {
                        visible: screen.controller && screen.controller.errorText.length > 0
                        Layout.fillWidth: true
                        message: screen.controller ? screen.controller.errorText : ""
                        messageKey: "setup-error-intro"
                    }
                    AppButton {
                        objectName: "setup-start"
                        Layout.fillWidth: true
                        text: "시작하기"
                        enabled: screen.controller ? screen.controller.startEnabled : false
                        onClicked: screen.controller.next()
                    }
                }

                // select
                ColumnLayout {
                    visible: screen.step === "select"
                    Layout.fillWidth: true
                    spacing: 10
                    AppText {
                        text: "모델 선택"
                        textStyle: "headlineSmall"
                        color: Theme.ink
                    }
                    Body {
                        objectName: "setup-memory"
                        visible: text.length > 0
                        color: Theme.secondaryText
                        text: screen.controller ? screen.controller.memoryLine : ""
                    }
                    Repeater {
                        model: screen.controller ? screen.controller.tiles : null
                        delegate: Rectangle {
                            id: entry
                            required property string key
                            required property string modelId
                            required property string name
                            required property string detail
                            required property bool recommended
                            required property bool selected
                            objectName: key
                            Layout.fillWidth: true
                            implicitHeight: tile.implicitHeight + 24
                            radius: 12
                            color: entry.selected ? Theme.alpha(Theme.primary, 0.06) : "transparent"
                            border.width: entry.selected ? 1.5 : 1
                            border.color: entry.selected ? Theme.primary : Theme.outlineVariant
                            Rectangle {
                                id: radio
                                anchors.left: parent.left
                                anchors.leftMargin: 14
                                anchors.verticalCenter: parent.verticalCenter
                                width: 18; height: 18; radius: 9
                                color: "transparent"
                                border.width: 2
                                border.color: entry.selected ? Theme.primary : Theme.outline
                                Rectangle {
                                    anchors.centerIn: parent
                                    visible: entry.selected
                                    width: 8; height: 8; radius: 4
                                    color: Theme.primary
                                }
                            }
                            Column {
                                id: tile
                                anchors.left: radio.right
                                anchors.leftMargin: 12
                                anchors.right: parent.right
                                anchors.rightMargin: 12
                                anchors.verticalCenter: parent.verticalCenter
                                spacing: 2
                                Row {
                                    spacing: 6
                                    Body { text: entry.name; font.weight: Font.DemiBold; wrapMode: Text.NoWrap }
                                    Rectangle {
                                        objectName: "badge-recommended"
                                        visible: entry.recommended
                                        radius: 6
                                        color: Theme.alpha(Theme.primary, 0.12)
                                        width: badge.implicitWidth + 12
                                        height: badge.implicitHeight + 4
                                        Text {
                                            id: badge
                                            anchors.centerIn: parent
                                            text: "추천"
                                            font.family: Theme.family; font.pixelSize: 11
                                            color: Theme.primary
                                        }
                                    }
                                }
                                Body { text: entry.detail; color: Theme.secondaryText; textStyle: "bodySmall" }
                            }
                            MouseArea {
                                anchors.fill: parent
                                enabled: !screen.controller.busy
                                onClicked: screen.controller.select(entry.modelId)
                            }
                        }
                    }
                    AppButton {
                        objectName: "setup-download"
                        Layout.fillWidth: true
                        text: "다운로드"
                        icon: "download-simple"
                        enabled: screen.controller ? !screen.controller.busy : false
                        onClicked: screen.controller.startDownload()
                    }
                    Rectangle { Layout.fillWidth: true; height: 1; color: Theme.divider }
                    Body {
                        Layout.fillWidth: true
                        color: Theme.secondaryText
                        textStyle: "bodySmall"
                        objectName: "setup-import-hint"
                        text: screen.controller ? screen.controller.importHint : ""
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 8
                        TextField {
                            id: pathField
                            objectName: "setup-path"
                            Layout.fillWidth: true
                            placeholderText: screen.controller ? screen.controller.importPlaceholder : ""
                            font.family: Theme.family
                            onAccepted: if (screen.controller && !screen.controller.busy) screen.controller.startImport(text)
                        }
                        AppButton {
                            objectName: "setup-import"
                            kind: "outlined"
                            text: "가져오기"
                            enabled: screen.controller ? !screen.controller.busy : false
                            onClicked: screen.controller.startImport(pathField.text)
                        }
                    }
                    RowLayout {
                        visible: screen.controller ? screen.controller.busy : false
                        spacing: 8
                        Spinner { }
                        Body {
                            objectName: "setup-verify-text"
                            text: screen.controller ? screen.controller.verifyText : "검증 중…"
                            font.family: Theme.monoFamily
                        }
                        AppButton {
                            objectName: "setup-import-cancel"
                            kind: "text"
                            text: "취소"
                            visible: screen.controller ? screen.controller.importing : false
                            onClicked: screen.controller.cancel()
                        }
                    }
                    InlineNotice {
                        visible: screen.controller && screen.controller.errorText.length > 0
                        Layout.fillWidth: true
                        message: screen.controller ? screen.controller.errorText : ""
                        messageKey: "setup-error"
                    }
                }

                // downloading
                ColumnLayout {
                    visible: screen.step === "downloading"
                    Layout.fillWidth: true
                    spacing: 10
                    AppLogo { size: 44; Layout.alignment: Qt.AlignHCenter }
                    AppText {
                        objectName: "setup-download-title"
                        Layout.alignment: Qt.AlignHCenter
                        text: screen.controller ? screen.controller.downloadTitle : ""
                        textStyle: "titleLarge"
                        color: Theme.ink
                    }
                    Body {
                        Layout.alignment: Qt.AlignHCenter
                        color: Theme.secondaryText
                        text: "한 번만 받으면 됩니다. 창을 닫지 마세요."
                    }
                    AppProgressBar {
                        Layout.fillWidth: true
                        indeterminate: screen.controller ? screen.controller.progressIndeterminate : true
                        value: screen.controller ? screen.controller.progressValue : 0
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        AppText {
                            objectName: "setup-progress-text"
                            Layout.fillWidth: true
                            text: screen.controller ? screen.controller.progressText : ""
                            font.family: Theme.monoFamily; textStyle: "bodySmall"
                            color: Theme.secondaryText
                        }
                        AppText {
                            text: screen.controller ? screen.controller.percentText : ""
                            font.family: Theme.monoFamily; textStyle: "bodySmall"
                            color: Theme.secondaryText
                        }
                    }
                    AppButton {
                        objectName: "setup-cancel"
                        Layout.alignment: Qt.AlignHCenter
                        kind: "text"
                        text: "취소"
                        visible: screen.controller ? screen.controller.cancelVisible : false
                        onClicked: screen.controller.cancel()
                    }
                }

                // done
                Spinner {
                    visible: screen.step === "done"
                    size: 28
                    stroke: 3
                    Layout.alignment: Qt.AlignHCenter
                }
            }
        }
    }
}
