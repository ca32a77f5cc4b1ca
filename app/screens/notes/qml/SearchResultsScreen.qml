import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Screens.Shared
import Orvane.Screens.Notes

// The hits of one query; a failed search says so and offers a retry.
Item {
    id: screen
    objectName: "search-results"
    required property LibraryScreens screens
    readonly property SearchResultsState results: screens.results

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 24; Layout.rightMargin: 24; Layout.topMargin: 16; Layout.bottomMargin: 8
            AppText {
                objectName: "search-results-title"
                Layout.fillWidth: true
                text: screen.results.title
                elide: Text.ElideRight
                textStyle: "headlineSmall"
                color: Theme.ink
            }
            AppButton {
                objectName: "search-results-close"
                kind: "text"; text: "닫기"
                onClicked: screen.results.close()
            }
        }
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Spinner {
                objectName: "search-spinner"
                anchors.centerIn: parent
                size: 28
                visible: screen.results.phase === "searching"
            }
            ColumnLayout {
                objectName: "search-failed"
                anchors.centerIn: parent
                visible: screen.results.phase === "failed"
                spacing: 12
                EmptyState {
                    Layout.preferredWidth: 420
                    icon: "magnifying-glass"
                    title: "검색하지 못했습니다"
                    hint: screen.results.errorText
                }
                AppButton {
                    objectName: "search-retry"
                    Layout.alignment: Qt.AlignHCenter
                    kind: "tonal"; icon: "arrows-clockwise"; text: "다시 시도"
                    onClicked: screen.results.retry()
                }
            }
            EmptyState {
                objectName: "search-empty"
                anchors.fill: parent
                visible: screen.results.phase === "done" && screen.results.hits.count === 0
                icon: "magnifying-glass"
                title: "찾은 노트가 없습니다"
                hint: "다른 말로 찾아 보세요."
            }
            ListView {
                id: hits
                objectName: "search-hits"
                anchors.fill: parent
                anchors.leftMargin: 16; anchors.rightMargin: 16
                visible: screen.results.phase === "done" && count > 0
                clip: true
                spacing: 2
                model: screen.results.hits
                delegate: SearchHitTile {
                    width: hits.width
                    wide: hits.width > 900
                    onTapped: screen.results.openHit(key)
                }
                ScrollBar.vertical: ScrollBar {}
            }
        }
    }
}
