import QtQuick
import QtQuick.Layouts
import Orvane.Screens
import Orvane.Screens.Shared
// The recorder's notices: one row each, nothing when there are none.
// `model`: MeetingNoticesModel.
ColumnLayout {
    id: strip
    objectName: "meeting-notices"
    required property MeetingNoticesModel model
    spacing: 8
    visible: model ? !model.empty : false
    Repeater {
        model: strip.model ? strip.model.rows : null
        delegate: RowLayout {
            id: row
            required property string key
            required property string text
            required property string tone
            required property bool retry
            Layout.fillWidth: true
            spacing: 8
            InlineNotice {
                Layout.fillWidth: true
                icon: row.tone === "error" ? "warning-circle" : "warning"
                tint: row.tone === "error" ? Theme.error : Theme.warning
                message: row.text
                messageKey: row.key
            }
            AppButton {
                objectName: "meeting-attach-retry"
                visible: row.retry
                kind: "text"
                text: "다시 시도"
                onClicked: strip.model.retry()
            }
        }
    }
}
