import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import ".."
import Orvane.Screens.Note
import Orvane.Screens.Shared

// One transcript line: time, speaker, text (or its edit field) and its mark buttons.
Rectangle {
    id: line
    required property int segmentId
    required property var startMs
    required property string timeText
    required property string rangeText
    required property string speakerKey
    required property string speakerLabel
    required property string source
    required property string content
    required property string html
    required property bool active
    required property string bookmarkId
    required property int highlightCount
    required property int memoCount
    required property string editText
    required property string badgeText
    required property color badgeColor
    required property string chipText
    property NotePageModel page
    property bool compact: false
    signal memoRequested(int segmentId)
    signal editRequested(int segmentId, string text)
    signal speakerRequested(int segmentId)
    readonly property PlaybackController controller: page ? page.controller : null
    readonly property bool editing: controller !== null && controller.editing
    readonly property bool hovered: hover.hovered
    readonly property bool speakerShown: controller !== null && !controller.hideSpeakers
    // The badge's width and its gap, so the text lines up with the label.
    readonly property int textIndent: compact && speakerShown ? 32 : 0
    readonly property bool highlightShown: !compact || highlightCount > 0 || usableSelection
    readonly property bool bookmarkShown: !compact || bookmarkId.length > 0
    // Grid columns of the shown parts in their order; a column left empty
    // would take a share of the free width.
    readonly property var cells: {
        const order = compact
            ? [["badge", speakerShown], ["label", speakerShown], ["time", true], ["highlight", highlightShown],
               ["bookmark", bookmarkShown], ["memos", memoCount > 0], ["menu", true]]
            : [["badge", false], ["time", true], ["label", speakerShown], ["text", true], ["highlight", highlightShown],
               ["bookmark", bookmarkShown], ["memos", memoCount > 0], ["menu", true]]
        const at = {}
        let column = 0
        for (const [part, shown] of order) {
            at[part] = column
            if (shown)
                ++column
        }
        at.text = compact ? 0 : at.text
        at.count = column
        return at
    }
    // A selection that is not blank; one of the whole text toggles like none.
    readonly property bool usableSelection: textView.selectedText.trim().length > 0
    readonly property bool hasSelection: usableSelection && textView.selectedText !== line.content

    objectName: "line-" + segmentId
    implicitHeight: row.implicitHeight + 12
    radius: 8
    color: active ? Theme.alpha(Theme.primary, 0.08) : "transparent"
    HoverHandler { id: hover }

    // Wide: time, speaker, text and buttons on one row. Compact: badge, label,
    // start time and buttons on a first row, the text below in line with the label.
    GridLayout {
        id: row
        anchors.left: parent.left; anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        anchors.leftMargin: 8; anchors.rightMargin: 4
        columnSpacing: 8
        rowSpacing: 2
        SpeakerBadge {
            objectName: "speaker-" + line.segmentId
            visible: line.compact && line.speakerShown
            Layout.row: 0; Layout.column: line.cells.badge
            Layout.alignment: Qt.AlignVCenter
            size: 24
            speakerKey: line.speakerKey
            source: line.source
            glyph: line.badgeText
            fill: line.badgeColor
            tappable: true
            onTapped: line.speakerRequested(line.segmentId)
        }
        Text {
            objectName: "line-time-" + line.segmentId
            Layout.row: 0; Layout.column: line.cells.time
            Layout.preferredWidth: line.compact ? implicitWidth : 104
            Layout.fillWidth: line.compact && !line.speakerShown
            Layout.alignment: line.compact ? Qt.AlignVCenter : Qt.AlignTop
            textFormat: Text.PlainText
            text: line.compact ? line.timeText : line.rangeText
            color: Theme.secondaryText; font.family: Theme.monoFamily; font.pixelSize: Theme.textStyles.bodySmall.size
            MouseArea { anchors.fill: parent; onClicked: line.controller.seekAndPlay(line.startMs) }
        }
        // Compact: the name beside the badge.
        Text {
            objectName: "speaker-label-" + line.segmentId
            visible: line.compact && line.speakerShown
            Layout.row: 0; Layout.column: line.compact ? line.cells.label : 0
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            textFormat: Text.PlainText
            text: line.speakerLabel
            elide: Text.ElideRight
            maximumLineCount: 1
            color: line.speakerKey.length > 0 ? Theme.ink : Theme.sourceColor(line.source)
            font.family: Theme.family; font.pixelSize: Theme.textStyles.titleSmall.size; font.weight: Font.Bold
            MouseArea { anchors.fill: parent; onClicked: line.speakerRequested(line.segmentId) }
        }
        // Wide: the speaker's coloured box.
        SpeakerLabel {
            objectName: "speaker-" + line.segmentId
            visible: !line.compact && line.speakerShown
            Layout.row: 0; Layout.column: line.compact ? 0 : line.cells.label
            Layout.alignment: Qt.AlignTop
            // The long text's width never squeezes the name.
            Layout.minimumWidth: implicitWidth
            text: line.chipText
            fill: line.badgeColor
            tappable: true
            onTapped: line.speakerRequested(line.segmentId)
        }
        TextEdit {
            id: textView
            objectName: "line-text-" + line.segmentId
            visible: !line.editing
            Layout.row: line.compact ? 1 : 0
            Layout.column: line.cells.text
            Layout.columnSpan: line.compact ? line.cells.count : 1
            Layout.leftMargin: line.textIndent
            // The text takes the width the other cells leave and no more.
            Layout.preferredWidth: 0
            Layout.fillWidth: true
            readOnly: true
            selectByMouse: true
            textFormat: TextEdit.RichText
            text: line.html
            wrapMode: TextEdit.Wrap
            color: Theme.ink; font: Theme.textFont("bodyLarge")
            TapHandler { onTapped: if (textView.selectedText.length === 0) line.controller.seekAndPlay(line.startMs) }
            // The selection's menu; a right press leaves the selection as it is.
            TapHandler {
                acceptedButtons: Qt.RightButton
                onTapped: (point) => selectionMenu.popup(textView, point.position.x, point.position.y)
            }
            Menu {
                id: selectionMenu
                objectName: "line-selection-menu-" + line.segmentId
                MenuItem {
                    objectName: "line-selection-highlight"
                    visible: line.usableSelection
                    height: visible ? implicitHeight : 0
                    text: "하이라이트"
                    onTriggered: { selectionMenu.close(); line.toggleHighlight() }
                }
                MenuItem { objectName: "line-selection-copy"; text: "복사"; enabled: textView.selectedText.length > 0
                           onTriggered: textView.copy() }
                MenuItem { objectName: "line-selection-all"; text: "전체 선택"; onTriggered: textView.selectAll() }
            }
        }
        TextArea {
            objectName: "line-edit-field-" + line.segmentId
            visible: line.editing
            Layout.row: line.compact ? 1 : 0
            Layout.column: line.cells.text
            Layout.columnSpan: line.compact ? line.cells.count : 1
            Layout.leftMargin: line.textIndent
            Layout.preferredWidth: line.compact ? 0 : -1
            Layout.fillWidth: true
            textFormat: TextEdit.PlainText
            text: line.editText
            wrapMode: TextEdit.Wrap
            font: Theme.textFont("bodyLarge")
            onTextChanged: if (line.editing && line.page) line.page.setEditText(line.segmentId, text)
        }
        AppButton {
            objectName: "line-highlight-toggle-" + line.segmentId
            Layout.row: 0; Layout.column: line.cells.highlight
            visible: line.highlightShown
            kind: "text"; iconOnly: true; icon: "highlighter"; implicitHeight: 28
            enabled: !line.editing
            iconColor: line.highlightCount > 0 || line.usableSelection ? Theme.highlighterIcon : Theme.secondaryText
            opacity: line.highlightCount > 0 || line.usableSelection || (line.hovered && !line.editing) ? 1 : 0
            tooltip: line.hasSelection ? "고른 글자 하이라이트" : line.highlightCount > 0 ? "하이라이트 삭제" : "하이라이트"
            onClicked: line.toggleHighlight()
        }
        AppButton {
            objectName: line.bookmarkId.length > 0 ? "line-bookmark-" + line.segmentId : "line-bookmark-toggle-" + line.segmentId
            Layout.row: 0; Layout.column: line.cells.bookmark
            visible: line.bookmarkShown
            kind: "text"; iconOnly: true; icon: "bookmark-simple"; iconFill: line.bookmarkId.length > 0; implicitHeight: 28
            enabled: !line.editing
            opacity: line.bookmarkId.length > 0 || (line.hovered && !line.editing) ? 1 : 0
            tooltip: line.bookmarkId.length > 0 ? "북마크 삭제" : "북마크"
            onClicked: line.page.toggleLineBookmark(line.segmentId)
        }
        Text {
            objectName: "line-memos-" + line.segmentId
            Layout.row: 0; Layout.column: line.cells.memos
            visible: line.memoCount > 0
            textFormat: Text.PlainText
            text: "메모 " + line.memoCount + "개"
            color: Theme.secondaryText; font.family: Theme.family; font.pixelSize: 11
        }
        AppButton {
            objectName: "line-menu-" + line.segmentId
            Layout.row: 0; Layout.column: line.cells.menu
            kind: "text"; iconOnly: true; icon: "dots-three"; implicitHeight: 28; tooltip: "줄 메뉴"
            opacity: (line.hovered || line.compact) && !line.editing ? 1 : 0
            onClicked: lineMenu.open()
            Menu {
                id: lineMenu
                MenuItem { objectName: "line-bookmark"; text: line.bookmarkId.length > 0 ? "북마크 삭제" : "북마크"
                           onTriggered: line.page.toggleLineBookmark(line.segmentId) }
                MenuItem { objectName: "line-highlight"; text: line.highlightCount > 0 ? "하이라이트 삭제" : "하이라이트"
                           onTriggered: line.toggleHighlight() }
                MenuItem { objectName: "line-memo"; text: "메모 추가"; onTriggered: line.memoRequested(line.segmentId) }
                MenuItem { objectName: "line-speaker"; text: "참석자 변경"; onTriggered: line.speakerRequested(line.segmentId) }
                MenuItem { objectName: "line-edit"; text: "음성 기록 편집"; onTriggered: line.editRequested(line.segmentId, line.content) }
                MenuItem { objectName: "line-copy"; text: "이 구간 텍스트 복사"; onTriggered: line.page.copyLine(line.segmentId) }
            }
        }
    }
    function toggleHighlight() {
        if (line.editing)
            return
        if (line.hasSelection)
            line.page.toggleLineHighlight(line.segmentId, textView.selectionStart, textView.selectionEnd)
        else
            line.page.toggleLineHighlight(line.segmentId, -1, -1)
        textView.deselect()
    }
}
