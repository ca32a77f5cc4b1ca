import QtQuick
import QtQuick.Controls
import QtQuick.Shapes
import Orvane.Screens
import Orvane.Screens.Shared
// One banner: a row of HomeViewModel.banners; `home` opens its target.
Item {
    id: card
    required property string key
    required property string label
    required property string target
    required property string tooltip
    // Empty while no picture is installed: the placeholder shows.
    required property string pictureUrl
    required property HomeViewModel home
    property int tone: 0
    // What the card stands on; the picture's corners are masked in it.
    property color backdrop: Theme.surface
    objectName: key

    Accessible.role: Accessible.Button
    Accessible.name: label
    Accessible.onPressAction: card.open()

    function open() { if (card.home) card.home.openBanner(card.target) }

    Rectangle {
        id: frame
        anchors.fill: parent
        radius: 16
        color: "transparent"
        clip: true

        // Placeholder while no picture is installed.
        Rectangle {
            anchors.fill: parent
            radius: 16
            visible: picture.status !== AnimatedImage.Ready
            gradient: Gradient {
                orientation: Gradient.Horizontal
                GradientStop { position: 0; color: Theme.bannerTones[Math.min(card.tone, 2)][0] }
                GradientStop { position: 1; color: Theme.bannerTones[Math.min(card.tone, 2)][1] }
            }
            AppText {
                anchors.left: parent.left; anchors.bottom: parent.bottom; anchors.margins: 16
                text: card.label
                color: Theme.inkOnColor
                textStyle: "titleMedium"; font.weight: Font.Bold
            }
        }
        AnimatedImage {
            id: picture
            objectName: "banner-picture"
            anchors.fill: parent
            fillMode: Image.PreserveAspectFit
            source: card.pictureUrl
            visible: status === AnimatedImage.Ready
            playing: visible
        }
        // Rounds the picture's corners: the backdrop outside the rounded
        // rectangle, multisampled for smooth edges.
        Shape {
            anchors.fill: parent
            visible: picture.visible
            layer.enabled: visible
            layer.samples: 4
            ShapePath {
                strokeWidth: -1
                fillColor: card.backdrop
                fillRule: ShapePath.OddEvenFill
                startX: 0; startY: 0
                PathLine { x: frame.width; y: 0 }
                PathLine { x: frame.width; y: frame.height }
                PathLine { x: 0; y: frame.height }
                PathLine { x: 0; y: 0 }
                PathMove { x: 16; y: 0 }
                PathLine { x: frame.width - 16; y: 0 }
                PathArc { x: frame.width; y: 16; radiusX: 16; radiusY: 16 }
                PathLine { x: frame.width; y: frame.height - 16 }
                PathArc { x: frame.width - 16; y: frame.height; radiusX: 16; radiusY: 16 }
                PathLine { x: 16; y: frame.height }
                PathArc { x: 0; y: frame.height - 16; radiusX: 16; radiusY: 16 }
                PathLine { x: 0; y: 16 }
                PathArc { x: 16; y: 0; radiusX: 16; radiusY: 16 }
            }
        }
        Rectangle {
            objectName: "banner-highlight"
            anchors.fill: parent
            radius: 16
            color: Theme.shade
            opacity: mouse.pressed ? 0.12 : mouse.containsMouse ? 0.04 : 0
            Behavior on opacity { NumberAnimation { duration: 200 } }
        }
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: card.open()
    }
    AppToolTip { visible: mouse.containsMouse; text: card.tooltip }
}
