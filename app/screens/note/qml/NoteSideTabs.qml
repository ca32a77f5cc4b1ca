import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import ".."
import Orvane.Screens.Note
import Orvane.Screens.Shared

// The side panel: the note's summaries or its memos, and a new template summary.
ColumnLayout {
    id: tabs
    property NotePageModel page
    property bool memoTab: false
    signal notice(string text)
    spacing: 8
    Connections {
        target: tabs.page ? tabs.page.summary : null
        function onExtraCreated(id) { tabs.memoTab = false }
    }
    RowLayout {
        Layout.fillWidth: true
        Layout.leftMargin: 16; Layout.rightMargin: 12; Layout.topMargin: 8
        spacing: 12
        AppText { objectName: "tab-summary"; text: "노트"; textStyle: "titleMedium"
               color: tabs.memoTab ? Theme.alpha(Theme.secondaryText, 0.6) : Theme.ink
               MouseArea { anchors.fill: parent; onClicked: tabs.memoTab = false } }
        AppText { objectName: "marks-tab-memo"; text: "메모"; textStyle: "titleMedium"
               color: tabs.memoTab ? Theme.ink : Theme.alpha(Theme.secondaryText, 0.6)
               MouseArea { anchors.fill: parent; onClicked: tabs.memoTab = true } }
        Item { Layout.fillWidth: true }
        AppButton { objectName: "summary-add"; kind: "tonal"; text: "템플릿 선택"; implicitHeight: 32; onClicked: templates.openPicker() }
    }
    SummaryPanel {
        Layout.fillWidth: true
        Layout.fillHeight: true
        visible: !tabs.memoTab
        summary: tabs.page ? tabs.page.summary : null
        page: tabs.page
    }
    Loader {
        Layout.fillWidth: true
        Layout.fillHeight: true
        active: tabs.memoTab
        sourceComponent: MemoPanel { page: tabs.page; onOpenSummary: tabs.memoTab = false }
    }
    TemplatesDialog {
        id: templates
        summary: tabs.page ? tabs.page.summary : null
        onChosen: (id, title, body) => tabs.page.summary.createFromTemplate(id, title, body)
    }
}
