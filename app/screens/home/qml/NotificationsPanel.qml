import QtQuick
import QtQuick.Layouts
import Orvane.Screens
import Orvane.Screens.Shared
// The notifications section. `notifications`: NotificationsViewModel.
Rectangle {
    id: panel
    objectName: "notifications"
    required property NotificationsViewModel notifications
    color: Theme.surface

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        PageHeader {
            Layout.fillWidth: true
            title: "알림"
            subtitle: panel.notifications ? panel.notifications.subtitle : "새 알림이 없습니다"
            AppButton {
                objectName: "notif-read-all"; kind: "text"; text: "모두 읽음"
                enabled: panel.notifications ? panel.notifications.readAllEnabled : false
                onClicked: panel.notifications.markAllRead()
            }
            AppButton {
                objectName: "notif-clear"; kind: "text"; text: "모두 지우기"
                enabled: panel.notifications ? panel.notifications.clearEnabled : false
                onClicked: panel.notifications.clearAll()
            }
        }
        ListView {
            id: list
            objectName: "notif-list"
            visible: panel.notifications ? !panel.notifications.empty : false
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.leftMargin: 24; Layout.rightMargin: 24; Layout.topMargin: 12; Layout.bottomMargin: 12
            clip: true
            model: panel.notifications
            delegate: Item {
                objectName: key
                width: ListView.view.width
                height: row.implicitHeight + 24 + 1
                readonly property color rowColor: failed ? Theme.error : Theme.primary
                // Under the row, so the row's retry button takes its own clicks.
                MouseArea { anchors.fill: parent; onClicked: panel.notifications.activate(index) }
                RowLayout {
                    id: row
                    x: 8; y: 12
                    width: parent.width - 16
                    spacing: 12
                    Rectangle {
                        Layout.alignment: Qt.AlignTop
                        width: 36; height: 36; radius: 18
                        implicitWidth: 36; implicitHeight: 36
                        color: Theme.alpha(rowColor, 0.12)
                        Icon { anchors.centerIn: parent; name: icon; size: 18; color: rowColor }
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        AppText {
                            objectName: "notif-title"
                            Layout.fillWidth: true
                            text: title
                            textStyle: "bodyLarge"
                            font.weight: unread ? Font.Bold : Font.Medium
                            color: Theme.ink
                            elide: Text.ElideRight
                        }
                        AppText {
                            visible: body.length > 0
                            Layout.fillWidth: true
                            text: body
                            wrapMode: Text.Wrap
                            textStyle: "bodySmall"
                            color: Theme.secondaryText
                        }
                        Text {
                            Layout.topMargin: 2
                            textFormat: Text.PlainText
                            text: timeLabel
                            font.family: Theme.family; font.pixelSize: 11
                            color: Theme.outline
                        }
                    }
                    AppButton {
                        objectName: "notif-retry"
                        visible: retryable
                        Layout.alignment: Qt.AlignVCenter
                        kind: "text"; text: "다시 시도"
                        onClicked: panel.notifications.retry(index)
                    }
                    PulsingDot { objectName: "notif-unread-dot"; visible: unread; size: 8; active: false; color: Theme.primary }
                }

                Rectangle {
                    visible: index < list.count - 1
                    anchors.bottom: parent.bottom; width: parent.width; height: 1; color: Theme.divider
                }
            }
        }
        EmptyState {
            visible: panel.notifications ? panel.notifications.empty : true
            Layout.fillWidth: true
            Layout.fillHeight: true
            icon: "bell"
            title: "알림이 없습니다"
            hint: "음성 기록과 요약이 끝나거나 노트를 공유 받으면 여기에서 알려 드립니다."
        }
    }
}
