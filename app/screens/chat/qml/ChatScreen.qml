import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Screens.Shared
import Orvane.Screens.Chat

// The chat page: the chat's title, its messages or the welcome panel, the
// controller's progress, notices and errors, and the composer.
Rectangle {
    id: page
    objectName: "chat-screen"
    required property ChatScreens screens
    signal toggleHistory()
    signal showSource(var source)
    color: Theme.surface

    function send() {
        if (page.screens.send(input.text))
            input.text = ""
    }
    function pickSuggestion(text) {
        input.text = text
        input.cursorPosition = text.length
        input.forceActiveFocus()
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        PageHeader {
            objectName: "chat-header"
            Layout.fillWidth: true
            title: (page.screens ? page.screens.title : "")
            subtitle: (page.screens ? page.screens.subtitle : "")
            leading: AppButton {
                objectName: "chat-history"
                kind: "text"; iconOnly: true; icon: "list"; tooltip: "대화 목록"
                onClicked: page.toggleHistory()
            }
            AppButton {
                objectName: "new-chat"
                kind: "tonal"; icon: "plus"; text: "새 대화"
                enabled: (page.screens ? page.screens.idle : false)
                onClicked: page.screens.newChat()
            }
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
            ListView {
                id: list
                objectName: "chat-messages"
                anchors.fill: parent
                visible: (page.screens ? page.screens.hasMessages : false) || (page.screens ? page.screens.streamingShown : false)
                clip: true
                model: (page.screens ? page.screens.messages : null)
                spacing: 18
                topMargin: 20
                bottomMargin: 20
                // Newest at the bottom, and the view stays there while it grows.
                onCountChanged: Qt.callLater(list.positionViewAtEnd)
                onContentHeightChanged: if (atEndBefore) Qt.callLater(list.positionViewAtEnd)
                property bool atEndBefore: true
                onContentYChanged: atEndBefore = atYEnd
                delegate: Item {
                    id: rowItem
                    required property string role
                    required property string html
                    required property string display
                    required property string status
                    required property string statusLabel
                    required property string timing
                    required property var sources
                    required property bool streaming
                    width: list.width
                    implicitHeight: message.implicitHeight
                    ChatMessageView {
                        id: message
                        width: Math.min(760, rowItem.width - 48)
                        anchors.horizontalCenter: parent.horizontalCenter
                        role: rowItem.role
                        html: rowItem.html
                        display: rowItem.display
                        status: rowItem.status
                        statusLabel: rowItem.statusLabel
                        timing: rowItem.timing
                        sources: rowItem.sources
                        streaming: rowItem.streaming
                        onOpenSource: (source) => page.showSource(source)
                        onOpenLink: (link) => page.screens.openLink(link)
                    }
                }
            }
            ChatWelcome {
                objectName: "chat-welcome"
                anchors.fill: parent
                visible: !list.visible
                suggestions: (page.screens ? page.screens.suggestions : [])
                pickable: (page.screens ? page.screens.idle : false)
                onPick: (text) => page.pickSuggestion(text)
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.maximumWidth: 808
            Layout.alignment: Qt.AlignHCenter
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            Layout.bottomMargin: 16
            spacing: 8

            InlineNotice {
                objectName: "engine-error"
                Layout.fillWidth: true
                visible: (page.screens ? page.screens.engineFailed : false)
                tint: Theme.error
                message: (page.screens ? page.screens.engineText : "")
                messageKey: "engine-error-text"
                action: AppButton {
                    objectName: "engine-recover"
                    kind: "text"; text: "엔진 다시 시작"
                    onClicked: page.screens.recoverEngine()
                }
            }
            Row {
                objectName: "chat-progress"
                visible: (page.screens ? page.screens.progressText : "").length > 0
                spacing: 8
                Spinner { size: 14; anchors.verticalCenter: parent.verticalCenter }
                Text {
                    objectName: (page.screens ? page.screens.retrieving : false) ? "retrieving" : "progress-text"
                    textFormat: Text.PlainText
                    text: (page.screens ? page.screens.progressText : "")
                    font: Theme.textFont("bodyMedium")
                    color: Theme.secondaryText
                }
            }
            InlineNotice {
                objectName: "knowledge-off"
                Layout.fillWidth: true
                visible: (page.screens ? page.screens.knowledgeHint : "").length > 0
                icon: "info"
                tint: Theme.secondaryText
                message: (page.screens ? page.screens.knowledgeHint : "")
                messageKey: "knowledge-off-text"
            }
            InlineNotice {
                Layout.fillWidth: true
                visible: (page.screens ? page.screens.notice : "").length > 0
                icon: "info"
                tint: Theme.secondaryText
                message: (page.screens ? page.screens.notice : "")
                messageKey: "chat-notice"
            }
            InlineNotice {
                Layout.fillWidth: true
                visible: (page.screens ? page.screens.error : "").length > 0
                tint: Theme.error
                message: (page.screens ? page.screens.error : "")
                messageKey: "chat-error"
            }

            Rectangle {
                Layout.fillWidth: true
                implicitHeight: composer.implicitHeight + 20
                radius: 16
                color: Theme.surfaceContainer
                border.width: 1
                border.color: input.activeFocus ? Theme.primary : Theme.outlineVariant
                ColumnLayout {
                    id: composer
                    anchors.fill: parent
                    anchors.margins: 10
                    spacing: 6
                    ScrollView {
                        Layout.fillWidth: true
                        // Two to six lines.
                        Layout.preferredHeight: Math.max(2, Math.min(6, input.lineCount)) * 21 + 8
                        TextArea {
                            id: input
                            textFormat: TextEdit.PlainText
                            objectName: "chat-input"
                            placeholderText: "메시지 입력 (Enter로 보내기, Shift+Enter로 줄바꿈)"
                            wrapMode: TextArea.Wrap
                            font: Theme.textFont("bodyLarge")
                            background: null
                            focus: true
                            Keys.onPressed: (event) => {
                                if (event.key !== Qt.Key_Return && event.key !== Qt.Key_Enter)
                                    return
                                // The input method finishes its composition with Enter.
                                if (input.inputMethodComposing)
                                    return
                                event.accepted = true
                                if (event.modifiers & Qt.ShiftModifier) {
                                    const start = input.selectionStart
                                    input.remove(input.selectionStart, input.selectionEnd)
                                    input.insert(start, "\n")
                                    input.cursorPosition = start + 1
                                } else if (!event.isAutoRepeat) {
                                    page.send()
                                }
                            }
                        }
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 6
                        AppButton {
                            objectName: "use-knowledge"
                            kind: (page.screens ? page.screens.useKnowledge : false) ? "tonal" : "outlined"
                            icon: (page.screens ? page.screens.useKnowledge : false) ? "check-circle" : "circle"
                            iconColor: (page.screens ? page.screens.useKnowledge : false) ? Theme.primary : Theme.secondaryText
                            text: "내 지식 사용"
                            enabled: (page.screens ? page.screens.idle : false)
                            onClicked: page.screens.setUseKnowledge(!page.screens.useKnowledge)
                        }
                        Item { Layout.fillWidth: true }
                        AppButton {
                            objectName: "regenerate"
                            visible: (page.screens ? page.screens.idle : false) && (page.screens ? page.screens.hasMessages : false)
                            enabled: (page.screens ? page.screens.regenerateEnabled : false)
                            kind: "text"; iconOnly: true; icon: "arrow-clockwise"; tooltip: "다시 생성"
                            onClicked: page.screens.regenerate()
                        }
                        AppButton {
                            objectName: "send"
                            visible: (page.screens ? page.screens.idle : false)
                            readonly property bool ready: input.text.trim().length > 0
                            kind: ready ? "filled" : "tonal"
                            iconOnly: true; icon: "paper-plane-right"; tooltip: "보내기"
                            onClicked: page.send()
                        }
                        AppButton {
                            objectName: "cancel"
                            visible: !(page.screens ? page.screens.idle : false)
                            kind: "filled"; iconOnly: true; icon: "stop"; tooltip: "취소"
                            onClicked: page.screens.stop()
                        }
                    }
                }
            }
        }
    }
}
