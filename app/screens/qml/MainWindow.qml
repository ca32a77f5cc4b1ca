import QtQuick
import QtQuick.Layouts

// The window content once the model is ready: sidebar, divider and the body
// of the current section. Section bodies owned elsewhere come in as components.
Rectangle {
    id: window
    objectName: "main-window"
    property var windowState
    property var meeting
    property var startAction
    property var home
    property var notifications
    property var badge
    property Component libraryPage: null   // the library's page for views other than home, or the open note
    property Component chatSection: null
    property Component sourcesSection: null
    property Component settingsSection: null
    property Component supportSection: null
    signal uploadRequested()
    signal planRequested()
    color: Theme.surface

    readonly property var navigation: windowState ? windowState.navigation : null
    readonly property bool homeShown: navigation ? (navigation.view === "home" && navigation.selectedNote.length === 0) : true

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
                    sourceComponent: HomeScreen { home: window.home; meeting: window.meeting }
                }
                Loader {
                    anchors.fill: parent
                    active: !window.homeShown
                    sourceComponent: window.libraryPage ? window.libraryPage : libraryPlaceholder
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
}
