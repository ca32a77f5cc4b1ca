import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Screens.Shared
import Orvane.Screens.Notes

// "노트 공유": the note file's password, start position and recordings, and
// the people it goes to.
Dialog {
    id: dialog
    objectName: "share-dialog"
    required property ShareDialogState share
    modal: true
    parent: Overlay.overlay
    anchors.centerIn: parent
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    font.family: Theme.family
    padding: 20
    property string failure
    Connections {
        target: dialog.share
        function onCloseRequested() { dialog.close() }
        function onFailed(text) { dialog.failure = text; failTimer.restart() }
    }
    Timer { id: failTimer; interval: 4000; onTriggered: dialog.failure = "" }
    header: RowLayout {
        spacing: 16
        Repeater {
            model: [["share-tab-note", "노트 공유"], ["share-tab-people", dialog.share.peopleTabText]]
            Item {
                required property int index
                required property var modelData
                Layout.topMargin: 16
                Layout.leftMargin: index === 0 ? 20 : 0
                implicitWidth: tabText.implicitWidth
                implicitHeight: tabText.implicitHeight + 10
                Text {
                    id: tabText
                    objectName: modelData[0]
                    textFormat: Text.PlainText
                    text: modelData[1]
                    font: Theme.textFont("titleMedium")
                    color: dialog.share.tab === index ? Theme.primary : Theme.outline
                }
                Rectangle {
                    anchors.bottom: parent.bottom
                    width: parent.width; height: 2
                    color: dialog.share.tab === index ? Theme.primary : "transparent"
                }
                MouseArea { anchors.fill: parent; onClicked: dialog.share.tab = index }
            }
        }
        Item { Layout.fillWidth: true }
    }
    contentWidth: 460
    contentItem: ColumnLayout {
        spacing: 12
        // 노트 공유
        ColumnLayout {
            visible: dialog.share.tab === 0
            spacing: 12
            Rectangle {
                Layout.fillWidth: true
                implicitHeight: 48
                radius: 8
                border.color: Theme.outlineVariant
                color: "transparent"
                RowLayout {
                    anchors.fill: parent; anchors.leftMargin: 12; anchors.rightMargin: 4
                    Icon { name: "file"; size: 18 }
                    Text {
                        objectName: "share-file"
                        Layout.fillWidth: true
                        textFormat: Text.PlainText
                        text: dialog.share.fileName
                        elide: Text.ElideRight
                        font: Theme.textFont("bodyLarge"); color: Theme.ink
                    }
                    AppButton { objectName: "share-save"; kind: "text"; text: "저장"; enabled: !dialog.share.busy; onClicked: dialog.share.saveToFile() }
                }
            }
            Text {
                Layout.fillWidth: true
                wrapMode: Text.Wrap; Layout.maximumWidth: 460
                text: "이 앱은 서버 없이 이 컴퓨터에서만 돌아서 링크 대신 노트 파일로 공유합니다. 받는 사람은 Orvane에서 파일을 엽니다."
                font: Theme.textFont("bodyMedium"); color: Theme.secondaryText
            }
            RowLayout {
                spacing: 8
                Text { text: "비밀번호"; Layout.preferredWidth: 70; font: Theme.textFont("bodyLarge"); color: Theme.ink }
                Text {
                    objectName: "share-password"
                    Layout.fillWidth: true
                    textFormat: Text.PlainText
                    text: dialog.share.passwordText
                    font.family: dialog.share.locked ? Theme.monoFamily : Theme.family
                    font.pixelSize: Theme.textStyles.bodyLarge.size
                    color: dialog.share.locked ? Theme.ink : Theme.outline
                }
                AppButton { objectName: "share-pw-refresh"; kind: "text"; icon: "arrows-clockwise"; iconOnly: true; tooltip: "새 비밀번호"
                            enabled: dialog.share.locked; onClicked: dialog.share.refreshPassword() }
                AppButton { objectName: "share-pw-copy"; kind: "text"; icon: "copy"; iconOnly: true; tooltip: "비밀번호 복사"
                            enabled: dialog.share.locked; onClicked: dialog.share.copyPassword() }
            }
            CheckBox {
                objectName: "share-pw-off"
                text: "설정 안 함"
                checked: !dialog.share.locked
                enabled: !dialog.share.fileLock
                onToggled: dialog.share.setPasswordOff(checked)
            }
            Text {
                objectName: "share-pw-locked"
                visible: dialog.share.fileLock
                Layout.fillWidth: true
                wrapMode: Text.Wrap; Layout.maximumWidth: 460
                text: "파일 보안 잠금이 켜져 있어 비밀번호 없이 내보낼 수 없습니다 (설정에서 바꿉니다)"
                font: Theme.textFont("bodySmall"); color: Theme.outline
            }
            RowLayout {
                spacing: 8
                Text { text: "시작 시간"; Layout.preferredWidth: 70; font: Theme.textFont("bodyLarge"); color: Theme.ink }
                CheckBox { objectName: "share-start-on"; checked: dialog.share.startOn; onToggled: dialog.share.startOn = checked }
                TextField {
                    objectName: "share-start"
                    implicitWidth: 110
                    placeholderText: "00:00"
                    text: dialog.share.startText
                    enabled: dialog.share.startOn
                    onTextEdited: dialog.share.startText = text
                }
                Text { Layout.fillWidth: true; wrapMode: Text.Wrap; Layout.maximumWidth: 460; text: "받는 사람이 이 위치부터 듣게 표시합니다"
                       font: Theme.textFont("bodySmall"); color: Theme.secondaryText }
            }
            RowLayout {
                spacing: 8
                Text { text: "녹음"; Layout.preferredWidth: 70; font: Theme.textFont("bodyLarge"); color: Theme.ink }
                CheckBox { objectName: "share-audio"; checked: dialog.share.audio; onToggled: dialog.share.audio = checked }
                Text { Layout.fillWidth: true; wrapMode: Text.Wrap; Layout.maximumWidth: 460; text: "녹음 파일을 함께 보냅니다 (끄면 음성 기록·요약만, 파일이 작아짐)"
                       font: Theme.textFont("bodySmall"); color: Theme.secondaryText }
            }
        }
        // 접근 계정
        ColumnLayout {
            visible: dialog.share.tab === 1
            spacing: 8
            Text {
                Layout.fillWidth: true
                wrapMode: Text.Wrap; Layout.maximumWidth: 460
                text: "받는 사람을 고르세요. 공유 대상은 사이드바의 공유 대상 화면에서 관리합니다."
                font: Theme.textFont("bodyMedium"); color: Theme.secondaryText
            }
            ListView {
                id: people
                Layout.fillWidth: true
                Layout.preferredHeight: Math.min(300, Math.max(40, contentHeight))
                clip: true
                model: dialog.share.contacts
                delegate: RowLayout {
                    required property string key
                    required property string name
                    required property string subtitle
                    required property string initials
                    required property bool ticked
                    width: people.width
                    CheckBox { objectName: "share-pick-" + key; checked: ticked; onToggled: dialog.share.setTicked(key, checked) }
                    Rectangle {
                        width: 36; height: 36; radius: 18; color: Theme.primaryContainer
                        Text { anchors.centerIn: parent; textFormat: Text.PlainText; text: initials; font: Theme.textFont("bodyLarge"); color: Theme.primary }
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 0
                        Text { textFormat: Text.PlainText; text: name; font: Theme.textFont("bodyLarge"); color: Theme.ink }
                        Text { visible: subtitle.length > 0; textFormat: Text.PlainText; text: subtitle; font: Theme.textFont("bodySmall"); color: Theme.secondaryText }
                    }
                }
                Text {
                    anchors.centerIn: parent
                    visible: !dialog.share.hasContacts
                    text: "등록된 공유 대상이 없습니다. 아래에서 바로 추가하세요."
                    font: Theme.textFont("bodyMedium"); color: Theme.outline
                }
            }
            AppButton { objectName: "share-add-person"; kind: "text"; icon: "user-plus"; text: "새 사람 등록"; onClicked: contactDialog.open() }
        }
        Text {
            objectName: "share-failure"
            visible: dialog.failure.length > 0
            Layout.fillWidth: true
            wrapMode: Text.Wrap; Layout.maximumWidth: 460
            textFormat: Text.PlainText
            text: dialog.failure
            font: Theme.textFont("bodyMedium"); color: Theme.schemeError
        }
    }
    footer: RowLayout {
        spacing: 8
        Item { Layout.fillWidth: true }
        AppButton { kind: "text"; text: "닫기"; Layout.bottomMargin: 12; onClicked: dialog.close() }
        AppButton { objectName: "share-system"; kind: "outlined"; text: "공유…"; Layout.bottomMargin: 12
                    enabled: !dialog.share.busy; onClicked: dialog.share.shareWithSystem() }
        AppButton { objectName: "share-mail"; kind: "filled"; text: dialog.share.mailLabel; Layout.rightMargin: 16; Layout.bottomMargin: 12
                    enabled: dialog.share.mailEnabled; onClicked: dialog.share.sendByMail() }
    }
    ShareContactDialog {
        id: contactDialog
        emailAccepted: function(email) { return dialog.share.emailAccepted(email) }
        onSaved: function(name, title, email) { dialog.share.addContact(name, title, email) }
    }
}
