import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Screens
import Orvane.Screens.Shared
// The floating recording dock. `meeting`: MeetingViewModel; `meetingId`: the
// recorded note (empty: the meeting being recorded).
Rectangle {
    id: dock
    objectName: "recording-dock"
    required property MeetingViewModel meeting
    property string meetingId
    property string language: "ko"
    property bool compact: false
    readonly property bool busy: meeting ? meeting.busy : false
    readonly property bool paused: meeting ? meeting.paused : false
    // Inverse in the light theme; a raised dark pill in the dark one.
    readonly property color fg: Theme.dark ? Theme.ink : Theme.inkOnInverse

    implicitHeight: 52
    implicitWidth: row.implicitWidth + 24
    radius: height / 2
    color: Theme.dark ? Theme.surfaceContainerHigh : Theme.inverseSurface
    border.width: Theme.dark ? 1 : 0
    border.color: Theme.outlineVariant
    Behavior on color { ColorAnimation { duration: 200 } }

    component DockButton: AppButton {
        kind: "text"
        iconOnly: dock.compact
        iconSize: dock.compact ? 18 : 16
        iconColor: dock.fg
        foreground: enabled ? dock.fg : Theme.alpha(dock.fg, 0.4)
    }

    RowLayout {
        id: row
        anchors.centerIn: parent
        spacing: 10
        Rectangle {
            objectName: dock.paused ? "meeting-resume" : "meeting-pause"
            width: 36; height: 36; radius: 18
            implicitWidth: 36; implicitHeight: 36
            color: dock.busy ? Theme.alpha(dock.fg, 0.2) : Theme.recording
            Icon {
                anchors.centerIn: parent
                name: dock.paused ? "play" : "pause"
                fill: true
                color: Theme.inkOnColor
            }
            MouseArea {
                id: pauseMouse
                anchors.fill: parent
                enabled: !dock.busy
                hoverEnabled: true
                onClicked: dock.meeting.pauseOrResume()
            }
            ToolTip.visible: pauseMouse.containsMouse
            ToolTip.text: dock.paused ? "재개" : "일시정지"
            ToolTip.delay: Theme.tooltipDelay
        }
        LevelBars { level: dock.paused ? 0 : (dock.meeting ? dock.meeting.level : 0); color: Theme.recording }
        AppText {
            objectName: "meeting-status"
            text: dock.meeting ? dock.meeting.statusText : ""
            font.family: Theme.monoFamily; textStyle: "bodyMedium"; font.weight: Font.Medium
            color: dock.fg
        }
        RowLayout {
            objectName: "dock-language"
            visible: !dock.compact
            spacing: 4
            Icon { name: "globe"; size: 16; color: dock.fg }
            AppText {
                text: dock.meeting ? dock.meeting.languageText(dock.language) : ""
                textStyle: "bodyMedium"
                color: dock.fg
            }
        }
        DockButton { objectName: "live-bookmark"; icon: "bookmark-simple"; text: "북마크"; onClicked: dock.meeting.bookmark(dock.meetingId) }
        Rectangle { width: 1; height: 18; color: Theme.alpha(dock.fg, 0.3) }
        DockButton {
            objectName: "meeting-cancel-recording"
            icon: "x"; text: "취소"
            enabled: !dock.busy && !(dock.meeting && dock.meeting.cancelling)
            onClicked: cancelConfirm.open()
        }
        DockButton {
            objectName: "meeting-stop"
            icon: "stop"; text: "종료"
            iconColor: Theme.inversePrimary
            foreground: enabled ? Theme.inversePrimary : Theme.alpha(dock.fg, 0.4)
            enabled: !dock.busy
            onClicked: dock.meeting.stop()
        }
    }

    ConfirmDialog {
        id: cancelConfirm
        objectName: "meeting-cancel-dialog"
        title: "녹음 취소"
        text: "녹음을 멈추고 이 노트를 지웁니다. 되돌릴 수 없습니다."
        keepLabel: "계속 녹음"
        keepKey: "meeting-cancel-keep"
        confirmLabel: "녹음 취소"
        confirmKey: "meeting-cancel-confirm"
        onAnswered: (yes) => { if (yes && dock.meeting) dock.meeting.cancelRecording(dock.meetingId) }
    }
}
