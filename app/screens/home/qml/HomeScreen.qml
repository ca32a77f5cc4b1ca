import QtQuick
import QtQuick.Layouts
import Orvane.Screens
import Orvane.Screens.Shared
// The library's home view. `home`: HomeViewModel; `meeting`: MeetingViewModel.
Rectangle {
    id: screen
    objectName: "home"
    required property HomeViewModel home
    required property MeetingViewModel meeting
    // The recorder's notices; null without a recorder.
    required property MeetingNoticesModel notices
    // The note library's view models, for the cards' note menu; none in
    // builds of the screen without them.
    property QtObject libraryScreens: null
    color: Theme.surface
    readonly property bool wide: home ? home.showsCalendar(width) : false
    // The page is made anew each time home is shown again and starts fresh;
    // switching sections keeps it (and its state) alive.
    Component.onCompleted: if (home) home.resetView()

    RowLayout {
        anchors.fill: parent
        spacing: 0
        Flickable {
            id: flick
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentHeight: page.implicitHeight + 36
            clip: true
            ColumnLayout {
                id: page
                x: 24
                y: 12
                width: flick.width - 48
                spacing: 0

                PermissionsPanel {
                    Layout.fillWidth: true
                    Layout.bottomMargin: visible ? 12 : 0
                    meeting: screen.meeting
                }
                // Hidden while a meeting is recorded or paused.
                MeetingNotices {
                    Layout.fillWidth: true
                    Layout.bottomMargin: visible ? 12 : 0
                    model: screen.notices
                    visible: screen.notices !== null && !screen.notices.empty
                             && (screen.home ? screen.home.noticesVisible : true)
                }
                // Banners
                RowLayout {
                    id: banners
                    Layout.fillWidth: true
                    Layout.preferredHeight: screen.home ? screen.home.bannerHeight(page.width) : 120
                    spacing: 16
                    Repeater {
                        model: screen.home ? screen.home.banners : null
                        delegate: BannerCard {
                            required property int index
                            Layout.fillWidth: true
                            Layout.fillHeight: true
                            Layout.preferredWidth: 1
                            home: screen.home
                            tone: index
                        }
                    }
                }
                // Recording card
                Rectangle {
                    objectName: "home-recording"
                    visible: screen.home ? screen.home.recordingCardVisible : false
                    Layout.fillWidth: true
                    Layout.topMargin: 12
                    implicitHeight: recRow.implicitHeight + 24
                    radius: 12
                    color: Theme.surface
                    border.color: Theme.divider
                    RowLayout {
                        id: recRow
                        anchors.fill: parent
                        anchors.leftMargin: 16; anchors.rightMargin: 16
                        MeetingStatusBar { Layout.fillWidth: true; meeting: screen.meeting }
                        AppButton {
                            objectName: "home-live"
                            visible: screen.home ? screen.home.liveButtonVisible : false
                            kind: "text"
                            text: "노트 보기"
                            onClicked: screen.home.openNote(screen.meeting.currentMeetingId)
                        }
                    }
                }
                Item { Layout.preferredHeight: 24 }
                // Filter chips
                Flow {
                    Layout.fillWidth: true
                    spacing: 8
                    Repeater {
                        model: screen.home ? screen.home.chips : null
                        delegate: Rectangle {
                            id: chip
                            required property string key
                            required property string name
                            required property string label
                            required property bool selected
                            objectName: key
                            radius: 8
                            implicitWidth: chipText.implicitWidth + 24
                            implicitHeight: 32
                            color: chip.selected ? Theme.alpha(Theme.primary, 0.14) : Theme.surfaceContainer
                            AppText {
                                id: chipText
                                anchors.centerIn: parent
                                text: chip.label
                                textStyle: "bodyMedium"
                                font.weight: chip.selected ? Font.DemiBold : Font.Normal
                                color: chip.selected ? Theme.primary : Theme.ink
                            }
                            MouseArea { anchors.fill: parent; onClicked: screen.home.setFilter(chip.name) }
                        }
                    }
                }
                Item { Layout.preferredHeight: 8 }
                // Notes
                Repeater {
                    model: screen.home
                    delegate: NoteCard {
                        Layout.fillWidth: true
                        wide: true
                        compact: false
                        onOpenRequested: screen.home.openNote(key)
                        onMenuRequested: function(button) { if (noteMenu.page) noteMenu.page.openMenu(key, button) }
                    }
                }
                AppButton {
                    objectName: "home-more"
                    visible: screen.home ? screen.home.moreVisible : false
                    Layout.topMargin: 12
                    kind: "outlined"
                    text: screen.home ? screen.home.moreText : ""
                    onClicked: screen.home.showAll()
                }
                EmptyState {
                    visible: screen.home ? screen.home.empty : true
                    Layout.fillWidth: true
                    Layout.topMargin: 24
                    icon: "notepad"
                    objectName: "home-empty"
                    title: screen.home ? screen.home.emptyTitle : ""
                    hint: screen.home ? screen.home.emptyHint : ""
                    compact: true
                }
            }
        }
        HomeCalendar {
            visible: screen.wide
            Layout.preferredWidth: 300
            Layout.fillHeight: true
            home: screen.home
            calendar: screen.home ? screen.home.calendar : null
        }
    }
    SectionLoader {
        id: noteMenu
        objectName: "home-note-menu"
        anchors.fill: parent
        url: "qrc:/Orvane/Screens/Notes/NoteMenuPage.qml"
        screens: screen.libraryScreens
    }
}
