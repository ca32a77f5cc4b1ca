import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Screens.Shared
import Orvane.Screens.Settings

// "음성 엔진": what recognises meetings, the after-meeting switches, the
// glossary entry and the pack's download or install from a file.
SettingsSection {
    id: section
    objectName: "section-voice-engine"
    required property SettingsScreens screens
    readonly property SettingsViewModel vm: screens ? screens.settings : null
    readonly property var v: vm ? vm.values : ({})
    title: "음성 엔진"
    subtitle: "한국어 음성 인식과 화자 구분을 이 컴퓨터에서 돌립니다."

    SettingRow {
        objectName: "asr-engine-fixed"
        title: "실시간 전사 엔진"
        description: (section.vm ? section.vm.asrDescription : "")
        AppText {
            objectName: "asr-engine-text"
            text: (section.vm ? section.vm.asrEngineText : "")
            textStyle: "bodyMedium"; font.weight: Font.Medium
            color: (section.vm ? section.vm.asrMissing : false) ? Theme.error : Theme.ink
        }
    }
    SettingDivider { visible: whisperRow.visible }
    SettingRow {
        id: whisperRow
        objectName: "whisper-model"
        visible: !(section.vm ? section.vm.canDownloadPack : false) && (section.vm ? section.vm.whisperKnown : false)
        title: "Whisper 음성 인식 모델"
        description: (section.vm ? section.vm.whisperDescription : "")
        Item {
            implicitWidth: 180
            implicitHeight: (section.vm ? section.vm.whisperProgress : -1) >= 0 ? whisperProgress.implicitHeight : whisperButton.implicitHeight
            AppButton {
                id: whisperButton
                objectName: "whisper-download"
                anchors.right: parent.right
                visible: (section.vm ? section.vm.whisperProgress : -1) < 0 && !(section.vm ? section.vm.whisperInstalled : false)
                kind: "outlined"; icon: "download-simple"; text: "모델 받기"
                onClicked: section.vm.downloadWhisper()
            }
            ColumnLayout {
                id: whisperProgress
                width: 180
                visible: (section.vm ? section.vm.whisperProgress : -1) >= 0
                spacing: 4
                AppProgressBar { Layout.fillWidth: true; implicitHeight: 4; value: Math.max(0, (section.vm ? section.vm.whisperProgress : -1)) }
                RowLayout {
                    AppText {
                        objectName: "whisper-progress-text"
                        Layout.fillWidth: true
                        text: (section.vm ? section.vm.whisperProgressText : "")
                        textStyle: "bodySmall"; color: Theme.secondaryText
                    }
                    AppButton {
                        objectName: "whisper-download-cancel"
                        kind: "text"; text: "멈춤"; implicitHeight: 24
                        onClicked: section.vm.cancelWhisperDownload()
                    }
                }
            }
        }
    }
    SettingDivider { visible: liveRow.visible }
    SettingRow {
        id: liveRow
        objectName: "live-model"
        readonly property LiveModelViewModel live: section.screens ? section.screens.liveModel : null
        visible: live ? live.visible : false
        title: "실시간 전사 모델"
        description: live ? live.description : ""
        Item {
            implicitWidth: 180
            implicitHeight: liveColumn.implicitHeight
            ColumnLayout {
                id: liveColumn
                width: 180
                spacing: 4
                AppProgressBar {
                    visible: (liveRow.live ? liveRow.live.progress : -1) >= 0
                    Layout.fillWidth: true; implicitHeight: 4
                    value: Math.max(0, liveRow.live ? liveRow.live.progress : -1)
                }
                Text {
                    objectName: "live-model-state"
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignRight
                    textFormat: Text.PlainText
                    text: liveRow.live ? ((liveRow.live.progress >= 0) ? liveRow.live.progressText : liveRow.live.stateText) : ""
                    font.family: Theme.family; font.pixelSize: 12
                    color: (liveRow.live && liveRow.live.failed) ? Theme.error : Theme.secondaryText
                }
                AppButton {
                    objectName: "live-model-retry"
                    Layout.alignment: Qt.AlignRight
                    visible: liveRow.live ? liveRow.live.failed : false
                    kind: "outlined"; text: "다시 시도"
                    onClicked: liveRow.live.retry()
                }
            }
        }
    }
    SettingDivider {}
    SettingSwitchRow {
        key: "refine-transcript"; title: "회의가 끝나면 화자별 정밀 회의록 만들기"
        subtitle: section.vm ? section.vm.refineSubtitle : ""
        available: section.vm ? section.vm.refineAvailable : false
        checked: section.v["refine-transcript"] === true
        onToggled: function(value) { section.vm.setOption(key, value) }
    }
    SettingDivider {}
    SettingSwitchRow {
        key: "korean-postprocess"; title: "음성 인식 결과 다듬기"
        subtitle: "숫자 표기(두 명, 010 1234 5678), 문장 끝 마침표와 물음표, \"어\", \"음\" 같은 군더더기를 정리합니다."
        checked: section.v["korean-postprocess"] === true
        onToggled: function(value) { section.vm.setOption(key, value) }
    }
    SettingDivider {}
    SettingRow {
        objectName: "glossary-row"
        title: "용어 사전"
        description: section.screens && section.screens.glossary ? section.screens.glossary.summary : ""
        AppButton {
            objectName: "glossary-open"
            kind: "outlined"; text: "관리"
            enabled: section.screens !== null && section.screens.glossary !== null
            onClicked: {
                const dialog = glossaryDialog.createObject(section, { glossary: section.screens.glossary })
                dialog.closed.connect(dialog.destroy)
                dialog.open()
            }
        }
    }
    SettingDivider {}
    SettingSwitchRow {
        key: "ai-correction"; title: "회의가 끝나면 AI 용어 교정"
        subtitle: section.vm ? section.vm.correctionSubtitle : ""
        checked: section.v["ai-correction"] === true
        onToggled: function(value) { section.vm.setOption(key, value) }
    }
    SettingDivider {}
    SettingRow {
        objectName: "engine-pack"
        title: "음성 엔진"
        description: (section.vm ? section.vm.engineSummary : "")
        Item {
            implicitWidth: (section.vm ? section.vm.engineProgress : -1) >= 0 ? 180 : buttons.implicitWidth
            implicitHeight: (section.vm ? section.vm.engineProgress : -1) >= 0 ? progress.implicitHeight : buttons.implicitHeight
            RowLayout {
                id: buttons
                anchors.right: parent.right
                visible: (section.vm ? section.vm.engineProgress : -1) < 0
                spacing: 8
                AppButton {
                    objectName: "vq-download"
                    visible: (section.vm ? section.vm.canDownloadPack : false)
                    kind: "filled"; icon: "download-simple"
                    text: (section.vm ? section.vm.downloadLabel : "")
                    onClicked: section.vm.downloadEngine()
                }
                AppButton {
                    objectName: "vq-import"
                    kind: "outlined"; text: "파일로 설치"
                    onClicked: section.vm.installEngineFromFile()
                }
            }
            ColumnLayout {
                id: progress
                objectName: "vq-progress"
                width: 180
                visible: (section.vm ? section.vm.engineProgress : -1) >= 0
                spacing: 4
                AppProgressBar { Layout.fillWidth: true; implicitHeight: 4; value: Math.max(0, (section.vm ? section.vm.engineProgress : -1)) }
                RowLayout {
                    AppText {
                        objectName: "vq-progress-text"
                        Layout.fillWidth: true
                        text: (section.vm ? section.vm.engineProgressText : "")
                        textStyle: "bodySmall"; color: Theme.secondaryText
                    }
                    AppButton {
                        objectName: "vq-download-cancel"
                        visible: (section.vm ? section.vm.downloadRunning : false)
                        kind: "text"; text: "멈춤"; implicitHeight: 24
                        onClicked: section.vm.cancelEngineDownload()
                    }
                }
            }
        }
    }
    Component { id: glossaryDialog; GlossaryDialog {} }
}
