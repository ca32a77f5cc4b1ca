import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Screens.Shared
import Orvane.Screens.Settings

// "고객지원": questions, shortcuts, privacy, app facts, the diagnostics copy
// and how to remove the app.
Rectangle {
    id: page
    objectName: "support-page"
    required property SettingsScreens screens
    readonly property SupportViewModel vm: screens ? screens.support : null
    color: Theme.surfaceContainer
    Component.onCompleted: vm.refresh()
    Connections {
        target: page.vm
        function onMessage(text) { snackBar.show(text) }
        function onConfirmationRequested() {
            const d = confirmDialog.createObject(page, {})
            d.closed.connect(d.destroy)
            d.open()
        }
    }

    component SectionTitle: AppText {
        Layout.topMargin: 4
        textStyle: "titleMedium"
        color: Theme.ink
    }
    component Card: Rectangle {
        default property alias rows: cardColumn.data
        Layout.fillWidth: true
        Layout.bottomMargin: 24
        implicitHeight: cardColumn.implicitHeight
        radius: 12
        color: Theme.surface
        border.color: Theme.divider
        ColumnLayout { id: cardColumn; anchors.left: parent.left; anchors.right: parent.right; spacing: 0 }
    }
    component InfoRow: RowLayout {
        id: infoRow
        property string title
        property string text
        default property alias trailing: trailingSlot.data
        Layout.fillWidth: true
        Layout.margins: 16
        Layout.topMargin: 10
        Layout.bottomMargin: 10
        spacing: 12
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            AppText { Layout.fillWidth: true; text: infoRow.title; wrapMode: Text.Wrap
                   textStyle: "bodyLarge"; font.weight: Font.Medium; color: Theme.ink }
            AppText { Layout.fillWidth: true; visible: infoRow.text.length > 0; text: infoRow.text; wrapMode: Text.Wrap
                   textStyle: "bodySmall"; color: Theme.secondaryText }
        }
        // At the top, as in the settings rows: wrapped texts can leave a stale height.
        RowLayout { id: trailingSlot; Layout.alignment: Qt.AlignTop; spacing: 0 }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        PageHeader { Layout.fillWidth: true; title: "고객지원"; subtitle: "자주 묻는 질문, 단축키, 문제 보고" }
        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Theme.divider }
        Flickable {
            id: body
            objectName: "support-body"
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentHeight: content.implicitHeight + 48
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}
            ColumnLayout {
                id: content
                width: Math.min(720, body.width - 48)
                x: (body.width - width) / 2
                y: 24
                spacing: 8

                SectionTitle { text: "자주 묻는 질문" }
                Card {
                    Repeater {
                        model: (page.vm ? page.vm.faq : [])
                        delegate: ColumnLayout {
                            id: faqRow
                            required property var modelData
                            required property int index
                            property bool expanded: false
                            objectName: "faq-" + modelData.title
                            Layout.fillWidth: true
                            spacing: 0
                            Rectangle { visible: faqRow.index > 0; Layout.fillWidth: true; Layout.leftMargin: 16
                                        Layout.rightMargin: 16; implicitHeight: 1; color: Theme.divider }
                            RowLayout {
                                Layout.fillWidth: true
                                Layout.margins: 16; Layout.topMargin: 12; Layout.bottomMargin: 12
                                AppText { Layout.fillWidth: true; text: faqRow.modelData.title; elide: Text.ElideRight
                                       textStyle: "bodyLarge"; font.weight: Font.Medium; color: Theme.ink }
                                Icon { name: faqRow.expanded ? "caret-up" : "caret-down"; size: 16; color: Theme.secondaryText }
                                TapHandler { onTapped: faqRow.expanded = !faqRow.expanded }
                            }
                            AppText {
                                objectName: "faq-answer"
                                visible: faqRow.expanded
                                Layout.fillWidth: true
                                Layout.leftMargin: 16; Layout.rightMargin: 16; Layout.bottomMargin: 12
                                text: faqRow.modelData.text
                                wrapMode: Text.Wrap
                                textStyle: "bodyMedium"; color: Theme.secondaryText
                            }
                        }
                    }
                }
                SectionTitle { text: "단축키" }
                Card {
                    Repeater {
                        model: (page.vm ? page.vm.shortcuts : [])
                        delegate: RowLayout {
                            required property var modelData
                            Layout.fillWidth: true
                            Layout.margins: 16; Layout.topMargin: 8; Layout.bottomMargin: 8
                            spacing: 12
                            AppText { Layout.preferredWidth: 140; text: modelData.title
                                   font.family: Theme.monoFamily; textStyle: "bodyMedium"; font.weight: Font.Medium; color: Theme.ink }
                            AppText { Layout.fillWidth: true; text: modelData.text; wrapMode: Text.Wrap
                                   textStyle: "bodyMedium"; color: Theme.secondaryText }
                        }
                    }
                }
                SectionTitle { text: "개인정보와 데이터" }
                Card {
                    Repeater {
                        model: (page.vm ? page.vm.privacy : [])
                        delegate: InfoRow { required property var modelData; objectName: "privacy-" + modelData.title
                                            title: modelData.title; text: modelData.text }
                    }
                }
                SectionTitle { text: "앱 정보" }
                Card {
                    InfoRow {
                        title: "버전"
                        AppText { objectName: "support-version"; text: (page.vm ? page.vm.versionText : "")
                               textStyle: "bodyMedium"; color: Theme.secondaryText }
                    }
                    InfoRow {
                        objectName: "support-update-row"
                        visible: (page.vm ? page.vm.updaterAvailable : false)
                        title: "업데이트"
                        text: "하루에 한 번 새 버전을 확인합니다. 새 버전이 있으면 설치할지 묻습니다."
                        AppButton { objectName: "support-check-update"; kind: "outlined"; text: "업데이트 확인"
                                    onClicked: page.vm.checkForUpdate() }
                    }
                    InfoRow {
                        title: "데이터 폴더"; text: (page.vm ? page.vm.dataDir : "")
                        AppButton { objectName: "support-open-data"; kind: "outlined"; text: "열기"; onClicked: page.vm.openDataFolder() }
                    }
                    InfoRow {
                        title: "로그 폴더"; text: "문제가 생기면 이 폴더의 로그를 함께 보내 주세요."
                        AppButton { objectName: "support-open-logs"; kind: "outlined"; text: "열기"; onClicked: page.vm.openLogsFolder() }
                    }
                    InfoRow {
                        title: "오픈소스 라이선스"; text: "Orvane이 쓰는 오픈소스 소프트웨어와 내려받는 AI 모델의 라이선스"
                        AppButton {
                            objectName: "support-licenses"; kind: "outlined"; text: "보기"
                            onClicked: { const d = licenseDialog.createObject(page, {}); d.closed.connect(d.destroy); d.open() }
                        }
                    }
                }
                SectionTitle { text: "문제 보고" }
                Card {
                    InfoRow {
                        title: "진단 정보 복사"
                        text: "버전, 운영체제, 모델 상태를 복사합니다. 녹음이나 음성 기록 내용은 들어가지 않습니다."
                        AppButton { objectName: "support-copy-diag"; kind: "tonal"; icon: "copy"; text: "복사"
                                    onClicked: page.vm.copyDiagnostics() }
                    }
                }
                SectionTitle { text: "앱 지우기" }
                Card {
                    InfoRow {
                        title: "1. 도우미 끄기"
                        text: "Orvane은 문서 검색을 위해 작은 도우미를 백그라운드에서 돌립니다. 앱을 지우기 전에 먼저 끄세요."
                        AppButton { objectName: "support-uninstall"; kind: "tonal"; text: "끄고 닫기"
                                    onClicked: page.vm.prepareUninstall() }
                    }
                    InfoRow { title: "2. 앱 지우기"; text: "설치한 Orvane 프로그램을 패키지 관리자나 설치한 방법으로 지웁니다." }
                    InfoRow {
                        title: "3. 데이터까지 지우려면"
                        text: "노트, 녹음, 내려받은 AI 모델이 모두 들어 있는 데이터 폴더를 휴지통으로 옮깁니다. 되돌릴 수 없습니다.\n" + (page.vm ? page.vm.dataDir : "")
                    }
                }
            }
        }
    }
    Component {
        id: confirmDialog
        Dialog {
            id: confirm
            objectName: "uninstall-confirm"
            title: "앱 지우기 준비"
            modal: true
            parent: Overlay.overlay
            anchors.centerIn: parent
            width: 440
            font.family: Theme.family
            header: Label { textFormat: Text.PlainText; text: confirm.title; padding: 20; bottomPadding: 4
                            font: Theme.textFont("headlineSmall"); color: Theme.ink }
            contentItem: AppText {
                text: "백그라운드에서 도는 Orvane 도우미를 끄고 로그인 때 다시 뜨지 않게 한 뒤 앱을 닫습니다. 노트와 녹음은 지우지 않습니다."
                wrapMode: Text.Wrap
                textStyle: "bodyLarge"; color: Theme.ink
            }
            footer: RowLayout {
                spacing: 8
                Item { Layout.fillWidth: true }
                AppButton { kind: "text"; text: "취소"; Layout.bottomMargin: 12; onClicked: confirm.close() }
                AppButton { objectName: "support-uninstall-confirm"; kind: "filled"; text: "끄고 닫기"
                            Layout.rightMargin: 16; Layout.bottomMargin: 12
                            onClicked: { confirm.close(); page.vm.confirmUninstall() } }
            }
        }
    }
    Component {
        id: licenseDialog
        Dialog {
            id: licenses
            objectName: "licenses-dialog"
            title: "오픈소스 라이선스"
            modal: true
            parent: Overlay.overlay
            anchors.centerIn: parent
            width: Math.min(760, page.width - 48)
            height: Math.min(640, page.height - 48)
            font.family: Theme.family
            header: Label { textFormat: Text.PlainText; text: (page.vm ? page.vm.versionText : "") + " · " + licenses.title; padding: 20; bottomPadding: 4
                            font: Theme.textFont("titleLarge"); color: Theme.ink }
            contentItem: ListView {
                clip: true
                spacing: 16
                model: (page.vm ? page.vm.licenses : [])
                ScrollBar.vertical: ScrollBar {}
                delegate: ColumnLayout {
                    required property var modelData
                    required property int index
                    width: ListView.view.width - 12
                    AppText { objectName: "license-name-" + parent.index
                           text: modelData.name; textStyle: "bodyLarge"; font.weight: Font.DemiBold; color: Theme.ink }
                    Text { objectName: "license-text-" + parent.index
                           Layout.fillWidth: true; textFormat: Text.PlainText; text: modelData.text; wrapMode: Text.Wrap
                           font.family: Theme.monoFamily; font.pixelSize: 11; color: Theme.secondaryText }
                }
            }
            footer: RowLayout {
                Item { Layout.fillWidth: true }
                AppButton { kind: "text"; text: "닫기"; Layout.rightMargin: 16; Layout.bottomMargin: 12; onClicked: licenses.close() }
            }
        }
    }
    SnackBar { id: snackBar; anchors.bottomMargin: 24 }
}
