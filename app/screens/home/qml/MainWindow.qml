import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Screens
import Orvane.Screens.Shared
// The window content once the model is ready: sidebar, divider and the body
// of the current section. Pages of other screen families come in through SectionLoader.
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
    // Planned notes and new folders. Null without a repository.
    required property LibraryActions libraryActions
    // The other screen families, each as the one object holding its view
    // models (see SectionLoader); null while a family is not in this build.
    property QtObject libraryScreens: null   // note lists, search and trash
    property QtObject noteScreens: null      // the open note
    property QtObject chatScreens: null
    property QtObject knowledgeScreens: null // the sources section
    property QtObject settingsScreens: null  // settings and support
    // Received note files: asks for their passwords and reports in the snack
    // bar. Null without a repository.
    property QtObject noteImport: null
    // The password of a locked download (the settings family's file-lock
    // dialog answers it); null without the note export.
    property QtObject lockPrompt: null
    signal uploadRequested()
    signal planRequested()
    color: Theme.surface
    onUploadRequested: if (window.uploadFlow) window.uploadFlow.upload()
    onPlanRequested: if (window.libraryActions) window.libraryActions.planNote()
    // From here on the window's shortcuts, drops and open-note requests reach it.
    Component.onCompleted: if (windowState) windowState.attachWindow(window)

    readonly property NavigationState navigation: windowState ? windowState.navigation : null
    readonly property bool homeShown: navigation ? (navigation.view === "home" && navigation.selectedNote.length === 0) : true
    readonly property bool noteOpen: navigation !== null && navigation.selectedNote.length > 0
    readonly property bool contactsShown: navigation !== null && navigation.view === "contacts" && !noteOpen
                                          && settingsScreens !== null
    readonly property bool liveNoteShown: noteOpen && liveNote !== null && noteScreens === null
                                          && navigation.selectedNote === liveNote.meetingId

    component Placeholder: Rectangle {
        property string label
        color: Theme.surface
        Text { anchors.centerIn: parent; textFormat: Text.PlainText; text: parent.label; color: Theme.outline; font.family: Theme.family }
    }

    // The user's words for each library view.
    function viewTitle(view) {
        switch (view) {
        case "all": return "전체 노트"
        case "team": return "팀 노트"
        case "shared": return "공유한 노트"
        case "received": return "공유 받은 노트"
        case "search": return "검색"
        case "contacts": return "공유 대상"
        case "trash": return "휴지통"
        default: return "홈"
        }
    }
    function viewIcon(view) {
        switch (view) {
        case "trash": return "trash"
        case "shared": return "share-network"
        case "received": return "tray"
        case "contacts": return "users"
        case "search": return "magnifying-glass"
        default: return "note"
        }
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
            storage: window.settingsScreens ? window.settingsScreens.storage : null
            folders: window.libraryScreens ? window.libraryScreens.folderSection : null
            libraryActions: window.libraryActions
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

            // library: the note search bar over every page but the open note
            Item {
                objectName: "section-library"
                ColumnLayout {
                    anchors.fill: parent
                    spacing: 0
                    visible: !window.liveNoteShown && !(window.noteOpen && window.noteScreens !== null)
                    TextField {
                        id: searchField
                        objectName: "library-search"
                        readonly property QtObject bar: window.libraryScreens ? window.libraryScreens.searchBar : null
                        Layout.leftMargin: 24; Layout.rightMargin: 24; Layout.topMargin: 12
                        Layout.preferredWidth: 480
                        Layout.maximumWidth: parent.width - 48
                        placeholderText: "전체 노트 검색"
                        leftPadding: 36
                        rightPadding: 36
                        font: Theme.textFont("bodyLarge")
                        Icon { anchors.left: parent.left; anchors.leftMargin: 10; anchors.verticalCenter: parent.verticalCenter
                               name: "magnifying-glass"; size: 16; color: Theme.outline }
                        AppButton {
                            objectName: "library-search-clear"
                            visible: searchField.text.length > 0
                            anchors.right: parent.right; anchors.rightMargin: 4; anchors.verticalCenter: parent.verticalCenter
                            kind: "text"; icon: "x"; iconOnly: true; iconSize: 14; implicitHeight: 28
                            tooltip: "검색 지우기"
                            onClicked: {
                                searchField.text = ""
                                if (searchField.bar) searchField.bar.clearField()
                                else if (window.navigation) window.navigation.clearSearch()
                            }
                        }
                        onActiveFocusChanged: {
                            if (activeFocus && bar) { bar.loadHistory(); recentSearches.open() }
                            else if (!activeFocus && !recentSearches.hovered) recentSearches.close()
                        }
                        function submit(query) {
                            if (bar) bar.submit(query)
                            else if (window.navigation) window.navigation.search(query)
                            if (query.trim().length > 0) { text = query.trim(); focus = false; recentSearches.close() }
                        }
                        onAccepted: submit(text)
                        // The recent searches under the field while it has the focus.
                        Popup {
                            id: recentSearches
                            objectName: "search-history"
                            readonly property bool hovered: historyHover.hovered
                            y: searchField.height + 4
                            width: 480
                            padding: 8
                            closePolicy: Popup.CloseOnEscape
                            background: Rectangle { radius: 10; color: Theme.surface; border.color: Theme.divider }
                            HoverHandler { id: historyHover }
                            contentItem: ColumnLayout {
                                spacing: 0
                                Repeater {
                                    model: searchField.bar ? searchField.bar.history : []
                                    Rectangle {
                                        required property string modelData
                                        objectName: "search-recent-" + modelData
                                        Layout.fillWidth: true
                                        implicitHeight: 36
                                        radius: 6
                                        color: recentMouse.containsMouse ? Theme.alpha(Theme.primary, 0.06) : "transparent"
                                        MouseArea { id: recentMouse; anchors.fill: parent; hoverEnabled: true
                                                    onClicked: searchField.submit(parent.modelData) }
                                        RowLayout {
                                            anchors.fill: parent; anchors.leftMargin: 8; anchors.rightMargin: 4
                                            Icon { name: "clock-counter-clockwise"; size: 16; color: Theme.outline }
                                            AppText { Layout.fillWidth: true; text: modelData; elide: Text.ElideRight
                                                   textStyle: "bodyLarge"; color: Theme.ink }
                                            AppButton { objectName: "search-remove-" + modelData; kind: "text"; icon: "x"; iconOnly: true
                                                        iconSize: 12; implicitHeight: 24; tooltip: "이 검색어 지우기"
                                                        onClicked: searchField.bar.remove(modelData) }
                                        }
                                    }
                                }
                                AppText {
                                    visible: searchField.bar ? searchField.bar.history.length === 0 : true
                                    Layout.margins: 8
                                    text: searchField.bar ? searchField.bar.emptyText : ""
                                    textStyle: "bodyMedium"; color: Theme.outline
                                }
                                Rectangle { Layout.fillWidth: true; Layout.topMargin: 4; height: 1; color: Theme.divider }
                                RowLayout {
                                    Layout.fillWidth: true
                                    AppButton { objectName: "search-clear-all"; kind: "text"; text: "전체 삭제"
                                                enabled: searchField.bar ? searchField.bar.history.length > 0 : false
                                                onClicked: searchField.bar.clearAll() }
                                    Item { Layout.fillWidth: true }
                                    AppText { text: "검색어 저장"; textStyle: "bodyMedium"; color: Theme.secondaryText }
                                    Switch { objectName: "search-save"; checked: searchField.bar ? searchField.bar.saving : true
                                             onToggled: searchField.bar.toggleSave(checked) }
                                }
                            }
                        }
                    }
                    Item {
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        Loader {
                            anchors.fill: parent
                            active: window.homeShown
                            sourceComponent: HomeScreen { home: window.home; meeting: window.meeting; notices: window.meetingNotices
                                                         libraryScreens: window.libraryScreens }
                        }
                        SectionLoader {
                            objectName: "library-page"
                            anchors.fill: parent
                            visible: !window.homeShown && !window.noteOpen && !window.contactsShown
                            url: "qrc:/Orvane/Screens/Notes/LibraryPage.qml"
                            screens: window.libraryScreens
                            placeholder: libraryPlaceholder
                        }
                        // The share contacts are kept by the settings family.
                        SectionLoader {
                            objectName: "contacts-section"
                            anchors.fill: parent
                            visible: window.contactsShown
                            url: "qrc:/Orvane/Screens/Settings/ShareContactsPage.qml"
                            screens: window.settingsScreens
                        }
                        Loader {
                            anchors.fill: parent
                            active: window.noteOpen && !window.liveNoteShown && window.noteScreens === null
                            sourceComponent: libraryPlaceholder
                        }
                    }
                }
                SectionLoader {
                    objectName: "note-page"
                    anchors.fill: parent
                    visible: window.noteOpen && window.noteScreens !== null
                    url: "qrc:/Orvane/Screens/Note/NotePage.qml"
                    screens: window.noteScreens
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
                // Until the note list and the note page are in this build, their
                // routes say so in the user's words.
                Component {
                    id: libraryPlaceholder
                    Rectangle {
                        color: Theme.surface
                        readonly property bool noteOpen: window.navigation !== null && window.navigation.selectedNote.length > 0
                        readonly property string view: window.navigation ? window.navigation.view : "home"
                        EmptyState {
                            objectName: "library-empty"
                            anchors.fill: parent
                            icon: parent.noteOpen ? "note" : window.viewIcon(parent.view)
                            title: parent.noteOpen ? "노트"
                                   : parent.view === "search" && window.navigation.searchText.length > 0
                                     ? "\u201C" + window.navigation.searchText + "\u201D 검색"
                                     : window.viewTitle(parent.view)
                            hint: parent.noteOpen ? "녹음이 끝난 노트를 여는 화면은 아직 준비 중입니다."
                                  : parent.view === "search" ? "검색 결과 화면은 아직 준비 중입니다."
                                  : "이 목록은 아직 준비 중입니다. 홈에서 노트를 볼 수 있습니다."
                        }
                    }
                }
            }
            SectionLoader { objectName: "section-chat"; url: "qrc:/Orvane/Screens/Chat/ChatSection.qml"
                            screens: window.chatScreens
                            placeholder: Component { Placeholder { label: "질문하기" } } }
            SectionLoader { objectName: "section-sources"; url: "qrc:/Orvane/Screens/Knowledge/SourcesSection.qml"
                            screens: window.knowledgeScreens
                            placeholder: Component { Placeholder { label: "소스" } } }
            SectionLoader { objectName: "section-settings"; url: "qrc:/Orvane/Screens/Settings/SettingsPage.qml"
                            screens: window.settingsScreens
                            placeholder: Component { Placeholder { label: "설정" } } }
            NotificationsPanel { objectName: "section-notifications"; notifications: window.notifications }
            SectionLoader { objectName: "section-support"; url: "qrc:/Orvane/Screens/Settings/SupportPage.qml"
                            screens: window.settingsScreens
                            placeholder: Component { Placeholder { label: "고객지원" } } }
        }
    }

    // The search bar follows the navigation: leaving the search empties it.
    Connections {
        target: window.navigation
        function onChanged() {
            if (window.navigation.view !== "search" && window.navigation.searchText.length === 0
                    && !searchField.activeFocus)
                searchField.text = ""
        }
    }
    Connections {
        target: window.windowState
        // After the next frame, once the library section shows.
        function onSearchFocusRequested() { Qt.callLater(function() { searchField.forceActiveFocus() }) }
        function onNotice(text) { snackBar.show(text) }
    }
    // One dialog per request, made over the request's model.
    Component { id: uploadDialog; UploadDialog { objectName: "upload-dialog" } }
    Connections {
        target: window.libraryActions
        function onDialogRequested(model) {
            const dialog = uploadDialog.createObject(window, { model: model })
            dialog.closed.connect(dialog.destroy)
            dialog.open()
        }
        function onNotice(text) { snackBar.show(text) }
    }
    Connections {
        target: window.uploadFlow
        function onDialogRequested(model) {
            const dialog = uploadDialog.createObject(window, { model: model })
            dialog.closed.connect(dialog.destroy)
            dialog.open()
        }
        function onSnack(text) { snackBar.show(text) }
    }

    // The password of a locked note file; closing without an answer skips the file.
    Component {
        id: notePasswordDialog
        TextInputDialog { objectName: "note-password-dialog"; secret: true }
    }
    Connections {
        target: window.noteImport
        function onPasswordRequested(title, hint, confirmLabel) {
            const flow = window.noteImport
            const dialog = notePasswordDialog.createObject(window, { title: title, hint: hint, confirmLabel: confirmLabel })
            let answered = false
            dialog.answered.connect(function(text) { answered = true; flow.answerPassword(text) })
            // After the answer, which follows the close.
            dialog.closed.connect(function() {
                Qt.callLater(function() { if (!answered) flow.cancelPassword(); dialog.destroy() })
            })
            dialog.open()
        }
        function onSnack(text) { snackBar.show(text) }
    }

    Connections {
        target: window.lockPrompt
        function onRequested(fileName) {
            const prompt = window.lockPrompt
            const made = Qt.createComponent("qrc:/Orvane/Screens/Settings/FileLockDialog.qml")
            if (made.status !== Component.Ready || window.settingsScreens === null) {
                prompt.cancel()
                return
            }
            const dialog = made.createObject(window, { screens: window.settingsScreens, fileName: fileName })
            let answered = false
            dialog.answered.connect(function(text) { answered = true; prompt.answer(text) })
            dialog.closed.connect(function() {
                Qt.callLater(function() { if (!answered) prompt.cancel(); dialog.destroy() })
            })
            dialog.open()
        }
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
        width: Math.min(Theme.snackBarWidth, parent.width - 48)
        height: snackText.implicitHeight + 20
        radius: 8
        color: Theme.inverseSurface
        AppText {
            id: snackText
            objectName: "snack-text"
            anchors.centerIn: parent
            width: parent.width - 32
            wrapMode: Text.Wrap
            color: Theme.inkOnInverse
            textStyle: "bodyLarge"
        }
        Timer { id: snackTimer; interval: 4000; onTriggered: snackBar.visible = false }
    }
}
