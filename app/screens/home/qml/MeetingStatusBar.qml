import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Screens
import Orvane.Screens.Shared
// Status dot or progress, status line and the buttons of the phase. `meeting`: MeetingViewModel.
RowLayout {
    id: bar
    required property MeetingViewModel meeting
    spacing: 10

    // Each in the row itself, so the status text starts after the one shown
    // (a bare item of fixed width gave the layout no size to keep).
    AppProgressBar {
        objectName: "meeting-progress"
        visible: bar.meeting && bar.meeting.busy
        Layout.alignment: Qt.AlignVCenter
        Layout.preferredWidth: 72
        implicitHeight: 4
        indeterminate: bar.meeting ? bar.meeting.progressIndeterminate : true
        value: bar.meeting ? bar.meeting.progressValue : 0
    }
    PulsingDot {
        objectName: "meeting-dot"
        visible: !(bar.meeting && bar.meeting.busy)
        Layout.alignment: Qt.AlignVCenter
        size: 8
        active: bar.meeting ? bar.meeting.dotPulsing : false
        color: Theme.role(bar.meeting ? bar.meeting.dotColorRole : "outline")
    }
    AppText {
        objectName: "meeting-status"
        Layout.fillWidth: true
        text: bar.meeting ? bar.meeting.statusText : ""
        font.family: Theme.monoFamily
        textStyle: "bodyMedium"
        font.weight: Font.Medium
        color: bar.meeting && bar.meeting.recordingOrPaused ? Theme.ink : Theme.secondaryText
    }
    AppButton {
        objectName: "meeting-cancel"
        visible: bar.meeting ? bar.meeting.showCancel : false
        kind: "text"
        text: "취소"
        onClicked: bar.meeting.cancelPreparation()
    }
    AppButton {
        objectName: "meeting-pause"
        visible: bar.meeting ? bar.meeting.showPause : false
        kind: "text"
        icon: "pause"
        text: "일시정지"
        onClicked: bar.meeting.pause()
    }
    AppButton {
        objectName: "meeting-resume"
        visible: bar.meeting ? bar.meeting.showResume : false
        kind: "text"
        icon: "play"
        text: "재개"
        onClicked: bar.meeting.resume()
    }
    AppButton {
        objectName: "meeting-stop"
        visible: bar.meeting ? bar.meeting.showStop : false
        kind: "tonal"
        icon: "stop"
        iconColor: Theme.recording
        text: "종료"
        onClicked: bar.meeting.stop()
    }
}
