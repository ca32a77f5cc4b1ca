import QtQuick
import QtQuick.Layouts

// The recorder's notices: one row each, nothing when there are none.
// `model`: MeetingNoticesModel.
ColumnLayout {
    id: strip
    objectName: "meeting-notices"
    property var model
    spacing: 8
    visible: model ? !model.empty : false
    Repeater {
        model: strip.model ? strip.model.rows : []
        delegate: RowLayout {
            Layout.fillWidth: true
            spacing: 8
            InlineNotice {
                Layout.fillWidth: true
                icon: modelData.tone === "error" ? "warning-circle" : "warning"
                tint: modelData.tone === "error" ? Theme.error : Theme.warning
                message: modelData.text
                messageKey: modelData.key
            }
            AppButton {
                objectName: "meeting-attach-retry"
                visible: modelData.retry
                kind: "text"
                text: "다시 시도"
                onClicked: strip.model.retry()
            }
        }
    }
}
