import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Screens.Shared
import Orvane.Screens.Chat

// The saved chats, newest activity first: open one, rename or delete it.
Item {
    id: drawer
    required property ChatScreens screens
    signal close()
    signal renameRequested(string chatId, string title)

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        PageHeader {
            Layout.fillWidth: true
            title: "대화 목록"
            AppButton {
                objectName: "chat-list-close"
                kind: "text"; iconOnly: true; icon: "x"; tooltip: "닫기 (Esc)"
                onClicked: drawer.close()
            }
        }
        EmptyState {
            objectName: "chat-list-empty"
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: !(drawer.screens ? drawer.screens.hasChats : false)
            compact: true
            icon: "chats"
            title: "대화가 없습니다"
            hint: "새 대화를 시작하면 여기에 쌓입니다."
        }
        ListView {
            id: rows
            objectName: "chat-rows"
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: (drawer.screens ? drawer.screens.hasChats : false)
            clip: true
            model: (drawer.screens ? drawer.screens.chats : null)
            delegate: Rectangle {
                id: row
                required property string chatId
                required property string title
                required property string subtitle
                required property bool selected
                objectName: "chat-row-" + chatId
                width: rows.width
                height: 52
                color: selected ? Theme.alpha(Theme.primary, 0.10)
                     : rowMouse.containsMouse ? Theme.alpha(Theme.ink, 0.04) : "transparent"
                MouseArea {
                    id: rowMouse
                    anchors.fill: parent
                    hoverEnabled: true
                    onClicked: if (drawer.screens.openChat(row.chatId)) drawer.close()
                }
                RowLayout {
                    anchors.fill: parent
                    anchors.leftMargin: 16
                    anchors.rightMargin: 8
                    spacing: 4
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 0
                        AppText {
                            Layout.fillWidth: true
                            text: row.title
                            elide: Text.ElideRight
                            maximumLineCount: 1
                            textStyle: "bodyLarge"
                            font.weight: row.selected ? Font.DemiBold : Font.Normal
                            color: Theme.ink
                        }
                        AppText {
                            Layout.fillWidth: true
                            text: row.subtitle
                            elide: Text.ElideRight
                            maximumLineCount: 1
                            textStyle: "bodySmall"
                            color: Theme.secondaryText
                        }
                    }
                    AppButton {
                        objectName: "chat-more-" + row.chatId
                        kind: "text"; iconOnly: true; icon: "dots-three"; tooltip: "더 보기"
                        enabled: (drawer.screens ? drawer.screens.idle : false)
                        onClicked: menu.popup(this, width - menu.width, height)
                        Menu {
                            id: menu
                            MenuItem {
                                objectName: "chat-rename"
                                text: "이름 변경"
                                onTriggered: drawer.renameRequested(row.chatId, row.title)
                            }
                            MenuItem {
                                objectName: "chat-delete"
                                text: "삭제"
                                onTriggered: drawer.screens.deleteChat(row.chatId)
                            }
                        }
                    }
                }
            }
        }
    }
}
