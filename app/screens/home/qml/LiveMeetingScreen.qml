import QtQuick
import QtQuick.Layouts
import Orvane.Screens
import Orvane.Screens.Shared
// The live note: title, growing transcript and the recording dock.
Rectangle {
    id: screen
    required property MeetingViewModel meeting
    required property LiveTranscriptModel lines
    required property LivePartialsModel partials
    property string title
    property string meetingId
    property string language: "ko"
    // The note's material and reference meetings; cards are left out without them.
    required property BriefingCardModel briefingCard
    required property ReferenceMeetingsCardModel referencesCard
    // The recorder's notices at the top of the note; null without a recorder.
    required property MeetingNoticesModel notices
    readonly property alias transcript: transcript
    color: Theme.surface

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 24
        anchors.bottomMargin: 88
        spacing: 12
        AppText {
            text: screen.title
            textStyle: "headlineSmall"
            color: Theme.ink
        }
        MeetingNotices {
            Layout.fillWidth: true
            model: screen.notices
            visible: screen.notices !== null && !screen.notices.empty
        }
        BriefingCard {
            visible: screen.briefingCard !== null
            Layout.fillWidth: true
            model: screen.briefingCard
        }
        ReferenceMeetingsCard {
            visible: screen.referencesCard !== null
            Layout.fillWidth: true
            model: screen.referencesCard
        }
        LiveTranscript {
            id: transcript
            Layout.fillWidth: true
            Layout.fillHeight: true
            lines: screen.lines
            partials: screen.partials
        }
    }
    MeetingControls {
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 20
        meeting: screen.meeting
        meetingId: screen.meetingId
        language: screen.language
        compact: screen.width < 640
    }
}
