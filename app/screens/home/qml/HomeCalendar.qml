import QtQuick
import QtQuick.Layouts
import Orvane.Screens
import Orvane.Screens.Shared
// Month calendar with the notes of the chosen day and the tips.
// `calendar`: HomeCalendarModel; `home`: HomeViewModel (tips and their dialog).
Flickable {
    id: side
    objectName: "home-side"
    required property HomeViewModel home
    required property HomeCalendarModel calendar
    contentHeight: column.implicitHeight + 40
    clip: true

    ColumnLayout {
        id: column
        x: 12
        y: 16
        width: side.width - 36
        spacing: 0
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            AppText {
                objectName: "cal-month"
                text: side.calendar ? side.calendar.monthTitle : ""
                textStyle: "titleLarge"
                color: Theme.ink
            }
            AppButton { objectName: "cal-today"; kind: "text"; text: "오늘"; implicitHeight: 28; onClicked: side.calendar.selectToday() }
            Item { Layout.fillWidth: true }
            AppButton { objectName: "cal-prev"; kind: "text"; icon: "caret-left"; iconOnly: true; tooltip: "이전 달"; implicitHeight: 28; onClicked: side.calendar.previousMonth() }
            AppButton { objectName: "cal-next"; kind: "text"; icon: "caret-right"; iconOnly: true; tooltip: "다음 달"; implicitHeight: 28; onClicked: side.calendar.nextMonth() }
        }
        Item { Layout.preferredHeight: 8 }
        GridLayout {
            Layout.fillWidth: true
            columns: 7
            columnSpacing: 0
            rowSpacing: 0
            Repeater {
                model: ["일", "월", "화", "수", "목", "금", "토"]
                delegate: AppText {
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    horizontalAlignment: Text.AlignHCenter
                    text: modelData
                    textStyle: "bodySmall"
                    color: index === 0 ? Theme.schemeError : Theme.ink
                }
            }
            Repeater {
                model: side.calendar ? side.calendar.cells : null
                delegate: Item {
                    id: cell
                    required property string key
                    required property int day
                    required property bool inMonth
                    required property bool sunday
                    required property bool today
                    required property bool selected
                    required property bool marked
                    objectName: key
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    Layout.preferredHeight: 40
                    Rectangle {
                        id: circle
                        width: 28; height: 28; radius: 14
                        implicitWidth: 28; implicitHeight: 28
                        anchors.horizontalCenter: parent.horizontalCenter
                        y: 2
                        color: cell.selected ? Theme.ink : "transparent"
                        border.width: cell.today && !cell.selected ? 1 : 0
                        border.color: Theme.primary
                        AppText {
                            anchors.centerIn: parent
                            text: cell.day
                            textStyle: "bodySmall"
                            font.bold: cell.selected
                            color: cell.selected ? Theme.surface
                                 : !cell.inMonth ? Theme.outlineVariant
                                 : cell.sunday ? Theme.schemeError : Theme.ink
                        }
                    }
                    Rectangle {
                        anchors.horizontalCenter: parent.horizontalCenter
                        anchors.top: circle.bottom
                        anchors.topMargin: 2
                        width: 4; height: 4; radius: 2
                        implicitWidth: 4; implicitHeight: 4
                        color: cell.marked ? Theme.primary : "transparent"
                    }
                    MouseArea { anchors.fill: parent; onClicked: side.calendar.selectDayKey(cell.key) }
                }
            }
        }
        Item { Layout.preferredHeight: 16 }
        AppText {
            visible: side.calendar ? side.calendar.dayNotes.count === 0 : true
            text: side.calendar ? side.calendar.noDayNotesText : ""
            textStyle: "bodySmall"
            color: Theme.secondaryText
        }
        Repeater {
            model: side.calendar ? side.calendar.dayNotes : null
            delegate: Rectangle {
                id: dayNote
                required property string key
                required property string noteId
                required property string title
                required property string time
                objectName: key
                Layout.fillWidth: true
                implicitHeight: dayColumn.implicitHeight + 12
                radius: 8
                color: dayMouse.containsMouse ? Theme.surfaceContainer : "transparent"
                ColumnLayout {
                    id: dayColumn
                    anchors.fill: parent
                    anchors.margins: 6
                    spacing: 2
                    AppText {
                        Layout.fillWidth: true
                        text: dayNote.title
                        maximumLineCount: 2; elide: Text.ElideRight; wrapMode: Text.Wrap
                        textStyle: "bodyMedium"
                        color: Theme.ink
                    }
                    RowLayout {
                        spacing: 4
                        Icon { name: "clock"; size: 14; color: Theme.secondaryText }
                        AppText { text: dayNote.time; textStyle: "bodySmall"; color: Theme.secondaryText }
                    }
                }
                MouseArea { id: dayMouse; anchors.fill: parent; hoverEnabled: true; onClicked: side.calendar.openNote(dayNote.noteId) }
            }
        }
        Item { Layout.preferredHeight: 16 }
        Rectangle {
            objectName: "home-usecases"
            Layout.fillWidth: true
            implicitHeight: 84
            radius: 12
            color: usesMouse.containsMouse ? Theme.alpha(Theme.primary, 0.08) : Theme.surfaceContainer
            Accessible.role: Accessible.Button
            Accessible.name: "Orvane 이럴 때 써 보세요"
            AppText {
                anchors.left: parent.left; anchors.leftMargin: 16
                anchors.verticalCenter: parent.verticalCenter
                text: "Orvane\n이럴 때 써 보세요"
                textStyle: "bodyLarge"; font.weight: Font.DemiBold
                color: Theme.ink
            }
            Icon { anchors.right: parent.right; anchors.rightMargin: 16; anchors.verticalCenter: parent.verticalCenter
                   name: "lightbulb"; size: 40; color: Theme.tertiary }
            MouseArea {
                id: usesMouse
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: { side.home.showUses(); info.open() }
            }
        }
        Item { Layout.preferredHeight: 24 }
        AppText {
            text: "유용한 기능 알아보기"
            textStyle: "bodyLarge"; font.weight: Font.DemiBold
            color: Theme.ink
        }
        Item { Layout.preferredHeight: 8 }
        Repeater {
            model: side.home ? side.home.tips : null
            delegate: Rectangle {
                id: tip
                required property int index
                required property string key
                required property string icon
                required property string title
                objectName: key
                Layout.fillWidth: true
                implicitHeight: tipRow.implicitHeight + 12
                radius: 8
                color: tipMouse.containsMouse ? Theme.surfaceContainer : "transparent"
                Accessible.role: Accessible.Button
                Accessible.name: tip.title
                RowLayout {
                    id: tipRow
                    anchors.fill: parent
                    anchors.leftMargin: 6
                    anchors.rightMargin: 6
                    spacing: 12
                    Icon { name: tip.icon; size: 18; color: Theme.primary }
                    AppText {
                        Layout.fillWidth: true
                        text: tip.title
                        elide: Text.ElideRight
                        textStyle: "bodyMedium"
                        color: Theme.ink
                    }
                }
                MouseArea {
                    id: tipMouse
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: { side.home.showTip(tip.index); info.open() }
                }
            }
        }
    }
    InfoDialog {
        id: info
        title: side.home ? side.home.infoTitle : ""
        entries: side.home ? side.home.infoEntries : null
    }
}
