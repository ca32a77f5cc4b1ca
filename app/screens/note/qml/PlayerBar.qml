import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import ".."
import Orvane.Screens.Note
import Orvane.Screens.Shared

// The note's player: play, position, ±5 s, bookmark, rate, zoom, the time
// ruler and the timeline; compact windows get one row with a strip.
Rectangle {
    id: section
    property NotePageModel page
    property bool compact: false
    readonly property RecordingPlayer player: page ? page.player : null
    property real zoom: 1
    property bool showTime: false
    property var scrubMs: null
    property bool expanded: false
    readonly property real shownMs: scrubMs !== null ? scrubMs : (player ? player.positionMs : 0)
    readonly property real progress: player && player.durationMs > 0 ? Math.min(1, Math.max(0, shownMs / player.durationMs)) : 0
    readonly property string nearBookmark: page && page.bookmarks.length >= 0 ? page.bookmarkNear(Math.round(shownMs)) : ""
    implicitHeight: player && player.loading ? 0 : (player && player.loaded ? bar.implicitHeight + 16 : notice.implicitHeight + 24)
    color: Theme.surfaceContainer

    function rateLabel(r) { return (Math.round(r) === r ? r.toFixed(0) : String(r)) + "x" }
    function rateKey(r) { return Math.round(r) === r ? r.toFixed(1) : String(r) }

    AppText {
        id: notice
        objectName: "player-none"
        visible: section.player !== null && !section.player.loading && !section.player.loaded
        anchors.centerIn: parent
        width: parent.width - 48
        wrapMode: Text.Wrap
        text: section.player && section.player.errorText.length > 0 ? section.player.errorText
              : "이 노트에는 녹음이 없어 다시 들을 수 없습니다 (녹음 보관 전에 만든 노트)"
        color: Theme.secondaryText; textStyle: "bodyMedium"
    }

    ColumnLayout {
        id: bar
        objectName: "player-bar"
        visible: section.player !== null && section.player.loaded
        anchors.left: parent.left; anchors.right: parent.right; anchors.top: parent.top
        anchors.margins: 8
        spacing: 6
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            AppButton {
                objectName: "player-toggle"
                kind: "filled"; iconOnly: true
                implicitWidth: section.compact ? 40 : 48; implicitHeight: implicitWidth
                icon: section.player && section.player.playing ? "pause" : "play"
                tooltip: section.player && section.player.playing ? "일시정지" : "재생"
                onClicked: section.player.toggle()
            }
            ColumnLayout {
                spacing: 2
                AppText {
                    objectName: "player-position"
                    text: section.page ? section.page.positionText(section.shownMs, section.player.durationMs) : ""
                    font.family: Theme.monoFamily; textStyle: "bodyMedium"; color: Theme.ink
                }
                RowLayout {
                    visible: !section.compact || section.expanded
                    spacing: 2
                    AppButton { objectName: "player-back5"; kind: "text"; iconOnly: true; icon: "arrow-counter-clockwise"; tooltip: "5초 뒤로"
                                implicitHeight: 28; onClicked: section.player.stepBy(-5000) }
                    AppButton { objectName: "player-fwd5"; kind: "text"; iconOnly: true; icon: "arrow-clockwise"; tooltip: "5초 앞으로"
                                implicitHeight: 28; onClicked: section.player.stepBy(5000) }
                    AppButton { objectName: "player-bookmark"; kind: "text"; iconOnly: true; icon: "bookmark-simple"
                                iconFill: section.nearBookmark.length > 0
                                tooltip: section.nearBookmark.length > 0 ? "이 위치 북마크 삭제" : "지금 위치에 북마크"
                                implicitHeight: 28; onClicked: section.page.toggleBookmarkAt(Math.round(section.shownMs)) }
                }
            }
            PlayerStripItem {
                objectName: "player-mini-track"
                visible: section.compact
                Layout.fillWidth: true
                Layout.preferredHeight: 32
                page: section.page
                progress: section.progress
                primary: Theme.primary
                track: Theme.outlineVariant
                MouseArea {
                    anchors.fill: parent
                    function msAt(x) { return Math.max(0, Math.min(section.player.durationMs, (x - 6) / Math.max(1, width - 12) * section.player.durationMs)) }
                    onPressed: (mouse) => section.scrubMs = msAt(mouse.x)
                    onPositionChanged: (mouse) => section.scrubMs = msAt(mouse.x)
                    onReleased: { if (section.scrubMs !== null) section.player.seekTo(Math.round(section.scrubMs)); section.scrubMs = null }
                }
            }
            // Lane labels and the timeline beside the controls (wide).
            Loader {
                active: !section.compact
                visible: active
                Layout.fillWidth: true
                Layout.preferredHeight: item ? item.implicitHeight : 0
                sourceComponent: timelineBlock
            }
            RowLayout {
                spacing: 2
                AppButton { objectName: "player-zoom-out"; visible: !section.compact; enabled: section.zoom > 1; kind: "text"; iconOnly: true
                            icon: "magnifying-glass-minus"; tooltip: "축소"; implicitHeight: 28
                            onClicked: section.zoom = Math.max(1, Math.min(16, section.zoom / 2)) }
                AppButton { objectName: "player-fit"; visible: !section.compact; enabled: section.zoom !== 1; kind: "text"; iconOnly: true
                            icon: "arrows-in-line-horizontal"; tooltip: "맞춤"; implicitHeight: 28; onClicked: section.zoom = 1 }
                AppButton { objectName: "player-zoom-in"; visible: !section.compact; enabled: section.zoom < 16; kind: "text"; iconOnly: true
                            icon: "magnifying-glass-plus"; tooltip: "확대"; implicitHeight: 28
                            onClicked: section.zoom = Math.max(1, Math.min(16, section.zoom * 2)) }
                AppButton { objectName: "player-time"; visible: !section.compact; kind: section.showTime ? "tonal" : "text"; text: "시간"
                            implicitHeight: 28; onClicked: section.showTime = !section.showTime }
                AppButton {
                    objectName: "player-rate"
                    kind: "text"; text: section.player ? section.rateLabel(section.player.rate) : "1x"; tooltip: "재생 속도"
                    implicitHeight: 28
                    onClicked: rateMenu.open()
                    Menu {
                        id: rateMenu
                        Repeater {
                            model: [0.75, 1.0, 1.25, 1.5, 2.0]
                            delegate: MenuItem {
                                required property var modelData
                                objectName: "player-rate-" + section.rateKey(modelData)
                                text: section.rateLabel(modelData)
                                checkable: true
                                checked: section.player && section.player.rate === modelData
                                onTriggered: section.player.chooseRate(modelData)
                            }
                        }
                    }
                }
                AppButton { objectName: "player-expand"; visible: section.compact; kind: "text"
                            text: section.expanded ? "접기" : "파형·북마크 펼치기"; implicitHeight: 28
                            onClicked: section.expanded = !section.expanded }
            }
        }
        // Compact and expanded: the lane labels and the timeline under the row.
        Loader {
            active: section.compact && section.expanded
            visible: active
            Layout.fillWidth: true
            Layout.preferredHeight: item ? item.implicitHeight : 0
            sourceComponent: timelineBlock
        }
    }
    Component {
        id: timelineBlock
        RowLayout {
            spacing: 8
            Column {
                objectName: "player-lanes"
                Layout.preferredWidth: 64
                Layout.alignment: Qt.AlignTop
                topPadding: 44
                Repeater {
                    model: section.page ? section.page.lanes : []
                    delegate: Text { required property var modelData; objectName: "player-lane-" + modelData.key
                                     width: 64; height: 16; textFormat: Text.PlainText; text: modelData.label; elide: Text.ElideRight
                                     color: modelData.color; font.family: Theme.family; font.pixelSize: 11; font.weight: Font.Bold }
                }
            }
            Flickable {
                id: timelineScroll
                Layout.fillWidth: true
                Layout.preferredHeight: timeline.height
                contentWidth: timeline.width
                contentHeight: timeline.height
                clip: true
                interactive: section.zoom > 1
                TimelineItem {
                    id: timeline
                    objectName: "player-slider"
                    width: timelineScroll.width * section.zoom
                    height: 44 + 16 * (section.page ? section.page.lanes.length : 0) + (section.showTime ? 16 : 0)
                    page: section.page
                    progress: section.progress
                    showTime: section.showTime
                    primary: Theme.primary
                    grid: Theme.outlineVariant
                    muted: Theme.secondaryText
                    // Zoomed in, the view jumps to keep the playhead in sight.
                    function follow() {
                        if (section.zoom <= 1)
                            return
                        const x = progress * width
                        if (x < timelineScroll.contentX || x > timelineScroll.contentX + timelineScroll.width - 24)
                            timelineScroll.contentX = Math.max(0, Math.min(x - 0.2 * timelineScroll.width, width - timelineScroll.width))
                    }
                    onProgressChanged: follow()
                    onWidthChanged: Qt.callLater(follow)
                    MouseArea {
                        anchors.fill: parent
                        preventStealing: true
                        function msAt(x) { return Math.max(0, Math.min(section.player.durationMs, x / width * section.player.durationMs)) }
                        onPressed: (mouse) => section.scrubMs = msAt(mouse.x)
                        onPositionChanged: (mouse) => section.scrubMs = msAt(mouse.x)
                        onReleased: { if (section.scrubMs !== null) section.player.seekTo(Math.round(section.scrubMs)); section.scrubMs = null }
                    }
                }
            }
        }
    }
}
