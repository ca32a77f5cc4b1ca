import QtQuick
import QtQuick.Layouts

// The live note: title, growing transcript and the recording dock.
Rectangle {
    id: screen
    property var meeting
    property var lines
    property var partials
    property string title
    property string language: "ko"
    readonly property alias transcript: transcript
    color: Theme.surface

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 24
        anchors.bottomMargin: 88
        spacing: 12
        Text {
            text: screen.title
            font.family: Theme.family; font.pixelSize: 22; font.weight: Font.DemiBold
            color: Theme.ink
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
        language: screen.language
        compact: screen.width < 640
    }
}
