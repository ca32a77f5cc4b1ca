import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Screens.Shared
import Orvane.Screens.Knowledge

// The sources section: the title, the two tabs and both tab bodies, kept
// alive while hidden so each keeps its state.
Item {
    id: section
    objectName: "sources-section"
    required property KnowledgeScreens screens

    // Dropped with the screens when the window goes away.
    Loader {
        anchors.fill: parent
        active: section.screens !== null
        sourceComponent: body
    }

    Component {
    id: body
    ColumnLayout {
        spacing: 0
        Item {
            Layout.fillWidth: true
            Layout.preferredHeight: 41
            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 16
                spacing: 12
                AppText {
                    text: "소스"
                    textStyle: "titleLarge"
                    color: Theme.ink
                }
                TabBar {
                    id: tabs
                    objectName: "sources-tabs"
                    Layout.alignment: Qt.AlignBottom
                    currentIndex: section.screens.tab
                    background: null
                    onCurrentIndexChanged: if (currentIndex !== section.screens.tab) section.screens.tab = currentIndex
                    Repeater {
                        model: [{ key: "sources-tab-knowledge", label: "지식" }, { key: "sources-tab-graph", label: "그래프" }]
                        TabButton {
                            required property var modelData
                            objectName: modelData.key
                            text: modelData.label
                            width: label.implicitWidth + 32
                            height: 40
                            contentItem: AppText {
                                id: label
                                text: parent.text
                                horizontalAlignment: Text.AlignHCenter
                                verticalAlignment: Text.AlignVCenter
                                textStyle: "bodyLarge"
                                font.weight: parent.checked ? Font.DemiBold : Font.Normal
                                color: parent.checked ? Theme.primary : Theme.secondaryText
                            }
                            background: Rectangle {
                                color: "transparent"
                                Rectangle { visible: parent.parent.checked; anchors.bottom: parent.bottom
                                            width: parent.width; height: 2; color: Theme.primary }
                            }
                        }
                    }
                }
                Item { Layout.fillWidth: true }
            }
            Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: Theme.outlineVariant }
        }
        StackLayout {
            objectName: "sources-body"
            Layout.fillWidth: true
            Layout.fillHeight: true
            currentIndex: section.screens.tab
            KnowledgeTab { model: section.screens.knowledge; onSnack: function(text) { snackBar.show(text) } }
            GraphTab { model: section.screens.graph; wiki: section.screens.wiki; onSnack: function(text) { snackBar.show(text) } }
        }
    }
    }

    // The tab's 4-second messages. Not named "snack": inside the tab's
    // handler that name is the tab's own signal.
    Rectangle {
        id: snackBar
        objectName: "sources-snack"
        property string text
        function show(t) { text = t; visible = true; snackTimer.restart() }
        visible: false
        anchors.bottom: parent.bottom
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottomMargin: 24
        width: Math.min(Theme.snackBarWidth, section.width - 48)
        height: snackText.implicitHeight + 20
        radius: 8
        color: Theme.inverseSurface
        Text {
            id: snackText
            anchors.centerIn: parent
            width: parent.width - 32
            textFormat: Text.PlainText
            text: snackBar.text
            color: Theme.inkOnInverse
            font.family: Theme.family
            wrapMode: Text.Wrap
        }
        Timer { id: snackTimer; interval: 4000; onTriggered: snackBar.visible = false }
    }
}
