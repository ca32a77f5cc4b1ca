import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Screens.Shared
import Orvane.Screens.Settings

// "설정": every stored setting as rows in titled sections; the staged rows
// wait for "저장", the others store at once.
Rectangle {
    id: page
    objectName: "settings-page"
    required property SettingsScreens screens
    readonly property SettingsViewModel vm: screens ? screens.settings : null
    readonly property var v: vm ? vm.values : ({})
    color: Theme.surfaceContainer
    Component.onCompleted: vm.load()
    // Templates made on a note page since the last look.
    onVisibleChanged: if (visible && vm && vm.loaded) vm.refreshTemplates()

    Connections {
        target: page.vm
        function onMessage(text) { snackBar.show(text) }
        function onPromptLoaded() { promptField.text = page.vm.loadedPrompt }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        PageHeader {
            Layout.fillWidth: true
            title: "설정"
            subtitle: "모든 처리는 이 컴퓨터 안에서만 일어납니다"
        }
        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Theme.divider }
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: !(page.vm ? page.vm.loaded : false)
            BusyIndicator { objectName: "settings-loading"; anchors.centerIn: parent; running: parent.visible }
        }
        Flickable {
            id: body
            objectName: "settings-body"
            visible: (page.vm ? page.vm.loaded : false)
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentHeight: content.implicitHeight + 48
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}
            ColumnLayout {
                id: content
                width: Math.min(720, body.width - 48)
                x: (body.width - width) / 2
                y: 24
                spacing: 0

                // Only in a build with a backend: the account, then the
                // cloud sync when there is one.
                Loader {
                    objectName: "section-account"
                    Layout.fillWidth: true
                    Layout.bottomMargin: active ? 24 : 0
                    active: page.screens !== null && page.screens.account !== null
                    Component.onCompleted: if (active)
                        setSource("qrc:/Orvane/Screens/Account/AccountSection.qml",
                                  { model: page.screens.account.account })
                }
                Loader {
                    objectName: "section-cloud-sync"
                    Layout.fillWidth: true
                    Layout.bottomMargin: active ? 24 : 0
                    active: page.screens !== null && page.screens.account !== null
                            && page.screens.account.cloudSync !== null
                    Component.onCompleted: if (active)
                        setSource("qrc:/Orvane/Screens/Account/CloudSyncSection.qml",
                                  { model: page.screens.account.cloudSync })
                }

                SettingsSection {
                    objectName: "section-model"
                    title: "모델"
                    SettingRow {
                        title: "대화 모델"
                        description: "질문과 회의 답변에 쓰는 언어 모델. 바꾸면 저장할 때 다시 불러옵니다."
                        SettingDropdown {
                            key: "model-select"
                            items: (page.vm ? page.vm.modelItems : [])
                            value: page.v["model-select"] || ""
                            emptyText: "설치된 모델 없음"
                            onChosen: function(value) { page.vm.setStaged("model-select", value) }
                        }
                    }
                    SettingDivider {}
                    SettingRow {
                        title: "모델 캐시"
                        description: "엔진이 만든 컴파일 캐시를 지웁니다. 다음 로드는 느릴 수 있습니다."
                        AppButton {
                            objectName: "clear-cache"
                            kind: "outlined"; icon: "broom"; text: "모델 캐시 비우기"
                            enabled: !(page.vm ? page.vm.saving : false)
                            onClicked: page.vm.clearModelCache()
                        }
                    }
                }
                SettingsSection {
                    objectName: "section-sampling"
                    title: "생성 설정"
                    subtitle: "샘플링 변경은 새 대화부터 적용됩니다."
                    SliderRow {
                        key: "temperature"
                        title: "온도"; description: "높을수록 다양하고, 낮을수록 일관되게 답합니다."
                        from: 0; to: 1.5; decimals: 2
                        value: page.v["temperature"] !== undefined ? page.v["temperature"] : 0
                        onMoved: function(value) { page.vm.setStaged("temperature", value) }
                    }
                    SettingDivider {}
                    SliderRow {
                        key: "top-k"
                        title: "Top-K"; description: "다음 낱말을 고를 후보 수."
                        from: 1; to: 100; divisions: 99; decimals: 0
                        value: page.v["top-k"] !== undefined ? page.v["top-k"] : 1
                        onMoved: function(value) { page.vm.setStaged("top-k", value) }
                    }
                    SettingDivider {}
                    SliderRow {
                        key: "top-p"
                        title: "Top-P"; description: "누적 확률이 이 값에 이를 때까지만 후보로 둡니다."
                        from: 0.1; to: 1; decimals: 2
                        value: page.v["top-p"] !== undefined ? page.v["top-p"] : 0.1
                        onMoved: function(value) { page.vm.setStaged("top-p", value) }
                    }
                }
                SettingsSection {
                    title: "기본 시스템 프롬프트"
                    subtitle: "새 대화가 시작될 때 모델에게 주는 기본 지시입니다."
                    ScrollView {
                        Layout.fillWidth: true
                        Layout.margins: 12
                        // Three to eight lines, then it scrolls.
                        Layout.preferredHeight: Math.min(8 * 19, Math.max(3 * 19, promptField.contentHeight)) + 20
                        TextArea {
                            id: promptField
                            textFormat: TextEdit.PlainText
                            objectName: "system-prompt"
                            wrapMode: TextEdit.Wrap
                            placeholderText: "비우고 저장하면 기본 프롬프트로 돌아갑니다"
                            font: Theme.textFont("bodyMedium")
                        }
                    }
                }
                SettingsSection {
                    title: "화면"
                    subtitle: "바꾸면 바로 적용됩니다."
                    SettingRow {
                        title: "화면 모드"
                        objectName: "appearance-row"
                        description: page.v["appearance"] === "dark" ? "어둡게는 어두운 배경과 주황 키 컬러입니다."
                                   : page.v["appearance"] === "system" ? "데스크톱의 밝게·어둡게 설정을 따라 바로 바뀝니다."
                                   : "밝게는 크림 배경과 주황 키 컬러입니다."
                        SettingDropdown {
                            key: "appearance"
                            items: [{ value: "light", label: "밝게" }, { value: "dark", label: "어둡게" },
                                    { value: "system", label: "시스템 설정 따르기" }]
                            value: page.v["appearance"] || ""
                            onChosen: function(value) { page.vm.setOption("appearance", value) }
                        }
                    }
                }
                SettingsSection {
                    objectName: "section-meeting"
                    title: "회의"
                    subtitle: "바꾸면 바로 저장되고 다음 회의부터 적용됩니다. 단축키는 바로 바뀝니다."
                    SettingRow {
                        title: "전사 언어"
                        description: "음성을 받아 적을 언어."
                        SettingDropdown {
                            key: "meeting-language"
                            items: [{ value: "ko", label: "한국어" }, { value: "en", label: "영어" },
                                    { value: "auto", label: "자동 감지" }]
                            value: page.v["meeting-language"] || ""
                            onChosen: function(value) { page.vm.setOption("meeting-language", value) }
                        }
                    }
                    SettingDivider {}
                    SettingRow {
                        title: "HUD 단축키"
                        description: "어느 앱에서든 회의 HUD를 열고 닫습니다."
                        SettingDropdown {
                            key: "meeting-hotkey"
                            items: (page.vm ? page.vm.hotkeyItems : [])
                            value: page.v["meeting-hotkey"] || ""
                            onChosen: function(value) { page.vm.setOption("meeting-hotkey", value) }
                        }
                        hintKey: "meeting-hotkey-hint"
                        hintText: (page.vm ? page.vm.hotkeyHint : "")
                    }
                    SettingDivider {}
                    SettingSwitchRow {
                        key: "meeting-capture-mic"; title: "마이크 녹음 (내 목소리)"
                        checked: page.v["meeting-capture-mic"] === true
                        onToggled: function(value) { page.vm.setOption(key, value) }
                    }
                    SettingDivider {}
                    SettingSwitchRow {
                        key: "meeting-capture-system"; title: "시스템 오디오 녹음 (통화 상대 목소리)"
                        checked: page.v["meeting-capture-system"] === true
                        onToggled: function(value) { page.vm.setOption(key, value) }
                    }
                }
                VoiceEngineSection { screens: page.screens }
                SettingsSection {
                    objectName: "section-notes"
                    title: "노트와 요약"
                    subtitle: "바꾸면 바로 저장됩니다."
                    SettingSwitchRow {
                        key: "notes-auto-summary"; title: "회의가 끝나면 요약, 액션 아이템, 브리프 만들기"
                        checked: page.v["notes-auto-summary"] === true
                        onToggled: function(value) { page.vm.setOption(key, value) }
                    }
                    SettingDivider {}
                    SettingRow {
                        title: "요약 언어"
                        description: "AI 요약, 키워드, 템플릿 요약을 쓸 언어."
                        SettingDropdown {
                            key: "summary-language"
                            items: [{ value: "auto", label: "전사 언어와 같게" }, { value: "ko", label: "한국어" },
                                    { value: "en", label: "영어" }, { value: "ja", label: "일본어" },
                                    { value: "zh", label: "중국어(간체)" }]
                            value: page.v["summary-language"] || ""
                            onChosen: function(value) { page.vm.setOption("summary-language", value) }
                        }
                    }
                    SettingDivider {}
                    SettingRow {
                        title: "자동 요약 템플릿"
                        description: "기본 요약 뒤에 이 템플릿으로도 요약합니다. 템플릿은 노트 오른쪽 칸의 [템플릿 선택]에서 만듭니다."
                        SettingDropdown {
                            key: "auto-template"
                            items: (page.vm ? page.vm.templateItems : [])
                            value: page.v["auto-template"] !== undefined ? page.v["auto-template"] : ""
                            onChosen: function(value) { page.vm.setOption("auto-template", value) }
                        }
                    }
                    SettingDivider {}
                    SettingSwitchRow {
                        key: "notes-live-brief"; title: "회의 중 실시간 브리프 갱신"; subtitle: "질문 답변이 우선합니다."
                        checked: page.v["notes-live-brief"] === true
                        onToggled: function(value) { page.vm.setOption(key, value) }
                    }
                    SettingDivider {}
                    SettingRow {
                        title: "새 노트 강화 스타일"
                        description: "AI로 다듬을 때 쓰는 기본 형식."
                        SettingDropdown {
                            key: "notes-style"
                            items: [{ value: "standard", label: "표준" }, { value: "concise", label: "간결" }]
                            value: page.v["notes-style"] || ""
                            onChosen: function(value) { page.vm.setOption("notes-style", value) }
                        }
                    }
                }
                SettingsSection {
                    title: "회의 기억"
                    subtitle: "바꾸면 바로 저장됩니다. 모든 처리는 이 컴퓨터 안에서만 일어납니다."
                    SettingSwitchRow {
                        key: "meeting-memory"; title: "끝난 회의를 지식으로 쌓기"
                        subtitle: "회의가 끝나고 요약까지 마치면 그 노트를 지식에 넣습니다. 질문하기가 지난 회의에서 답을 찾고, 회의 전에 비슷한 지난 회의를 보여 주며, 그 회의들의 용어로 음성 인식을 강화합니다. 끄면 지식에서 회의를 모두 뺍니다. 노트마다 빼려면 노트 메뉴의 \"회의 기억에서 빼기\"."
                        checked: page.v["meeting-memory"] === true
                        onToggled: function(value) { page.vm.setOption(key, value) }
                    }
                }
                SettingsSection {
                    title: "보안"
                    subtitle: "바꾸면 바로 저장됩니다."
                    SettingSwitchRow {
                        key: "file-lock"; title: "파일 보안 잠금"
                        subtitle: "노트를 파일로 내보낼 때(음성 기록·요약·음성 내려받기, 공유 파일) 늘 비밀번호로 암호화합니다. 파일을 복사해 가도 비밀번호 없이는 열 수 없습니다."
                        checked: page.v["file-lock"] === true
                        onToggled: function(value) { page.vm.setOption(key, value) }
                    }
                }
                SettingsSection {
                    objectName: "section-graph"
                    title: "문서 그래프"
                    subtitle: "바꾸면 바로 저장됩니다. 개체 추출은 회의 녹음 중에는 쉬고, 질문 답변이 우선합니다."
                    SettingSwitchRow {
                        key: "graph-entities"; title: "문서에서 개체를 뽑아 지식 그래프 만들기"
                        subtitle: "사람, 조직, 제품 등을 찾아 문서끼리 잇습니다."
                        checked: page.v["graph-entities"] === true
                        onToggled: function(value) { page.vm.setOption(key, value) }
                    }
                    SettingDivider {}
                    SettingSwitchRow {
                        key: "graph-retrieval"; title: "질문 답변에 지식 그래프 쓰기"
                        subtitle: "질문 속 개체와 이어진 문서도 찾습니다."
                        checked: page.v["graph-retrieval"] === true
                        onToggled: function(value) { page.vm.setOption(key, value) }
                    }
                }
                Item { Layout.preferredHeight: 8 }
                RowLayout {
                    objectName: "settings-footer"
                    Layout.alignment: Qt.AlignHCenter
                    spacing: 8
                    AppLogo { size: 18 }
                    AppText { text: page.screens && page.screens.support ? page.screens.support.versionText : ""; textStyle: "bodySmall"; color: Theme.secondaryText }
                }
            }
        }
        // The bottom bar: what "저장" is for, and the button.
        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Theme.divider; visible: (page.vm ? page.vm.loaded : false) }
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 60
            visible: (page.vm ? page.vm.loaded : false)
            color: Theme.surface
            RowLayout {
                width: Math.min(720, parent.width - 48)
                anchors.centerIn: parent
                spacing: 8
                Icon { name: "info"; size: 16; color: Theme.secondaryText }
                AppText {
                    Layout.fillWidth: true
                    text: "모델, 생성 설정, 시스템 프롬프트는 저장해야 적용됩니다. 나머지는 바로 저장됩니다."
                    wrapMode: Text.Wrap
                    textStyle: "bodySmall"
                    color: Theme.secondaryText
                }
                AppButton {
                    objectName: "save-settings"
                    kind: "filled"
                    text: (page.vm ? page.vm.saving : false) ? "저장 중…" : "저장"
                    enabled: !(page.vm ? page.vm.saving : false)
                    onClicked: page.vm.save(promptField.text)
                }
            }
        }
    }
    SnackBar { id: snackBar }
}
