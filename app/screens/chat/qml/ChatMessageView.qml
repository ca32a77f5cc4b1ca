import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Screens.Shared
// One message: the question as a bubble on the right, the answer as rich
// text with its cited sources as chips and its status line.
Item {
    id: view
    property string role
    property string html
    property string display
    property string statusLabel
    property string status
    property string timing
    property var sources: []
    property bool streaming: false
    signal openSource(var source)
    signal openLink(string link)

    implicitHeight: role === "user" ? userBubble.height : answerColumn.implicitHeight

    Rectangle {
        id: userBubble
        visible: view.role === "user"
        objectName: "user-bubble"
        anchors.right: parent.right
        width: Math.min(view.width * 0.75, userText.implicitWidth + 28)
        height: userText.implicitHeight + 20
        radius: 16
        color: Theme.primaryContainer
        // The lower right corner is the tight one.
        Rectangle {
            anchors.right: parent.right; anchors.bottom: parent.bottom
            width: 16; height: 16; radius: 4; color: parent.color
        }
        TextEdit {
            id: userText
            objectName: "user-text"
            x: 14; y: 10
            width: Math.min(view.width * 0.75, implicitWidth + 28) - 28
            textFormat: TextEdit.PlainText
            text: view.role === "user" ? view.display : ""
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.Wrap
            color: Theme.ink
            font: Theme.textFont("bodyLarge")
        }
    }

    RowLayout {
        id: answerColumn
        visible: view.role !== "user"
        width: parent.width
        spacing: 10
        AppLogo { size: 24; Layout.alignment: Qt.AlignTop }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 8
            MarkdownView {
                objectName: view.streaming ? "streaming-text" : "message-text"
                Layout.fillWidth: true
                html: view.role !== "user" ? view.html : ""
                placeholder: ""
                // Links open only on a click, and only http(s) ones.
                onLinkActivated: (link) => view.openLink(link)
            }
            Flow {
                Layout.fillWidth: true
                visible: view.sources.length > 0
                spacing: 6
                Repeater {
                    model: view.sources
                    delegate: Rectangle {
                        required property var modelData
                        objectName: modelData.key
                        enabled: modelData.interactive
                        implicitHeight: 28
                        implicitWidth: chipRow.implicitWidth + 20
                        radius: 8
                        color: chipMouse.containsMouse && enabled ? Theme.alpha(Theme.primary, 0.12) : Theme.surfaceContainer
                        border.width: 1
                        border.color: Theme.outlineVariant
                        opacity: enabled ? 1 : 0.7
                        Row {
                            id: chipRow
                            anchors.centerIn: parent
                            spacing: 4
                            Icon {
                                name: modelData.meeting ? "microphone" : "file-text"
                                size: 14
                                color: Theme.primary
                                anchors.verticalCenter: parent.verticalCenter
                            }
                            Text {
                                textFormat: Text.PlainText
                                text: modelData.chipLabel
                                font: Theme.textFont("bodySmall")
                                color: Theme.ink
                                elide: Text.ElideRight
                                width: Math.min(implicitWidth, 320)
                                anchors.verticalCenter: parent.verticalCenter
                            }
                        }
                        MouseArea {
                            id: chipMouse
                            anchors.fill: parent
                            hoverEnabled: true
                            enabled: parent.enabled
                            cursorShape: Qt.PointingHandCursor
                            onClicked: view.openSource(modelData)
                        }
                    }
                }
            }
            Row {
                objectName: "message-status"
                visible: view.statusLabel.length > 0 || view.timing.length > 0
                spacing: 8
                Row {
                    visible: view.statusLabel.length > 0
                    spacing: 4
                    Icon {
                        name: view.status === "error" ? "warning-circle" : "stop-circle"
                        size: 14
                        color: view.status === "error" ? Theme.error : Theme.warning
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    Text {
                        objectName: "status-label"
                        textFormat: Text.PlainText
                        text: view.statusLabel
                        font: Theme.textFont("bodySmall")
                        color: view.status === "error" ? Theme.error : Theme.warning
                    }
                }
                Text {
                    objectName: "timing-line"
                    visible: view.timing.length > 0
                    textFormat: Text.PlainText
                    text: view.timing
                    font: Theme.textFont("bodySmall")
                    color: Theme.secondaryText
                }
            }
        }
    }
}
