import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import ".."
import Orvane.Screens.Note
import Orvane.Screens.Notes
import Orvane.Screens.Shared

// The open note: header, notices, meta editor, keywords, transcript beside
// the side panel with its splitter, and the player. The same page while the
// note records: the recorder's notices, the live lines with the partial
// results and the recording dock floating over the page.
Rectangle {
    id: root
    objectName: "note-page-root"
    required property NoteScreens screens
    readonly property NotePageModel page: screens ? screens.page : null
    readonly property var layoutInfo: page ? page.layoutWith(width, screens.sidePanelWidth, page.endedView, page.sideFlag) : ({})
    readonly property bool compact: width < 720
    readonly property bool live: page !== null && page.exists && page.live
    // The live note's lines once the live note follows this meeting.
    readonly property LiveNoteModel liveNote: screens && screens.liveNote && page
                                              && screens.liveNote.meetingId === page.meetingId ? screens.liveNote : null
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

    ColumnLayout {
        id: column
        anchors.fill: parent
        spacing: 0
        visible: root.page !== null && root.page.exists

        NoteHeader {
            Layout.fillWidth: true
            page: root.page
            screens: root.screens
            compact: root.compact
            sideToggle: root.layoutInfo.sideToggle === true
            onMenuRequested: function(button) { if (root.page) menuHost.openMenu(root.page.meetingId, button) }
        }
        MeetingNotices {
            Layout.fillWidth: true
            Layout.leftMargin: 24; Layout.rightMargin: 24; Layout.topMargin: 12
            model: root.screens ? root.screens.meetingNotices : null
            visible: root.live && model !== null && !model.empty
        }
        InlineNotice {
            objectName: "note-error"
            Layout.fillWidth: true
            Layout.leftMargin: 24; Layout.rightMargin: 24; Layout.topMargin: 12
            visible: !root.live && root.page !== null && root.page.errorText.length > 0
            icon: "warning"
            tint: Theme.warning
            message: root.page ? root.page.errorText : ""
        }
        // A fresh editor whenever the note enters or leaves the live view.
        Loader {
            id: metaLoader
            objectName: "note-meta-slot"
            Layout.fillWidth: true
            active: root.page !== null && (root.live || root.page.planned || root.page.infoExpanded)
            // An unloaded editor takes no room.
            visible: active
            sourceComponent: root.live ? liveMeta : settledMeta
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
            // The live lines, with room below them for the dock.
            Loader {
                objectName: "note-live-transcript"
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.leftMargin: 24; Layout.rightMargin: 24; Layout.topMargin: 8
                Layout.bottomMargin: 88
                visible: root.live
                active: root.live && root.liveNote !== null
                sourceComponent: LiveTranscript {
                    lines: root.liveNote ? root.liveNote.lines : null
                    partials: root.liveNote ? root.liveNote.partials : null
                }
            }
            TranscriptArea {
                objectName: "note-transcript"
                Layout.fillWidth: true
                Layout.preferredWidth: 100
                Layout.minimumWidth: 0
                Layout.fillHeight: true
                visible: !root.live && root.layoutInfo.transcriptVisible === true
                page: root.page
                compact: root.compact
                // The marks card stands just left of the side panel.
                sideInset: root.screens ? root.screens.sidePanelWidth : 0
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

    Component {
        id: liveMeta
        NoteMetaEditor { page: root.page; meta: root.screens.meta; live: true }
    }
    Component {
        id: settledMeta
        NoteMetaEditor { page: root.page; meta: root.screens.meta; live: false }
    }

    // The recording dock over the whole page while the note records.
    Loader {
        objectName: "note-live"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 16
        z: 5
        active: root.live && root.screens.meeting !== null
        visible: active
        sourceComponent: MeetingControls {
            meeting: root.screens.meeting
            meetingId: root.page ? root.page.meetingId : ""
            language: root.liveNote ? root.liveNote.language : "ko"
            compact: root.layoutInfo.narrow === true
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
        anchors.bottomMargin: root.live ? 88 : 24
        radius: 8
        color: Theme.inverseSurface
        width: Math.min(Theme.snackBarWidth, parent.width - 48)
        height: snackText.implicitHeight + 20
        AppText {
            id: snackText
            objectName: "note-snack-text"
            anchors.centerIn: parent
            width: parent.width - 32
            wrapMode: Text.Wrap
            color: Theme.inkOnInverse
            textStyle: "bodyLarge"
        }
        Timer { id: snackTimer; interval: 4000; onTriggered: snack.visible = false }
    }
}
