import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Screens.Shared

// One note of the list: selection box, kind badge, title with summary
// bullets or preview, folder and date when wide, status and the note menu.
Rectangle {
    id: card
    required property string key
    required property string title
    required property color badgeColor
    required property string icon
    required property string summaryLine
    required property string preview
    required property string folderLabel
    required property string dateLabel
    required property string statusText
    required property bool isRecording
    required property bool selected
    required property bool selectable
    property bool selectionMode: false
    property bool wide: true
    property bool compact: false
    signal openRequested()
    signal selectChanged(bool on)
    signal menuRequested(Item button)

    objectName: "note-" + key
    readonly property bool hovered: hover.hovered
    HoverHandler { id: hover }
    implicitHeight: 68
    radius: 12
    color: selected ? Theme.alpha(Theme.primary, 0.08) : hovered ? Theme.alpha(Theme.primary, 0.04) : "transparent"

    Accessible.role: Accessible.Button
    Accessible.name: title
    Accessible.onPressAction: {
        if (card.selectionMode && card.selectable) card.selectChanged(!card.selected)
        else card.openRequested()
    }
    MouseArea {
        id: tap
        objectName: "meeting-" + card.key
        anchors.fill: parent
        hoverEnabled: true
        pressAndHoldInterval: 500
        onClicked: {
            if (card.selectionMode && card.selectable) card.selectChanged(!card.selected)
            else card.openRequested()
        }
        onPressAndHold: if (card.selectable && !card.selectionMode) card.selectChanged(true)
    }
    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 8; anchors.rightMargin: 8
        spacing: 12
        Item {
            Layout.preferredWidth: 32
            Layout.fillHeight: true
            visible: card.selectable && (!card.compact || card.selectionMode)
            CheckBox {
                objectName: "select-" + card.key
                anchors.centerIn: parent
                checked: card.selected
                opacity: card.hovered || card.selectionMode ? 1 : 0
                onToggled: card.selectChanged(checked)
            }
        }
        Rectangle {
            Layout.preferredWidth: 40; Layout.preferredHeight: 40
            radius: 20
            color: card.badgeColor
            Icon { anchors.centerIn: parent; visible: !card.isRecording; name: card.icon; size: 20; color: Theme.inkOnColor }
            PulsingDot { anchors.centerIn: parent; visible: card.isRecording; size: 10; active: visible; color: Theme.inkOnColor }
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            AppText {
                Layout.fillWidth: true
                text: card.title
                elide: Text.ElideRight
                maximumLineCount: 1
                textStyle: "titleMedium"
                color: Theme.ink
            }
            AppText {
                objectName: card.summaryLine.length > 0 ? "row-summary-" + card.key : "row-preview-" + card.key
                Layout.fillWidth: true
                visible: text.length > 0
                text: card.summaryLine.length > 0 ? card.summaryLine : card.preview
                elide: Text.ElideRight
                maximumLineCount: 1
                textStyle: "bodyMedium"
                color: Theme.secondaryText
            }
        }
        AppText {
            visible: card.wide
            Layout.preferredWidth: 100
            text: card.folderLabel
            elide: Text.ElideRight
            textStyle: "bodyMedium"
            color: Theme.secondaryText
        }
        AppText {
            visible: card.wide
            Layout.preferredWidth: 170
            text: card.dateLabel
            elide: Text.ElideRight
            textStyle: "bodyMedium"
            color: Theme.secondaryText
        }
        AppText {
            Layout.preferredWidth: 64
            horizontalAlignment: Text.AlignRight
            text: card.statusText
            font.family: Theme.monoFamily; textStyle: "bodyMedium"; font.weight: Font.Medium
            color: card.isRecording ? Theme.recording : Theme.outline
        }
        Item {
            Layout.preferredWidth: 40
            Layout.fillHeight: true
            AppButton {
                id: menuButton
                objectName: "note-menu-" + card.key
                anchors.centerIn: parent
                visible: !card.isRecording
                opacity: card.hovered || card.compact ? 1 : 0
                enabled: opacity > 0
                kind: "text"; icon: "dots-three"; iconOnly: true; iconSize: 18
                tooltip: "노트 메뉴"
                onClicked: card.menuRequested(menuButton)
            }
        }
    }
}
