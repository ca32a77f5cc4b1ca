import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import ".."
import Orvane.Screens.Note
import Orvane.Screens.Shared

// The stored transcript: header with its controls, search, talk shares, the
// speaker filter and the lines or the minutes view.
Item {
    id: area
    property NotePageModel page
    property bool compact: false
    property real sideInset: 0
    signal notice(string text)
    readonly property PlaybackController controller: page ? page.controller : null
    readonly property bool minutesShown: controller !== null && controller.minutesView && !controller.editing
    readonly property bool searchShown: controller !== null && (controller.searchOpen || controller.query.length > 0)
    readonly property int shownCount: page ? page.lines.count : 0
    property int lastFocus: 0
    property int lastSeek: -1
    // A seek brings its line (or minutes block) to 0.3 of the view's height over 200 ms.
    function scrollInto(view, index) {
        if (index < 0 || !view.visible)
            return
        const from = view.contentY
        view.positionViewAtIndex(index, ListView.Beginning)
        const top = view.originY - view.topMargin
        const bottom = Math.max(top, view.originY + view.contentHeight + view.bottomMargin - view.height)
        const to = Math.max(top, Math.min(bottom, view.contentY - 0.3 * view.height))
        view.contentY = from
        seekScroll.stop()
        seekScroll.target = view
        seekScroll.to = to
        seekScroll.start()
    }
    NumberAnimation { id: seekScroll; property: "contentY"; duration: 200; easing.type: Easing.OutCubic }

    EmptyState {
        objectName: "transcript-empty"
        anchors.fill: parent
        visible: area.page !== null && area.page.segmentsKnown && area.page.segmentCount === 0
        icon: "microphone"
        title: "아직 음성 기록이 없습니다"
        hint: area.page ? area.page.transcriptEmptyHint : ""
    }

    // The speaker-separated refinement's state above the transcript.
    Rectangle {
        id: refineBar
        objectName: "refine-bar"
        readonly property PreciseMinutesModel card: area.page ? area.page.refine : null
        visible: card !== null && card.cardVisible
        anchors.left: parent.left; anchors.right: parent.right; anchors.top: parent.top
        height: visible ? 44 : 0
        color: "transparent"
        Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: Theme.divider }
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 24; anchors.rightMargin: 16
            spacing: 8
            Icon { objectName: "refine-icon"; name: refineBar.card && refineBar.card.failed ? "warning" : "info"; size: 16
                   color: refineBar.card && refineBar.card.failed ? Theme.error : Theme.primary }
            AppText { objectName: "refine-text"; Layout.fillWidth: true; text: refineBar.card ? refineBar.card.cardText : ""
                   elide: Text.ElideRight; textStyle: "bodyMedium"; color: Theme.ink }
            ProgressBar {
                id: refineProgress
                objectName: "refine-progress"
                visible: refineBar.card !== null && refineBar.card.progressShown
                Layout.preferredWidth: 120
                Layout.preferredHeight: 4
                indeterminate: refineBar.card !== null && !refineBar.card.progressKnown
                value: refineBar.card ? refineBar.card.progress : 0
                background: Rectangle { implicitWidth: 120; implicitHeight: 4; radius: 2; color: Theme.alpha(Theme.primary, 0.15) }
                contentItem: Item {
                    implicitWidth: 120; implicitHeight: 4
                    clip: true
                    Rectangle {
                        objectName: "refine-progress-fill"
                        visible: !refineProgress.indeterminate
                        height: parent.height; radius: 2; color: Theme.primary
                        width: parent.width * refineProgress.visualPosition
                    }
                    // Without a value a short piece keeps moving along the track.
                    Rectangle {
                        visible: refineProgress.indeterminate
                        height: parent.height; radius: 2; color: Theme.primary
                        width: parent.width * 0.3
                        NumberAnimation on x {
                            running: refineProgress.indeterminate && refineProgress.visible
                            loops: Animation.Infinite
                            from: -36; to: 120; duration: 1200
                        }
                    }
                }
            }
            AppButton {
                objectName: "refine-run"
                visible: refineBar.card !== null && refineBar.card.runShown
                kind: "text"; text: refineBar.card !== null && refineBar.card.failed ? "다시 시도" : "만들기"; implicitHeight: 32
                onClicked: refineBar.card.run()
            }
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.topMargin: refineBar.height
        spacing: 0
        visible: area.page !== null && area.page.segmentCount > 0

        // Header
        Flow {
            Layout.fillWidth: true
            Layout.leftMargin: 24; Layout.rightMargin: 16; Layout.topMargin: 8
            spacing: 6
            visible: !area.compact
            AppText { objectName: "tab-transcript"; text: "음성 기록"; height: 32; verticalAlignment: Text.AlignVCenter
                   textStyle: "titleMedium"; color: Theme.ink }
            AppButton {
                objectName: "transcript-edit"
                kind: area.controller && area.controller.editing ? "tonal" : "text"
                text: area.controller && area.controller.editing ? "완료" : "편집"
                implicitHeight: 32
                onClicked: area.controller.editing ? area.page.finishEdit() : area.controller.setEditing(true)
            }
            AppButton { objectName: "view-minutes"; kind: area.minutesShown ? "tonal" : "text"; text: "회의록"; implicitHeight: 32
                        onClicked: area.controller.setMinutesView(true) }
            AppButton { objectName: "view-segments"; kind: area.minutesShown ? "text" : "tonal"; text: "세그먼트"; implicitHeight: 32
                        onClicked: area.controller.setMinutesView(false) }
            AppButton { objectName: "transcript-share"; kind: area.controller && area.controller.showShare ? "tonal" : "text"
                        text: "점유율"; implicitHeight: 32; onClicked: area.controller.toggleShare() }
            AppButton { objectName: "transcript-speakers"; kind: area.controller && area.controller.hideSpeakers ? "tonal" : "text"
                        text: area.controller && area.controller.hideSpeakers ? "참석자 보이기" : "참석자 숨기기"; implicitHeight: 32
                        onClicked: area.controller.toggleSpeakers() }
            AppButton { objectName: "transcript-replace"; kind: "text"; text: "단어 바꾸기"; implicitHeight: 32
                        onClicked: replaceDialog.openWith(area.controller.query) }
            AppButton { objectName: "transcript-copy"; kind: "text"; text: "음성 기록 복사"; implicitHeight: 32
                        onClicked: area.page.copyTranscript() }
            AppButton { objectName: "marks-collect"; kind: "text"; icon: "bookmark-simple"; text: "북마크"; implicitHeight: 32
                        onClicked: marksDialog.open() }
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 16; Layout.rightMargin: 8; Layout.topMargin: 4
            visible: area.compact
            AppText { objectName: "transcript-count-compact"; text: area.shownCount + "개 줄"; color: Theme.secondaryText
                   textStyle: "bodyMedium" }
            Item { Layout.fillWidth: true }
            AppButton { objectName: "transcript-edit"; visible: area.controller && area.controller.editing; kind: "tonal"; text: "완료"
                        implicitHeight: 32; onClicked: area.page.finishEdit() }
            AppButton { objectName: "marks-collect"; kind: "text"; icon: "bookmark-simple"; text: "북마크"; implicitHeight: 32
                        onClicked: marksDialog.open() }
            AppButton {
                objectName: "transcript-more"; kind: "text"; iconOnly: true; icon: "dots-three"; tooltip: "음성 기록 메뉴"
                onClicked: moreMenu.open()
                Menu {
                    id: moreMenu
                    MenuItem { objectName: "transcript-menu-edit"; visible: area.controller !== null && !area.controller.editing; height: visible ? implicitHeight : 0
                               text: "편집"; onTriggered: area.controller.setEditing(true) }
                    MenuItem { objectName: "transcript-menu-view"; text: area.minutesShown ? "세그먼트로 보기" : "회의록으로 보기"
                               onTriggered: area.controller.setMinutesView(!area.minutesShown) }
                    MenuItem { objectName: "transcript-menu-share"; text: area.controller && area.controller.showShare ? "점유율 닫기" : "점유율"
                               onTriggered: area.controller.toggleShare() }
                    MenuItem { objectName: "transcript-menu-speakers"; text: area.controller && area.controller.hideSpeakers ? "참석자 보이기" : "참석자 숨기기"
                               onTriggered: area.controller.toggleSpeakers() }
                    MenuItem { objectName: "transcript-menu-replace"; text: "단어 바꾸기"; onTriggered: replaceDialog.openWith(area.controller.query) }
                    MenuItem { objectName: "transcript-menu-copy"; text: "음성 기록 복사"; onTriggered: area.page.copyTranscript() }
                }
            }
        }

        // Search row
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 24; Layout.rightMargin: 16; Layout.topMargin: 6
            visible: area.searchShown
            TextField {
                id: searchField
                objectName: "transcript-search"
                Layout.fillWidth: true
                Layout.maximumWidth: 420
                placeholderText: "음성 기록 검색 (내용, 참석자 이름)"
                font: Theme.textFont("bodyLarge")
                onTextChanged: if (area.controller && text !== area.controller.query) area.controller.setQuery(text)
            }
            AppButton { objectName: "transcript-search-close"; kind: "text"; iconOnly: true; icon: "x"; tooltip: "검색 닫기"
                        onClicked: area.controller.toggleTranscriptSearch() }
            AppText {
                objectName: "transcript-count"
                visible: area.controller !== null && (area.controller.query.trim().length > 0 || area.controller.speakerFilter.length > 0)
                text: area.shownCount + "개 줄"
                color: Theme.secondaryText; textStyle: "bodyMedium"
            }
            Item { Layout.fillWidth: true }
        }
        Connections {
            target: area.controller
            function onChanged() {
                if (searchField.text !== area.controller.query)
                    searchField.text = area.controller.query
            }
        }
        Connections {
            target: area.controller
            function onChanged() {
                const c = area.controller
                if (c.focusRequests !== area.lastFocus) {
                    area.lastFocus = c.focusRequests
                    Qt.callLater(function() { searchField.forceActiveFocus(); searchField.selectAll() })
                }
                if (c.seekRequests !== area.lastSeek && c.requestedPositionMs >= 0) {
                    area.lastSeek = c.seekRequests
                    const ms = c.requestedPositionMs
                    Qt.callLater(function() {
                        if (area.minutesShown)
                            area.scrollInto(minutesList, area.page.minutesBlockFor(ms))
                        else
                            area.scrollInto(lineList, area.page.scrollRowFor(ms))
                    })
                }
            }
        }

        // Talk shares
        ColumnLayout {
            objectName: "speaker-share"
            Layout.fillWidth: true
            Layout.leftMargin: 24; Layout.rightMargin: 16; Layout.topMargin: 6
            visible: area.controller !== null && (area.controller.showShare || area.controller.speakerFilter.length > 0)
                     && area.page.shares.length > 0
            AppText { text: "참석자 대화 비율 · 이름을 누르면 그 참석자의 발언만 봅니다"; color: Theme.secondaryText
                   textStyle: "bodySmall" }
            Row {
                id: shareBar
                Layout.fillWidth: true
                height: 6
                Repeater {
                    model: area.page ? area.page.shares : []
                    delegate: Rectangle { required property var modelData; height: 6; radius: 2
                                          width: shareBar.width * modelData.fraction; color: modelData.color }
                }
            }
            Flow {
                Layout.fillWidth: true
                spacing: 4
                Repeater {
                    model: area.page ? area.page.shares : []
                    delegate: Rectangle {
                        required property var modelData
                        objectName: "share-" + modelData.key
                        height: 24; radius: 12; width: shareText.implicitWidth + 28
                        color: area.controller && area.controller.speakerFilter === modelData.key ? Theme.alpha(modelData.color, 0.14) : "transparent"
                        Rectangle { x: 8; anchors.verticalCenter: parent.verticalCenter; width: 8; height: 8; radius: 4; color: parent.modelData.color }
                        AppText { id: shareText; objectName: "share-text-" + parent.modelData.key; x: 20; anchors.verticalCenter: parent.verticalCenter
                               text: parent.modelData.text; textStyle: "bodySmall"; color: Theme.ink }
                        MouseArea { anchors.fill: parent; onClicked: area.controller.toggleSpeakerFilter(parent.modelData.key) }
                    }
                }
            }
        }
        AppButton {
            objectName: "speaker-filter"
            Layout.leftMargin: 24; Layout.topMargin: 4
            visible: area.controller !== null && area.controller.speakerFilter.length > 0
            kind: "tonal"; icon: "x"; text: area.page ? area.page.speakerFilterLabel : ""
            implicitHeight: 28
            onClicked: area.controller.clearSpeakerFilter()
        }

        // Body
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
            EmptyState {
                objectName: "transcript-no-match"
                anchors.fill: parent
                visible: area.shownCount === 0
                icon: "magnifying-glass"
                title: "찾는 내용이 없습니다"
            }
            ListView {
                id: lineList
                objectName: "transcript-lines"
                anchors.fill: parent
                anchors.leftMargin: 16; anchors.rightMargin: 8
                clip: true
                visible: !area.minutesShown && area.shownCount > 0
                model: area.page ? area.page.lines : null
                reuseItems: true
                delegate: TranscriptLine {
                    width: lineList.width
                    page: area.page
                    compact: area.compact
                    onMemoRequested: (segmentId) => textDialog.openFor(segmentId, "", true)
                    onEditRequested: (segmentId, text) => textDialog.openFor(segmentId, text, false)
                    onSpeakerRequested: (segmentId) => speakerDialog.openFor(segmentId)
                }
            }
            MinutesView {
                id: minutesList
                anchors.fill: parent
                visible: area.minutesShown && area.shownCount > 0
                page: area.page
                onSpeakerRequested: (segmentId) => speakerDialog.openFor(segmentId)
            }
        }
    }

    ReplaceDialog { id: replaceDialog; onAnswered: (find, replacement) => area.page.replaceAll(find, replacement) }
    TranscriptTextDialog {
        id: textDialog
        onAnswered: (segmentId, text, forMemo) => forMemo ? area.page.addLineMemo(segmentId, text) : area.page.editLine(segmentId, text)
    }
    SpeakerAssignDialog { id: speakerDialog; page: area.page }
    MarksDialog { id: marksDialog; page: area.page; sidePanelInset: area.sideInset }
}
