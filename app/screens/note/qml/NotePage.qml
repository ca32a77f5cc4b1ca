import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import ".."
import Orvane.Screens.Note
import Orvane.Screens.Notes

// The open note: header, notices, meta editor, keywords, transcript beside
// the side panel with its splitter, and the player. While the note records,
// the live meeting view.
Rectangle {
    id: root
    objectName: "note-page-root"
    required property NoteScreens screens
    readonly property NotePageModel page: screens ? screens.page : null
    readonly property var layoutInfo: page ? page.layoutWith(width, screens.sidePanelWidth, page.endedView, page.sideFlag) : ({})
    readonly property bool compact: width < 720
    color: Theme.surface

    function showNotice(text) { snack.show(text) }
    Connections {
        target: root.page
        function onNotice(text) { root.showNotice(text) }
    }
    Connections {
        target: root.screens
        function onNotice(text) { root.showNotice(text) }
    }

    EmptyState {
        objectName: "note-missing"
        anchors.fill: parent
        visible: root.page !== null && root.page.known && !root.page.exists
        icon: "note"
        title: "노트를 찾을 수 없습니다"
        hint: "휴지통으로 옮겼거나 삭제한 노트입니다."
    }

    // While recording: the live meeting view of the home family.
    Loader {
        objectName: "note-live"
        anchors.fill: parent
        active: root.page !== null && root.page.exists && root.page.live && root.screens.liveNote !== null
        sourceComponent: LiveMeetingScreen {
            meeting: root.screens.meeting
            lines: root.screens.liveNote ? root.screens.liveNote.lines : null
            partials: root.screens.liveNote ? root.screens.liveNote.partials : null
            title: root.screens.liveNote ? root.screens.liveNote.title : ""
            meetingId: root.screens.liveNote ? root.screens.liveNote.meetingId : ""
            notices: root.screens.meetingNotices
            language: root.screens.liveNote ? root.screens.liveNote.language : "ko"
            briefingCard: root.screens.liveNote ? root.screens.liveNote.briefingCard : null
            referencesCard: root.screens.liveNote ? root.screens.liveNote.referencesCard : null
        }
    }

    ColumnLayout {
        id: column
        anchors.fill: parent
        spacing: 0
        visible: root.page !== null && root.page.exists && !root.page.live

        NoteHeader {
            Layout.fillWidth: true
            page: root.page
            screens: root.screens
            compact: root.compact
            sideToggle: root.layoutInfo.sideToggle === true
            onMenuRequested: function(button) { if (root.page) menuHost.openMenu(root.page.meetingId, button) }
        }
        InlineNotice {
            objectName: "note-error"
            Layout.fillWidth: true
            Layout.leftMargin: 24; Layout.rightMargin: 24; Layout.topMargin: 12
            visible: root.page !== null && root.page.errorText.length > 0
            icon: "warning"
            tint: Theme.warning
            message: root.page ? root.page.errorText : ""
        }
        NoteMetaEditor {
            Layout.fillWidth: true
            visible: root.page !== null && (root.page.planned || root.page.infoExpanded)
            page: root.page
        }
        KeywordChips {
            Layout.fillWidth: true
            visible: root.page !== null && root.page.endedView && hasContent
            page: root.page
            compact: root.compact
        }
        RowLayout {
            objectName: "note-body"
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 0
            TranscriptArea {
                objectName: "note-transcript"
                Layout.fillWidth: true
                Layout.preferredWidth: 100
                Layout.minimumWidth: 0
                Layout.fillHeight: true
                visible: root.layoutInfo.transcriptVisible === true
                page: root.page
                compact: root.compact
                onNotice: (text) => root.showNotice(text)
            }
            Item {
                objectName: "side-splitter"
                Layout.fillHeight: true
                Layout.preferredWidth: 9
                visible: root.layoutInfo.wide === true && root.layoutInfo.sideVisible === true
                Rectangle {
                    anchors.horizontalCenter: parent.horizontalCenter
                    height: parent.height
                    width: splitterMouse.containsMouse || splitterMouse.pressed ? 2 : 1
                    color: splitterMouse.containsMouse || splitterMouse.pressed ? Theme.alpha(Theme.primary, 0.6) : Theme.outlineVariant
                    Behavior on width { NumberAnimation { duration: 120 } }
                }
                MouseArea {
                    id: splitterMouse
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.SplitHCursor
                    property real lastX: 0
                    onPressed: (mouse) => lastX = mapToItem(root, mouse.x, 0).x
                    onPositionChanged: (mouse) => {
                        if (!pressed) return
                        const x = mapToItem(root, mouse.x, 0).x
                        root.screens.dragSplitter(x - lastX, root.width)
                        lastX = x
                    }
                    onDoubleClicked: root.screens.resetSplitter()
                }
            }
            NoteSideTabs {
                objectName: "note-side"
                Layout.fillHeight: true
                Layout.preferredWidth: root.layoutInfo.sideWidth || 0
                Layout.minimumWidth: root.layoutInfo.sideWidth || 0
                Layout.maximumWidth: root.layoutInfo.sideWidth || 0
                visible: root.layoutInfo.sideVisible === true
                page: root.page
                onNotice: (text) => root.showNotice(text)
            }
        }
        PlayerBar {
            Layout.fillWidth: true
            visible: root.page !== null && root.page.endedView
            page: root.page
            compact: root.compact
        }
    }

    // The library's note menu and its dialogs, over this page.
    NoteMenuHost {
        id: menuHost
        anchors.fill: parent
        menu: root.screens ? root.screens.menu : null
        onNotice: function(text) { root.showNotice(text) }
    }

    // A message at the bottom for 4 s.
    Rectangle {
        id: snack
        objectName: "note-snack"
        function show(text) { snackText.text = text; visible = true; snackTimer.restart() }
        visible: false
        z: 10
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 24
        radius: 8
        color: Theme.inverseSurface
        width: snackText.implicitWidth + 32
        height: 40
        Text {
            id: snackText
            objectName: "note-snack-text"
            anchors.centerIn: parent
            color: Theme.inkOnInverse
            font.family: Theme.family
            font.pixelSize: 14
        }
        Timer { id: snackTimer; interval: 4000; onTriggered: snack.visible = false }
    }
}
