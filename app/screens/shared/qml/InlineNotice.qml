import QtQuick
import QtQuick.Layouts

Rectangle {
    id: notice
    property string icon: "warning-circle"
    property color tint: Theme.error
    property string message
    property string messageKey
    property Item action: null
    radius: 8
    color: Theme.alpha(notice.tint, 0.08)
    implicitHeight: row.implicitHeight + (action ? 8 : 16)
    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 8
        anchors.topMargin: notice.action ? 4 : 8
        anchors.bottomMargin: notice.action ? 4 : 8
        spacing: 8
        Icon { name: notice.icon; fill: true; size: 16; color: notice.tint }
        AppText {
            objectName: notice.messageKey
            Layout.fillWidth: true
            text: notice.message
            wrapMode: Text.Wrap
            color: notice.tint
            textStyle: "bodyMedium"
        }
        // The trailing control, when given, sits at the row's end.
        Item {
            id: trailing
            visible: notice.action !== null
            Layout.preferredWidth: notice.action ? notice.action.implicitWidth : 0
            Layout.preferredHeight: notice.action ? notice.action.implicitHeight : 0
            children: notice.action ? [notice.action] : []
        }
    }
}
