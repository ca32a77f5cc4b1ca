import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Screens.Shared
import Orvane.Screens.Settings

// "공유 대상": the people notes are mailed to.
Rectangle {
    id: page
    objectName: "contacts-page"
    required property SettingsScreens screens
    readonly property ShareContactsViewModel vm: screens ? screens.contacts : null
    readonly property bool compact: width < 720
    color: Theme.surface

    function editContact(row) {
        const d = contactDialog.createObject(page, { row: row, contacts: page.vm })
        d.answered.connect(function(name, title, email) { page.vm.saveContact(row ? row.id : "", name, title, email) })
        d.closed.connect(d.destroy)
        d.open()
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: page.compact ? 16 : 24
        spacing: page.compact ? 8 : 12
        RowLayout {
            Layout.fillWidth: true
            spacing: page.compact ? 6 : 12
            AppText { text: "공유 대상"; textStyle: "headlineSmall"; color: Theme.ink }
            AppText { objectName: "contacts-count"; text: page.vm ? page.vm.countText : ""
                   textStyle: "bodyLarge"; color: Theme.secondaryText }
            Item { Layout.fillWidth: true }
            AppButton { objectName: "contact-add"; kind: "filled"; icon: "user-plus"; text: "사람 추가"
                        onClicked: page.editContact(null) }
        }
        AppText {
            Layout.fillWidth: true
            text: "노트 공유 창의 접근 계정에서 이 사람들을 골라 메일로 노트 파일을 보냅니다."
            wrapMode: Text.Wrap
            textStyle: "bodyMedium"; color: Theme.secondaryText
        }
        EmptyState {
            objectName: "contacts-empty"
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: page.vm !== null && page.vm.contacts.count === 0
            icon: "users"
            title: "등록된 공유 대상이 없습니다"
            hint: "자주 노트를 보내는 동료를 등록해 두면 공유할 때 바로 고를 수 있습니다."
        }
        ListView {
            objectName: "contacts-list"
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: page.vm !== null && page.vm.contacts.count > 0
            clip: true
            model: page.vm ? page.vm.contacts : null
            delegate: Item {
                id: contactRow
                required property string id
                required property string name
                required property string title
                required property string email
                required property string subtitle
                required property string initials
                objectName: "contact-" + id
                width: ListView.view.width
                implicitHeight: 60
                MouseArea {
                    anchors.fill: parent
                    onClicked: page.editContact({ id: contactRow.id, name: contactRow.name, title: contactRow.title,
                                                  email: contactRow.email })
                }
                RowLayout {
                    anchors.fill: parent
                    spacing: 12
                    Rectangle {
                        implicitWidth: 36; implicitHeight: 36; radius: 18
                        color: Theme.primaryContainer
                        AppText { anchors.centerIn: parent; text: contactRow.initials
                               textStyle: "bodyLarge"; font.weight: Font.DemiBold; color: Theme.primary }
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        AppText { Layout.fillWidth: true; text: contactRow.name; elide: Text.ElideRight
                               textStyle: "bodyLarge"; font.weight: Font.Medium; color: Theme.ink }
                        AppText { Layout.fillWidth: true; visible: contactRow.subtitle.length > 0; text: contactRow.subtitle
                               elide: Text.ElideRight; textStyle: "bodySmall"; color: Theme.secondaryText }
                    }
                    AppButton { objectName: "contact-delete-" + contactRow.id; kind: "text"; icon: "trash"; iconOnly: true
                                tooltip: "삭제"; onClicked: page.vm.removeContact(contactRow.id) }
                }
                Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: Theme.divider }
            }
        }
    }
    Component { id: contactDialog; ContactDialog {} }
}
