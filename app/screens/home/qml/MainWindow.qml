import QtQuick
import QtQuick.Layouts
import Orvane.Screens

// The window content once the model is ready: sidebar, divider and the body
// of the current section. Section bodies owned elsewhere come in as components.
Rectangle {
    id: window
    objectName: "main-window"
    required property MainWindowState windowState
    required property MeetingViewModel meeting
    required property MeetingStartAction startAction
    required property HomeViewModel home
    required property NotificationsViewModel notifications
    required property UnreadBadgeModel badge
    // The live note of the meeting being recorded; the library shows it while
    // that note is open. Null without a meeting store.
    required property LiveNoteModel liveNote
    // The recorder's notices; null without a recorder.
    required property MeetingNoticesModel meetingNotices
    // Notes from audio files: asks for the upload dialog and reports in the
    // snack bar. Null without the importer.
    required property UploadFlow uploadFlow
    property Component libraryPage: null   // the library's page for views other than home, or the open note
    property Component chatSection: null
    property Component sourcesSection: null
    property Component settingsSection: null
    property Component supportSection: null
    signal uploadRequested()
    signal planRequested()
    color: Theme.surface
    onUploadRequested: if (window.uploadFlow) window.uploadFlow.upload()

    readonly property NavigationState navigation: windowState ? windowState.navigation : null
    readonly property bool homeShown: navigation ? (navigation.view === "home" && navigation.selectedNote.length === 0) : true
    readonly property bool liveNoteShown: navigation !== null && liveNote !== null && libraryPage === null
                                          && navigation.selectedNote.length > 0
                                          && navigation.selectedNote === liveNote.meetingId

    component Placeholder: Rectangle {
        property string label
        color: Theme.surface
        Text { anchors.centerIn: parent; text: parent.label; color: Theme.outline; font.family: Theme.family }
    }

    RowLayout {
        anchors.fill: parent
        spacing: 0
        Sidebar {
            Layout.fillHeight: true
            windowState: window.windowState
            meeting: window.meeting
            startAction: window.startAction
            badge: window.badge
            onUploadRequested: window.uploadRequested()
            onPlanRequested: window.planRequested()
        }
        Rectangle { Layout.fillHeight: true; width: 1; color: Theme.divider }
        StackLayout {
            id: stack
            objectName: "section-stack"
            Layout.fillWidth: true
            Layout.fillHeight: true
            currentIndex: window.windowState ? window.windowState.sectionIndex : 0
            clip: true

            // library
            Item {
                objectName: "section-library"
                Loader {
                    anchors.fill: parent
                    active: window.homeShown
                    sourceComponent: HomeScreen { home: window.home; meeting: window.meeting; notices: window.meetingNotices }
                }
                Loader {
                    anchors.fill: parent
                    active: !window.homeShown && !window.liveNoteShown
                    sourceComponent: window.libraryPage ? window.libraryPage : libraryPlaceholder
                }
                Loader {
                    objectName: "live-note"
                    anchors.fill: parent
                    active: window.liveNoteShown
                    sourceComponent: LiveMeetingScreen {
                        meeting: window.meeting
                        lines: window.liveNote ? window.liveNote.lines : null
                        partials: window.liveNote ? window.liveNote.partials : null
                        title: window.liveNote ? window.liveNote.title : ""
                        meetingId: window.liveNote ? window.liveNote.meetingId : ""
                        notices: window.meetingNotices
                        language: window.liveNote ? window.liveNote.language : "ko"
                        briefingCard: window.liveNote ? window.liveNote.briefingCard : null
                        referencesCard: window.liveNote ? window.liveNote.referencesCard : null
                    }
                }
                Component { id: libraryPlaceholder; Placeholder { label: window.navigation ? window.navigation.view : "" } }
            }
            Loader { objectName: "section-chat"; sourceComponent: window.chatSection ? window.chatSection : chatPlaceholder
                     Component { id: chatPlaceholder; Placeholder { label: "질문하기" } } }
            Loader { objectName: "section-sources"; sourceComponent: window.sourcesSection ? window.sourcesSection : sourcesPlaceholder
                     Component { id: sourcesPlaceholder; Placeholder { label: "소스" } } }
            Loader { objectName: "section-settings"; sourceComponent: window.settingsSection ? window.settingsSection : settingsPlaceholder
                     Component { id: settingsPlaceholder; Placeholder { label: "설정" } } }
            NotificationsPanel { objectName: "section-notifications"; notifications: window.notifications }
            Loader { objectName: "section-support"; sourceComponent: window.supportSection ? window.supportSection : supportPlaceholder
                     Component { id: supportPlaceholder; Placeholder { label: "고객지원" } } }
        }
    }

    // One dialog per request, made over the request's model.
    Component { id: uploadDialog; UploadDialog { objectName: "upload-dialog" } }
    Connections {
        target: window.uploadFlow
        function onDialogRequested(model) {
            const dialog = uploadDialog.createObject(window, { model: model })
            dialog.closed.connect(dialog.destroy)
            dialog.open()
        }
        function onSnack(text) { snackBar.show(text) }
    }

    // A message at the bottom for 4 s.
    Rectangle {
        id: snackBar
        objectName: "snack-bar"
        function show(text) { snackText.text = text; visible = true; snackTimer.restart() }
        visible: false
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 24
        width: Math.min(snackText.implicitWidth + 32, parent.width - 48)
        height: snackText.implicitHeight + 20
        radius: 8
        color: Theme.ink
        Text {
            id: snackText
            objectName: "snack-text"
            anchors.centerIn: parent
            width: parent.width - 32
            wrapMode: Text.Wrap
            color: Theme.surface
            font.family: Theme.family
            font.pixelSize: 14
        }
        Timer { id: snackTimer; interval: 4000; onTriggered: snackBar.visible = false }
    }
}
