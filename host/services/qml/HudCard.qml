import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Screens.Shared

// The HUD card. Content comes from hudModel; only the dot, the bars and the
// glowing border follow hudLevels, so level ticks never relayout the texts.
Item {
    id: card
    objectName: "hudCard"
    width: hudModel.cardWidth
    height: implicitHeight
    implicitWidth: hudModel.cardWidth
    implicitHeight: content.implicitHeight + 24

    // The card follows the app's theme; its own four colours and the
    // recording dot's red (orange when failed) are the same in both.
    readonly property color ink: Theme.ink
    readonly property color secondary: Theme.secondaryText
    readonly property color hudIndigo: "#6B73FA"
    readonly property color hudViolet: "#8C5CF2"
    readonly property color hudAmber: "#F5B83D"
    readonly property color hudTeal: "#38C2D1"
    readonly property color systemRed: "#FF3B30"
    readonly property color systemOrange: "#FF9500"

    // Animation clock: seconds since 2001-01-01 UTC, ticking at 30 Hz while
    // any source delivers audio.
    property real t: 0
    Timer {
        interval: 33
        repeat: true
        running: hudLevels.active && card.visible
        triggeredOnStart: true
        onTriggered: card.t = Date.now() / 1000 - 978307200
    }

    Rectangle {
        id: background
        objectName: "hudBackground"
        anchors.fill: parent
        radius: 14
        color: Theme.alpha(Theme.surface, 0.94)
        border.width: 1
        border.color: Theme.outlineVariant

        MouseArea {
            anchors.fill: parent
            onPressed: (mouse) => hud.beginDrag(mapToGlobal(mouse.x, mouse.y))
            onPositionChanged: (mouse) => hud.dragTo(mapToGlobal(mouse.x, mouse.y))
        }
    }

    ColumnLayout {
        id: content
        x: 12
        y: 12
        width: card.width - 24
        spacing: 8

        RowLayout {
            Layout.fillWidth: true
            spacing: 6

            Canvas {
                id: dot
                objectName: "recordingDot"
                Layout.preferredWidth: 20
                Layout.preferredHeight: 20
                property real peak: hudModel.error ? 0 : Math.min(1, hudLevels.peak * 1.3)
                property real phase: (0.9 * card.t) % 1
                onPeakChanged: requestPaint()
                onPhaseChanged: requestPaint()
                Connections {
                    target: hudModel
                    function onModeChanged() { dot.requestPaint() }
                }
                onPaint: {
                    var ctx = getContext("2d");
                    ctx.reset();
                    var alpha = 0.8 * peak * (1 - phase);
                    if (alpha > 0) {
                        ctx.beginPath();
                        ctx.lineWidth = 1.5;
                        ctx.strokeStyle = Theme.alpha(card.systemRed, alpha);
                        ctx.arc(10, 10, (8 + 12 * phase) / 2, 0, 2 * Math.PI);
                        ctx.stroke();
                    }
                    ctx.beginPath();
                    ctx.fillStyle = hudModel.error ? card.systemOrange : card.systemRed;
                    ctx.arc(10, 10, 4, 0, 2 * Math.PI);
                    ctx.fill();
                }
            }

            AppText {
                objectName: "statusText"
                text: hudModel.status
                textStyle: "bodySmall"
                font.weight: Font.Medium
                color: card.secondary
                elide: Text.ElideRight
                Layout.maximumWidth: 160
            }

            Item { Layout.fillWidth: true; Layout.minimumWidth: 8; Layout.preferredWidth: 0 }

            Row {
                objectName: "voiceBars"
                spacing: 8
                Repeater {
                    model: ["mic", "system"]
                    delegate: Item {
                        id: group
                        required property string modelData
                        readonly property bool present: hudLevels.levels[modelData] !== undefined
                        readonly property real level: present ? hudLevels.levels[modelData] : 0
                        objectName: "bars_" + modelData
                        visible: present
                        width: groupRow.implicitWidth
                        height: 18

                        MouseArea {
                            anchors.fill: parent
                            hoverEnabled: true
                            acceptedButtons: Qt.NoButton
                            ToolTip.visible: containsMouse
                            ToolTip.text: group.modelData === "mic" ? "마이크" : "시스템 오디오"
                            ToolTip.delay: Theme.tooltipDelay
                        }

                        Row {
                            id: groupRow
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: 4
                            Canvas {
                                anchors.verticalCenter: parent.verticalCenter
                                width: 9
                                height: 9
                                onPaint: {
                                    var ctx = getContext("2d");
                                    ctx.reset();
                                    ctx.fillStyle = card.secondary;
                                    ctx.strokeStyle = card.secondary;
                                    ctx.lineWidth = 1.2;
                                    if (group.modelData === "mic") {
                                        ctx.beginPath();
                                        ctx.roundedRect(3, 0, 3, 5.5, 1.5, 1.5);
                                        ctx.fill();
                                        ctx.beginPath();
                                        ctx.arc(4.5, 4, 3, 0, Math.PI);
                                        ctx.moveTo(4.5, 7);
                                        ctx.lineTo(4.5, 9);
                                        ctx.stroke();
                                    } else {
                                        ctx.beginPath();
                                        ctx.moveTo(0, 3);
                                        ctx.lineTo(2, 3);
                                        ctx.lineTo(5, 0.5);
                                        ctx.lineTo(5, 8.5);
                                        ctx.lineTo(2, 6);
                                        ctx.lineTo(0, 6);
                                        ctx.closePath();
                                        ctx.fill();
                                        ctx.beginPath();
                                        ctx.arc(5, 4.5, 3, -0.9, 0.9);
                                        ctx.stroke();
                                    }
                                }
                            }
                            Row {
                                anchors.verticalCenter: parent.verticalCenter
                                spacing: 2
                                Repeater {
                                    model: 5
                                    delegate: Rectangle {
                                        required property int index
                                        readonly property var weights: [0.55, 0.85, 1.0, 0.8, 0.5]
                                        readonly property real wave: 0.5 + 0.5 * Math.sin(0.9 * index + 2.2 * card.t)
                                        readonly property real jitter: 0.72 + 0.28 * Math.sin(1.7 * index + 11 * card.t)
                                        anchors.verticalCenter: parent.verticalCenter
                                        width: 3
                                        radius: 1.5
                                        height: jitter * 13 * group.level * weights[index] + 3 + 1.2 * wave
                                        color: group.modelData === "mic" ? card.hudIndigo : card.hudTeal
                                        opacity: 0.45 + 0.55 * Math.min(1, 1.4 * group.level)
                                    }
                                }
                            }
                        }
                    }
                }
            }

            Item { Layout.fillWidth: true; Layout.minimumWidth: 4; Layout.preferredWidth: 0 }

            HudButton {
                objectName: "openAppButton"
                glyph: "window"
                tip: "앱 열기"
                onClicked: hud.triggerAction("openApp")
            }
            HudButton {
                objectName: "stopMeetingButton"
                glyph: "stop"
                tip: "회의 종료"
                onClicked: hud.triggerAction("stopMeeting")
            }
            HudButton {
                objectName: "closeButton"
                glyph: "close"
                tip: "카드 닫기"
                visible: !hudModel.listening
                onClicked: hud.triggerAction("close")
            }
        }

        AppText {
            objectName: "queryText"
            visible: !hudModel.listening
            Layout.fillWidth: true
            text: hudModel.query
            wrapMode: Text.Wrap
            textStyle: "bodyLarge"
            font.weight: Font.DemiBold
            color: card.ink
        }

        AppText {
            objectName: "waitingText"
            visible: hudModel.question
            text: "답을 찾는 중…"
            textStyle: "bodyMedium"
            color: card.secondary
        }

        ScrollView {
            id: answerArea
            objectName: "answerArea"
            visible: !hudModel.listening && !hudModel.question
            Layout.fillWidth: true
            Layout.preferredHeight: Math.min(220, answerText.implicitHeight)
            clip: true
            ScrollBar.vertical.policy: ScrollBar.AlwaysOn
            AppText {
                id: answerText
                width: answerArea.availableWidth
                text: hudModel.answer
                wrapMode: Text.Wrap
                textStyle: "bodyMedium"
                color: card.ink
            }
        }

        Text {
            objectName: "sourcesText"
            visible: !hudModel.listening && hudModel.sources.length > 0
            Layout.fillWidth: true
            textFormat: Text.PlainText
            text: hudModel.sources.join("  ")
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
            font.family: Theme.family
            font.pixelSize: 11
            color: card.secondary
        }
    }

    // Border glow over the whole card; it lets the mouse through.
    Canvas {
        id: glow
        anchors.fill: parent
        property real peak: hudLevels.peak
        property real angle: card.t * 60 * Math.PI / 180
        onPeakChanged: requestPaint()
        onAngleChanged: requestPaint()
        onWidthChanged: requestPaint()
        onHeightChanged: requestPaint()
        onPaint: {
            var ctx = getContext("2d");
            ctx.reset();
            var g = ctx.createConicalGradient(width / 2, height / 2, angle);
            g.addColorStop(0, card.hudIndigo);
            g.addColorStop(0.25, card.hudViolet);
            g.addColorStop(0.5, card.hudAmber);
            g.addColorStop(0.75, card.hudTeal);
            g.addColorStop(1, card.hudIndigo);
            ctx.globalAlpha = 0.15 + 0.85 * peak;
            if (peak > 0) {
                ctx.shadowColor = Theme.alpha(card.hudViolet, 0.55 * peak);
                ctx.shadowBlur = 10 * peak;
            }
            ctx.lineWidth = 1.5;
            ctx.strokeStyle = g;
            var r = 14, x = 0.75, y = 0.75, w = width - 1.5, h = height - 1.5;
            ctx.beginPath();
            ctx.roundedRect(x, y, w, h, r - 0.75, r - 0.75);
            ctx.stroke();
        }
    }
}
