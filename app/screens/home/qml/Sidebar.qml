import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Screens
import Orvane.Screens.Shared
// The left column: name, new-note menu, recording chip and navigation.
Rectangle {
    id: sidebar
    objectName: "sidebar"
    required property MainWindowState windowState
    required property MeetingViewModel meeting
    required property MeetingStartAction startAction
    required property UnreadBadgeModel badge
    // The storage card's model (notes and recordings); null hides the card.
    property QtObject storage: null
    // The folders of the note library (its folder section) and the new-folder
    // and planned-note actions; null while they are not in this build.
    property QtObject folders: null
    property QtObject libraryActions: null
    readonly property bool compact: width < 720 && Window.width < 720
    signal uploadRequested()
    signal planRequested()
    width: 240
    color: Theme.surfaceContainer

    // Reads the revision so every entry re-evaluates after a navigation change.
    function sel(key) { return windowState ? (windowState.selectionRevision, windowState.isSelected(key)) : false }
    function go(key) { windowState.selectByKey(key) }
    function folderSelected(id) {
        return windowState ? (windowState.selectionRevision, windowState.section === "library"
                              && windowState.navigation.view === "all" && windowState.navigation.folderId === id) : false
    }
    Component.onCompleted: if (folders) folders.attach()
    onFoldersChanged: if (folders) folders.attach()

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        RowLayout {
            Layout.leftMargin: 16; Layout.topMargin: 16; Layout.rightMargin: 16; Layout.bottomMargin: 12
            spacing: 8
            AppLogo { size: 44 }
            Text {
                text: "Orvane"
                font.family: Theme.family; font.pixelSize: 20; font.weight: Font.ExtraBold
                font.letterSpacing: -0.4
                color: Theme.ink
            }
        }
        // New-note menu: record, and "+" with its drop-down.
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 12; Layout.rightMargin: 12; Layout.topMargin: 4; Layout.bottomMargin: 16
            Item { Layout.fillWidth: true }
            Rectangle {
                id: recordButton
                objectName: "new-note-record"
                readonly property bool enabled_: sidebar.meeting ? !sidebar.meeting.recordBusy : false
                width: 64; height: 64; radius: 32
                implicitWidth: 64; implicitHeight: 64
                color: recordMouse.containsMouse && enabled_ ? Theme.alpha(Theme.ink, 0.05) : "transparent"
                border.color: Theme.outline
                Icon { anchors.centerIn: parent; name: "microphone"; size: 26
                       color: recordButton.enabled_ ? Theme.ink : Theme.disabled }
                // Hover stays on while disabled, so the tooltip still explains the button.
                MouseArea {
                    id: recordMouse
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: recordButton.enabled_ ? Qt.PointingHandCursor : Qt.ArrowCursor
                    onClicked: if (recordButton.enabled_) { sidebar.go("nav-home"); sidebar.startAction.startNew() }
                }
                ToolTip.visible: recordMouse.containsMouse
                ToolTip.text: "녹음하기"
                ToolTip.delay: Theme.tooltipDelay
                Accessible.role: Accessible.Button
                Accessible.name: "녹음하기"
                Accessible.onPressAction: if (enabled_) { sidebar.go("nav-home"); sidebar.startAction.startNew() }
            }
            Item { Layout.fillWidth: true }
            Rectangle {
                id: newNote
                objectName: "new-note"
                width: 64; height: 64; radius: 32
                implicitWidth: 64; implicitHeight: 64
                color: newNoteMouse.containsMouse || menu.opened ? Theme.alpha(Theme.ink, 0.05) : "transparent"
                border.color: Theme.outline
                Icon { anchors.centerIn: parent; name: "plus"; size: 26 }
                MouseArea {
                    id: newNoteMouse
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: menu.opened ? menu.close() : menu.open()
                }
                ToolTip.visible: newNoteMouse.containsMouse && !menu.opened
                ToolTip.text: "새 노트"
                ToolTip.delay: Theme.tooltipDelay
                Accessible.role: Accessible.Button
                Accessible.name: "새 노트"
                Accessible.onPressAction: menu.opened ? menu.close() : menu.open()
                // Drawn in the window's overlay on its own opaque card, above
                // every row of the sidebar; Escape and a press elsewhere close it.
                Popup {
                    id: menu
                    objectName: "new-note-menu"
                    y: newNote.height + 4
                    x: newNote.width - width
                    width: 180
                    padding: 4
                    focus: true
                    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutsideParent
                    background: Rectangle {
                        objectName: "new-note-menu-card"
                        radius: 8
                        color: Theme.surface
                        border.color: Theme.divider
                    }
                    contentItem: ColumnLayout {
                        spacing: 0
                        SidebarItem {
                            objectName: "new-note-upload"
                            label: "파일 업로드"; icon: "upload-simple"; selectedIcon: "upload-simple"
                            onTapped: { menu.close(); sidebar.go("nav-home"); sidebar.uploadRequested() }
                        }
                        SidebarItem {
                            objectName: "new-note-plan"
                            label: "노트 미리 만들기"; icon: "notepad"; selectedIcon: "notepad"
                            onTapped: { menu.close(); sidebar.go("nav-home"); sidebar.planRequested() }
                        }
                    }
                }
            }
            Item { Layout.fillWidth: true }
        }
        // Recording chip
        Rectangle {
            objectName: "meeting-chip"
            visible: sidebar.meeting ? sidebar.meeting.recordingOrPaused : false
            Layout.fillWidth: true
            Layout.leftMargin: 12; Layout.rightMargin: 12; Layout.bottomMargin: 8
            implicitHeight: 36
            radius: 8
            color: Theme.alpha(Theme.recording, 0.12)
            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 12; anchors.rightMargin: 12
                spacing: 8
                Icon { visible: sidebar.meeting && sidebar.meeting.paused; name: "pause"; fill: true; size: 14; color: Theme.recording }
                PulsingDot { visible: !(sidebar.meeting && sidebar.meeting.paused); size: 8; active: visible; color: Theme.recording }
                Text {
                    textFormat: Text.PlainText
                    text: sidebar.meeting && sidebar.meeting.paused ? "일시정지" : "녹음 중"
                    font: Theme.textFont("bodyMedium"); color: Theme.recording
                }
                Item { Layout.fillWidth: true }
                Text {
                    textFormat: Text.PlainText
                    text: sidebar.meeting ? sidebar.meeting.elapsedText : ""
                    font.family: Theme.monoFamily; font.pixelSize: Theme.textStyles.bodyMedium.size; font.weight: Font.Medium
                    color: Theme.recording
                }
            }
            MouseArea {
                anchors.fill: parent
                onClicked: {
                    sidebar.go("nav-home")
                    if (sidebar.meeting.currentMeetingId.length > 0)
                        sidebar.windowState.navigation.open(sidebar.meeting.currentMeetingId)
                }
            }
        }
        // The entries scroll when the window is too short for them all.
        Flickable {
            id: navFlick
            objectName: "sidebar-entries"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumHeight: 120
            contentWidth: width
            contentHeight: navColumn.implicitHeight
            boundsBehavior: Flickable.StopAtBounds
            clip: true
            // Always drawn while entries are out of sight: a bar that shows only
            // while scrolling leaves no hint that 질문하기 and 소스 are below.
            ScrollBar.vertical: ScrollBar {
                objectName: "sidebar-scrollbar"
                policy: navFlick.contentHeight > navFlick.height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
            }
            ColumnLayout {
                id: navColumn
                width: navFlick.width
                spacing: 0
                SidebarItem {
                    objectName: "nav-home"; label: "홈"; icon: "house"; selectedIcon: "house-fill"; shortcut: "Ctrl+1"
                    selected: sidebar.sel("nav-home"); onTapped: sidebar.go("nav-home")
                }
                SidebarItem {
                    objectName: "nav-all"; label: "전체 노트"; icon: "note"; selectedIcon: "note-fill"
                    selected: sidebar.sel("nav-all"); onTapped: sidebar.go("nav-all")
                    trailing: AppButton {
                        objectName: "folder-add"; kind: "text"; icon: "plus"; iconOnly: true
                        tooltip: "새 폴더"; implicitHeight: 24
                        onClicked: sidebar.windowState.newFolderRequested = true
                    }
                }
                // Folders: the inline name field of a new one, then one row per folder.
                Loader {
                    objectName: "new-folder-row"
                    Layout.fillWidth: true
                    active: sidebar.windowState ? sidebar.windowState.newFolderRequested : false
                    visible: active
                    sourceComponent: RowLayout {
                        id: fieldRow
                        property bool committed: false
                        spacing: 8
                        function commit(name) {
                            if (committed) return
                            committed = true
                            sidebar.windowState.newFolderRequested = false
                            if (name.length > 0 && sidebar.libraryActions) sidebar.libraryActions.createFolder(name)
                        }
                        Item { Layout.preferredWidth: 32 }
                        Icon { name: "folder-simple"; size: 17; color: Theme.alpha(Theme.ink, 0.82) }
                        TextField {
                            id: folderField
                            objectName: "new-folder-field"
                            Layout.fillWidth: true
                            Layout.rightMargin: 12
                            placeholderText: "새 폴더"
                            font: Theme.textFont("bodyLarge")
                            Component.onCompleted: forceActiveFocus()
                            onAccepted: fieldRow.commit(text.trim())
                            Keys.onEscapePressed: fieldRow.commit("")
                            onActiveFocusChanged: if (!activeFocus) fieldRow.commit(text.trim())
                        }
                    }
                }
                Repeater {
                    model: sidebar.folders ? sidebar.folders.folders : null
                    SidebarItem {
                        id: folderRow
                        required property string key
                        required property string name
                        objectName: "folder-" + key
                        label: name; icon: "folder-simple"; selectedIcon: "folder-simple-fill"; nested: true
                        selected: sidebar.folderSelected(key)
                        onTapped: sidebar.windowState.selectFolder(key)
                        HoverHandler { id: folderHover }
                        trailing: AppButton {
                            objectName: "folder-more-" + folderRow.key
                            kind: "text"; icon: "dots-three"; iconOnly: true; iconSize: 16
                            implicitHeight: 24; implicitWidth: 24
                            tooltip: "폴더 메뉴"
                            readonly property bool shown: folderHover.hovered || folderRow.selected || sidebar.compact
                            opacity: shown ? 1 : 0
                            enabled: shown
                            onClicked: folderMenu.popup(this, width - folderMenu.width, height)
                            Menu {
                                id: folderMenu
                                MenuItem { objectName: "folder-record"; text: "녹음 시작"; font.family: Theme.family
                                           onTriggered: { sidebar.windowState.selectFolder(folderRow.key); sidebar.folders.recordIn(folderRow.key) } }
                                MenuItem { objectName: "folder-new-note"; text: "새 노트 만들기"; font.family: Theme.family
                                           onTriggered: { sidebar.windowState.selectFolder(folderRow.key); if (sidebar.libraryActions) sidebar.libraryActions.planNote() } }
                                MenuSeparator {}
                                MenuItem { objectName: "folder-rename-item"; text: "이름 바꾸기"; font.family: Theme.family
                                           onTriggered: sidebar.askRename(folderRow.key, folderRow.name) }
                                MenuItem { objectName: "folder-trash"; text: "휴지통으로 이동"; font.family: Theme.family
                                           palette.text: Theme.schemeError
                                           onTriggered: sidebar.askTrash(folderRow.key, folderRow.name) }
                            }
                        }
                    }
                }
                SidebarItem {
                    objectName: "nav-received"; label: "공유 받은 노트"; icon: "tray"; selectedIcon: "tray-fill"
                    selected: sidebar.sel("nav-received"); onTapped: sidebar.go("nav-received")
                }
                SidebarItem {
                    objectName: "nav-shared"; label: "공유한 노트"; icon: "share-network"; selectedIcon: "share-network-fill"
                    selected: sidebar.sel("nav-shared"); onTapped: sidebar.go("nav-shared")
                }
                SidebarItem {
                    objectName: "nav-contacts"; label: "공유 대상"; icon: "users"; selectedIcon: "users"; nested: true
                    selected: sidebar.sel("nav-contacts"); onTapped: sidebar.go("nav-contacts")
                }
                SidebarItem {
                    objectName: "nav-trash"; label: "휴지통"; icon: "trash"; selectedIcon: "trash-fill"; shortcut: "Ctrl+3"
                    selected: sidebar.sel("nav-trash"); onTapped: sidebar.go("nav-trash")
                }
                Rectangle { Layout.fillWidth: true; Layout.margins: 16; Layout.topMargin: 8; Layout.bottomMargin: 8; height: 1; color: Theme.divider }
                SidebarItem {
                    objectName: "nav-chat"; label: "질문하기"; icon: "chat-circle"; selectedIcon: "chat-circle-fill"; shortcut: "Ctrl+4"
                    selected: sidebar.sel("nav-chat"); onTapped: sidebar.go("nav-chat")
                }
                SidebarItem {
                    objectName: "nav-sources"; label: "소스"; icon: "books"; selectedIcon: "books-fill"; shortcut: "Ctrl+5"
                    selected: sidebar.sel("nav-sources"); onTapped: sidebar.go("nav-sources")
                }
            }
        }
        Rectangle {
            objectName: "storage-card"
            visible: sidebar.storage !== null
            Layout.fillWidth: true
            Layout.leftMargin: 12; Layout.rightMargin: 12; Layout.bottomMargin: 8
            implicitHeight: 36
            radius: 8
            color: Theme.alpha(Theme.primary, 0.06)
            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 12; anchors.rightMargin: 12
                spacing: 8
                Icon { name: "hard-drives"; size: 16; color: Theme.secondaryText }
                Text {
                    objectName: "storage-text"
                    Layout.fillWidth: true
                    elide: Text.ElideRight
                    textFormat: Text.StyledText
                    text: sidebar.storage ? "<font color=\"" + Theme.primary + "\">" + sidebar.storage.countText + "</font>"
                                            + sidebar.storage.sizeText : ""
                    font: Theme.textFont("bodySmall")
                    color: Theme.secondaryText
                }
            }
        }
        SidebarItem {
            objectName: "nav-notifications"; label: "알림"; icon: "bell"; selectedIcon: "bell-fill"
            selected: sidebar.sel("nav-notifications"); onTapped: sidebar.go("nav-notifications")
            trailing: Rectangle {
                objectName: "notif-badge"
                visible: sidebar.badge ? sidebar.badge.visible : false
                radius: 8
                color: Theme.primary
                implicitWidth: badgeText.implicitWidth + 12
                implicitHeight: badgeText.implicitHeight + 2
                Text {
                    id: badgeText
                    anchors.centerIn: parent
                    textFormat: Text.PlainText
                    text: sidebar.badge ? sidebar.badge.text : ""
                    font.family: Theme.family; font.pixelSize: 11; font.weight: Font.DemiBold
                    color: Theme.inkOnPrimary
                }
            }
        }
        SidebarItem {
            objectName: "nav-settings"; label: "설정"; icon: "gear"; selectedIcon: "gear"; shortcut: "Ctrl+6"
            selected: sidebar.sel("nav-settings"); onTapped: sidebar.go("nav-settings")
        }
        SidebarItem {
            objectName: "nav-support"; label: "고객지원"; icon: "headset"; selectedIcon: "headset-fill"
            selected: sidebar.sel("nav-support"); onTapped: sidebar.go("nav-support")
        }
        Item { Layout.preferredHeight: 12 }
    }

    Component { id: renameDialog; TextInputDialog { title: "폴더 이름"; confirmLabel: "저장" } }
    Component { id: trashDialog; ConfirmDialog { title: "폴더를 휴지통으로"; confirmLabel: "이동"; confirmKey: "folder-trash-confirm" } }
    function askRename(id, name) {
        const d = renameDialog.createObject(sidebar, { initialText: name })
        d.answered.connect(function(text) { if (text.length > 0) sidebar.folders.rename(id, text) })
        d.closed.connect(function() { d.destroy() })
        d.open()
    }
    function askTrash(id, name) {
        const d = trashDialog.createObject(sidebar, { text: sidebar.folders.trashMessage(name) })
        d.answered.connect(function(yes) { if (yes) sidebar.folders.deleteFolder(id); d.destroy() })
        d.open()
    }
}
