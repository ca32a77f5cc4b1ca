import QtQuick
import QtQuick.Controls
import Orvane.Screens.Shared
import Orvane.Screens.Chat

// The chat section: the chat page and, over it, the chat list sliding in
// from the leading edge.
FocusScope {
    id: section
    objectName: "chat-section"
    focus: true
    required property ChatScreens screens
    // 0 closed, 1 open; eased on the way both ways.
    property real drawer: 0
    property bool opening: false
    readonly property bool drawerOpen: opening || drawer > 0

    function toggle() {
        if (opening) close()
        else open()
    }
    function open() {
        opening = true
        drawerAnimation.stop()
        drawerAnimation.to = 1
        drawerAnimation.start()
    }
    function close() {
        opening = false
        drawerAnimation.stop()
        drawerAnimation.to = 0
        drawerAnimation.start()
    }
    NumberAnimation {
        id: drawerAnimation
        target: section
        property: "drawer"
        duration: 200
        easing.type: Easing.BezierSpline
        easing.bezierCurve: [0.215, 0.61, 0.355, 1.0, 1, 1]
    }
    Keys.onEscapePressed: (event) => {
        if (section.drawerOpen) section.close()
        event.accepted = true
    }

    ChatScreen {
        id: page
        anchors.fill: parent
        screens: section.screens
        focus: true
        onToggleHistory: section.toggle()
        onShowSource: (source) => { sourceDialog.source = source; sourceDialog.open() }
    }

    Item {
        id: overlay
        anchors.fill: parent
        visible: section.drawer > 0
        Rectangle {
            objectName: "chat-list-scrim"
            anchors.fill: parent
            color: Theme.alpha(Theme.shade, 0.28 * section.drawer)
            MouseArea { anchors.fill: parent; onClicked: section.close() }
        }
        Rectangle {
            objectName: "chat-list"
            width: 280
            height: parent.height
            x: (section.drawer - 1) * 280
            color: Theme.surfaceContainer
            layer.enabled: false
            Rectangle { anchors.right: parent.right; width: 1; height: parent.height; color: Theme.divider }
            ChatListDrawer {
                anchors.fill: parent
                screens: section.screens
                onClose: section.close()
                onRenameRequested: (chatId, title) => {
                    renameDialog.chatId = chatId
                    renameDialog.initialTitle = title
                    renameDialog.open()
                }
            }
        }
    }

    ChatRenameDialog {
        id: renameDialog
        property string chatId
        onAnswered: (text) => section.screens.renameChat(chatId, text)
    }
    SourceDialog {
        id: sourceDialog
        onOpenNote: (source) => section.screens.openSourceNote(source)
        onOpenFile: (uri) => section.screens.openDocument(uri)
        onRevealFile: (uri) => section.screens.revealDocument(uri)
    }
}
