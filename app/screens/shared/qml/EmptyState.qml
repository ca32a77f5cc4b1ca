import QtQuick
import QtQuick.Layouts

// An empty list or page: icon, title, optional hint and action (a button),
// centred and scrollable when the space is too small.
Item {
    id: empty
    property string icon
    property string title
    property string hint
    property Component action: null
    property bool compact: false
    implicitHeight: column.implicitHeight + 48
    implicitWidth: Math.min(420, column.implicitWidth + 48)

    Flickable {
        id: scroller
        objectName: "empty-scroll"
        anchors.fill: parent
        clip: true
        contentWidth: width
        contentHeight: Math.max(height, column.implicitHeight + 48)
        boundsBehavior: Flickable.StopAtBounds
        interactive: contentHeight > height

        ColumnLayout {
            id: column
            x: (scroller.width - width) / 2
            y: Math.max(24, (scroller.height - implicitHeight) / 2)
            width: Math.max(0, Math.min(420, scroller.width - 48))
            spacing: 0
            Rectangle {
                Layout.alignment: Qt.AlignHCenter
                width: empty.compact ? 44 : 64
                height: width
                radius: empty.compact ? 12 : 20
                color: Theme.alpha(Theme.primaryContainer, 0.6)
                Icon { anchors.centerIn: parent; name: empty.icon; size: empty.compact ? 22 : 30; color: Theme.primary }
            }
            Item { Layout.preferredHeight: empty.compact ? 12 : 16 }
            AppText {
                objectName: "empty-title"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: empty.title
                textStyle: empty.compact ? "titleSmall" : "titleMedium"
                wrapMode: Text.Wrap
            }
            Item { Layout.preferredHeight: 6; visible: empty.hint.length > 0 }
            AppText {
                objectName: "empty-hint"
                visible: empty.hint.length > 0
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: empty.hint
                textStyle: "bodyMedium"
                color: Theme.outline
                wrapMode: Text.Wrap
            }
            Item { Layout.preferredHeight: empty.compact ? 12 : 16; visible: empty.action !== null }
            Loader {
                objectName: "empty-action"
                Layout.alignment: Qt.AlignHCenter
                active: empty.action !== null
                visible: active
                sourceComponent: empty.action
            }
        }
    }
}
