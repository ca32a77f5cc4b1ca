import QtQuick
import QtQuick.Layouts

// A page's header bar: leading control, the title (two lines at most) with
// its subtitle under it, and the page's actions at the end.
Item {
    id: header
    property string title
    property string subtitle
    default property alias actions: actionRow.data
    // Shown before the title, with a gap of 8.
    property Item leading: null
    // 52 high; a title or subtitle on two lines makes it taller rather than
    // cutting the text.
    implicitHeight: Math.max(52, texts.implicitHeight + 6)
    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        spacing: 8
        Item {
            id: leadingSlot
            visible: header.leading !== null
            Layout.preferredWidth: header.leading ? header.leading.implicitWidth : 0
            Layout.preferredHeight: header.leading ? header.leading.implicitHeight : 0
            children: header.leading ? [header.leading] : []
        }
        ColumnLayout {
            id: texts
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            spacing: 0
            AppText {
                objectName: "page-title"
                Layout.fillWidth: true
                textStyle: "titleLarge"
                text: header.title
                wrapMode: Text.Wrap
                elide: Text.ElideRight
                maximumLineCount: 2
            }
            AppText {
                objectName: "page-subtitle"
                Layout.fillWidth: true
                visible: header.subtitle.length > 0
                textStyle: "bodySmall"
                text: header.subtitle
                wrapMode: Text.Wrap
                elide: Text.ElideRight
                maximumLineCount: 2
            }
        }
        Row {
            id: actionRow
            visible: children.length > 0
            spacing: 6
        }
    }
    Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: Theme.divider }
}
