import QtQuick
import Orvane.Screens.Shared
import QtQuick.Controls
import QtQuick.Layouts

// Before the desktop's chooser, which shows files or folders but not both.
Rectangle {
    id: root
    objectName: "pick-kind"
    signal chosen(string kind)
    readonly property string fontFamily: "Noto Sans CJK KR"
    color: Theme.surface
    focus: true
    Keys.onEscapePressed: root.chosen("")
    // Files are what is added most.
    Keys.onReturnPressed: root.chosen("files")
    Keys.onEnterPressed: root.chosen("files")

    // A button a screen reader can press (this Qt's buttons ignore the
    // accessibility press) and Enter presses when it has the focus.
    component Choice: Button {
        Accessible.onPressAction: if (enabled) clicked()
        Keys.onReturnPressed: clicked()
        Keys.onEnterPressed: clicked()
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 18
        spacing: 14
        Label {
            Layout.fillWidth: true
            text: "추가할 항목을 고르세요"
            font.family: root.fontFamily
            font.pixelSize: 16
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Choice {
                objectName: "pick-files"
                text: "파일 선택…"
                font.family: root.fontFamily
                focus: true
                onClicked: root.chosen("files")
            }
            Choice {
                objectName: "pick-folders"
                text: "폴더 선택…"
                font.family: root.fontFamily
                onClicked: root.chosen("folders")
            }
            Item { Layout.fillWidth: true }
            Choice {
                objectName: "pick-cancel"
                text: "취소"
                font.family: root.fontFamily
                onClicked: root.chosen("")
            }
        }
    }
}
