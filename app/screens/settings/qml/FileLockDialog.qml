import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Screens.Shared
import Orvane.Screens.Settings

// "잠금 파일로 저장": the password of a locked download, prefilled with a
// generated one and shown in clear so the user can note it.
Dialog {
    id: dialog
    objectName: "lock-dialog"
    property SettingsScreens screens
    property string fileName
    // The trimmed password; nothing on "취소".
    signal answered(string password)
    modal: true
    padding: 20
    parent: Overlay.overlay
    anchors.centerIn: parent
    width: 440
    closePolicy: Popup.CloseOnEscape
    font.family: Theme.family
    readonly property bool canSave: screens ? screens.canSaveLockPassword(field.text) : false
    header: RowLayout {
        spacing: 8
        Icon { name: "lock"; size: 20; Layout.leftMargin: 20; Layout.topMargin: 16 }
        Label { text: "잠금 파일로 저장"; Layout.topMargin: 16; Layout.fillWidth: true
                font: Theme.textFont("headlineSmall"); color: Theme.ink }
    }
    Component.onCompleted: field.text = screens ? screens.newLockPassword() : ""
    contentItem: ColumnLayout {
        spacing: 8
        Text {
            Layout.fillWidth: true
            textFormat: Text.PlainText
            text: "파일 보안 잠금이 켜져 있어 " + dialog.fileName + " 파일을 비밀번호로 암호화한 ZIP으로 저장합니다. 비밀번호가 없으면 파일을 복사해 가도 내용을 볼 수 없습니다."
            wrapMode: Text.Wrap
            font: Theme.textFont("bodyMedium"); color: Theme.ink
        }
        Label { text: "비밀번호"; font: Theme.textFont("bodySmall"); color: Theme.secondaryText }
        RowLayout {
            Layout.fillWidth: true
            TextField { id: field; objectName: "lock-password"; Layout.fillWidth: true
                        font.family: Theme.monoFamily; font.pixelSize: Theme.textStyles.bodyLarge.size}
            AppButton { objectName: "lock-copy"; kind: "text"; icon: "copy"; iconOnly: true; tooltip: "비밀번호 복사"
                        onClicked: dialog.screens.copyText(field.text) }
        }
        Text { objectName: "lock-error"; visible: !dialog.canSave; text: "6자 이상 입력하세요"
               font: Theme.textFont("bodySmall"); color: Theme.error }
        Text {
            Layout.fillWidth: true
            text: "비밀번호는 저장하지 않으니 따로 적어 두세요. 열 때는 7-Zip이나 Ark처럼 AES 암호를 지원하는 압축 프로그램을 씁니다."
            wrapMode: Text.Wrap
            font: Theme.textFont("bodySmall"); color: Theme.secondaryText
        }
    }
    footer: RowLayout {
        spacing: 8
        Item { Layout.fillWidth: true }
        AppButton { objectName: dialog.objectName + "-cancel"; kind: "text"; text: "취소"; Layout.bottomMargin: 12; onClicked: dialog.close() }
        AppButton {
            objectName: "lock-save"; kind: "filled"; text: "저장 위치 고르기"
            Layout.rightMargin: 16; Layout.bottomMargin: 12
            enabled: dialog.canSave
            onClicked: { const p = dialog.screens.trimmed(field.text); dialog.close(); dialog.answered(p) }
        }
    }
}
