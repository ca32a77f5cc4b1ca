// The settings page's view model over a real settings store in a temporary
// database: staged and immediate rows, "저장", the model reload, the cache
// button and the voice-engine section's download and install.

#include "app/database/settings_store.h"
#include "app/screens/settings/models/settings_view_model.h"
#include "tests/app/database/db_test_support.h"
#include "tests/app/screens/settings/settings_fakes.h"
#include "tests/support/run_task.h"

#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace orv::test {
namespace {

// Builds a change that sets the model id alone; storing it through copyWith leaves the other
// settings as they were.
AppSettings::Changes modelChange(const QString& id)
{
    AppSettings::Changes c;
    c.modelId = id;
    return c;
}

// Each test gets its own temporary database, with the store opened on it and a fake in place of
// the services. A test seeds the record through storeChange, builds a view model with make, acts
// on its rows and compares three things: the stored record, the calls the fake logged and the
// messages shown.
class SettingsViewModelTest : public ::testing::Test {
protected:
    TempDb db;
    SettingsStore store{*db};
    FakeSettingsServices services;
    // Collects the messages of every view model that make has built in the test, in the order they
    // came, so a test that cares only about later ones clears it first.
    QStringList messages;

    // Opens the page's view model and waits for its loading to end. The message signal is
    // connected before loading runs, so a failure to load is caught too. Calling it again in one
    // test stands for opening the page a second time over the same record.
    std::unique_ptr<SettingsViewModel> make()
    {
        auto vm = std::make_unique<SettingsViewModel>(store, services);
        QObject::connect(vm.get(), &SettingsViewModel::message, [this](const QString& m) { messages << m; });
        runTask(vm->loading());
        return vm;
    }
    AppSettings stored() { return runTask(store.load()); }
    // Writes past the view model, as another part of the app would. The change is applied inside
    // update to the record the store hands in, so the fields it does not set keep their stored
    // values.
    void storeChange(const AppSettings::Changes& c)
    {
        runTask(store.update([c](const AppSettings& s) { return s.copyWith(c); }));
    }
};

TEST_F(SettingsViewModelTest, AnImmediateRowStoresOnlyItsFieldWhileAStagedSliderStaysPending)
{
    auto vm = make();
    vm->setStaged(QStringLiteral("temperature"), 1.2);
    // A slider gives a fraction but the record holds a whole number: 57.6 comes back as 58 after
    // the save, so it is rounded and not cut to 57. Until then topK stays at 40.
    vm->setStaged(QStringLiteral("top-k"), 57.6);
    runTask(vm->settingOption(QStringLiteral("meeting-capture-mic"), false));

    const AppSettings afterRow = stored();
    EXPECT_FALSE(afterRow.captureMic());
    EXPECT_DOUBLE_EQ(afterRow.temperature(), 0.4);
    EXPECT_EQ(afterRow.topK(), 40);
    // The page shows both: the stored row and the pending slider.
    EXPECT_EQ(vm->rowValue(QStringLiteral("meeting-capture-mic")).toBool(), false);
    EXPECT_DOUBLE_EQ(vm->rowValue(QStringLiteral("temperature")).toDouble(), 1.2);
    // Staging the two sliders told no service anything; the one call comes from the microphone
    // row.
    EXPECT_EQ(services.calls, QStringList{QStringLiteral("refresh")});

    // The prompt is not staged like the sliders but handed over at the save. Passing loadedPrompt
    // back means the user left the text alone.
    runTask(vm->saveStaged(vm->loadedPrompt()));
    const AppSettings afterSave = stored();
    EXPECT_DOUBLE_EQ(afterSave.temperature(), 1.2);
    EXPECT_EQ(afterSave.topK(), 58);
    EXPECT_FALSE(afterSave.captureMic());
    // Only the save speaks. The immediate row stored its value without a message.
    EXPECT_EQ(messages, QStringList{QStringLiteral("저장했습니다")});
}

TEST_F(SettingsViewModelTest, SavingAnEmptyPromptStoresTheDefaultAndAnUnchangedModelIsNotReloaded)
{
    AppSettings::Changes prompt;
    prompt.systemPrompt = QStringLiteral("짧게 답해.");
    storeChange(prompt);
    auto vm = make();
    EXPECT_EQ(vm->loadedPrompt(), QStringLiteral("짧게 답해."));
    // Spaces and a line break count as empty, so the prompt is trimmed before it is tested for
    // being empty.
    runTask(vm->saveStaged(QStringLiteral("  \n ")));
    EXPECT_EQ(stored().systemPrompt(), SettingsViewModel::kDefaultPrompt);
    EXPECT_EQ(messages, QStringList{QStringLiteral("저장했습니다")});
    // No model was staged, so the save must not start a new chat or unload anything.
    EXPECT_TRUE(services.calls.isEmpty());
    // The saving flag has to drop when the task ends.
    EXPECT_FALSE(vm->saving());

    // A page made again shows the default prompt.
    auto again = make();
    EXPECT_EQ(again->loadedPrompt(), SettingsViewModel::kDefaultPrompt);
}

TEST_F(SettingsViewModelTest, AChangeSavedElsewhereBetweenOpeningAndSavingSurvives)
{
    // The view model now holds a copy of the record that goes stale at the next storeChange.
    // Writing that whole copy back would undo the language and the hotwords, so a save may carry
    // only the staged fields and the prompt.
    auto vm = make();
    vm->setStaged(QStringLiteral("top-p"), 0.55);
    // Another part of the app stores two fields after the page loaded.
    AppSettings::Changes elsewhere;
    elsewhere.meetingLanguage = QStringLiteral("en");
    elsewhere.hotwords = QStringList{QStringLiteral("HBM3E")};
    storeChange(elsewhere);

    // The prompt is stored without its outer spaces, while the space between its words stays.
    runTask(vm->saveStaged(QStringLiteral(" 새 프롬프트 ")));
    const AppSettings s = stored();
    EXPECT_EQ(s.meetingLanguage(), QStringLiteral("en"));
    EXPECT_EQ(s.hotwords(), QStringList{QStringLiteral("HBM3E")});
    EXPECT_DOUBLE_EQ(s.topP(), 0.55);
    EXPECT_EQ(s.systemPrompt(), QStringLiteral("새 프롬프트"));

    // And an immediate row stores on the stored record, not on the page's copy.
    AppSettings::Changes later;
    later.summaryLanguage = QStringLiteral("ja");
    storeChange(later);
    runTask(vm->settingOption(QStringLiteral("notes-style"), QStringLiteral("concise")));
    EXPECT_EQ(stored().summaryLanguage(), QStringLiteral("ja"));
    EXPECT_EQ(stored().noteStyle(), QStringLiteral("concise"));
}

TEST_F(SettingsViewModelTest, AModelChangeRunsNewChatUnloadAndStartInOrder)
{
    services.models = {{QStringLiteral("gemma-4-e2b"), QStringLiteral("Gemma 4 E2B")},
                       {QStringLiteral("gemma-4-e4b"), QStringLiteral("Gemma 4 E4B")}};
    storeChange(modelChange(QStringLiteral("gemma-4-e2b")));
    auto vm = make();
    // Staging a model only marks the choice; the record and the running model change at the save.
    vm->setStaged(QStringLiteral("model-select"), QStringLiteral("gemma-4-e4b"));
    EXPECT_EQ(stored().modelId(), QStringLiteral("gemma-4-e2b"));  // staged only

    runTask(vm->saveStaged(vm->loadedPrompt()));
    // The order is part of the contract: the chat is renewed first, the old model is unloaded
    // next, and the new one starts only after that.
    EXPECT_EQ(services.calls, (QStringList{"newChat", "unload", "start"}));
    EXPECT_EQ(stored().modelId(), QStringLiteral("gemma-4-e4b"));
    // savedModelId moves to the new id once the start has succeeded. The next save compares
    // against it to decide whether to reload.
    EXPECT_EQ(vm->savedModelId(), QStringLiteral("gemma-4-e4b"));
    EXPECT_EQ(messages, QStringList{QStringLiteral("저장했습니다")});

    // A second save with the same model reloads nothing.
    services.calls.clear();
    runTask(vm->saveStaged(vm->loadedPrompt()));
    EXPECT_TRUE(services.calls.isEmpty());
}

TEST_F(SettingsViewModelTest, AFailedReloadKeepsTheRecordAndTriesAgainOnTheNextSave)
{
    services.models = {{QStringLiteral("a"), QStringLiteral("A")}, {QStringLiteral("b"), QStringLiteral("B")}};
    storeChange(modelChange(QStringLiteral("a")));
    auto vm = make();
    vm->setStaged(QStringLiteral("model-select"), QStringLiteral("b"));
    // The fake fails at the last of the three steps, after the record has been written and the old
    // model unloaded.
    services.failAt = QStringLiteral("start");
    runTask(vm->saveStaged(vm->loadedPrompt()));
    EXPECT_EQ(stored().modelId(), QStringLiteral("b"));
    // The record says b while savedModelId stays at a. This difference is what makes the next save
    // try again; if savedModelId followed the record at once, that save would see no change and
    // leave the model unloaded.
    EXPECT_EQ(vm->savedModelId(), QStringLiteral("a"));
    // Both messages are due, in this order: the settings were saved, and then the load failed.
    EXPECT_EQ(messages, (QStringList{QStringLiteral("저장했습니다"),
                                     QStringLiteral("모델 로드 실패: 예상하지 못한 오류가 났습니다. 잠시 후 다시 시도하세요.")}));
    services.failAt.reset();
    // The failed attempt logged its calls too, so the log is emptied to show that the retry runs
    // the full sequence and not just the start.
    services.calls.clear();
    runTask(vm->saveStaged(vm->loadedPrompt()));
    EXPECT_EQ(services.calls, (QStringList{"newChat", "unload", "start"}));
    EXPECT_EQ(vm->savedModelId(), QStringLiteral("b"));
}

TEST_F(SettingsViewModelTest, RowsShowWhatTheyCanAndKeepTheStoredValue)
{
    services.models = {{QStringLiteral("a"), QStringLiteral("A")}};
    services.templates = {{QStringLiteral("t1"), QStringLiteral("내 템플릿")}};
    // Each of these four values names something the page cannot offer: a model and a template that
    // are not in the lists, and a style and a hot key it does not know.
    AppSettings::Changes c;
    c.modelId = QStringLiteral("missing-model");
    c.noteStyle = QStringLiteral("fancy");
    c.autoSummaryTemplate = QStringLiteral("deleted-template");
    c.meetingHotkey = QStringLiteral("unknown");
    storeChange(c);
    auto vm = make();
    // A model or template that is not in its list shows as no choice, while an unknown style or
    // hot key falls back to a default. These are display values only; reading a row must not write
    // the fallback into the record.
    EXPECT_EQ(vm->rowValue(QStringLiteral("model-select")).toString(), QString());
    EXPECT_EQ(vm->rowValue(QStringLiteral("notes-style")).toString(), QStringLiteral("standard"));
    EXPECT_EQ(vm->rowValue(QStringLiteral("auto-template")).toString(), QString());
    EXPECT_EQ(vm->rowValue(QStringLiteral("meeting-hotkey")).toString(), QStringLiteral("opt_cmd_j"));
    EXPECT_EQ(stored().autoSummaryTemplate(), QStringLiteral("deleted-template"));
    // "사용 안 함", the nine built-in templates, then the stored one.
    ASSERT_EQ(vm->templateItems().size(), 11);
    EXPECT_EQ(vm->templateItems().last().toMap().value("label").toString(), QStringLiteral("내 템플릿"));
    EXPECT_EQ(vm->hotkeyHint(),
              QStringLiteral("Ctrl+Alt+J는 Orvane이 실행 중인 동안 다른 앱에서 동작하지 않습니다. 겹치면 "
                             "Ctrl+Alt+Shift+J나 Ctrl+Alt+M을 고르세요."));

    runTask(vm->settingOption(QStringLiteral("meeting-hotkey"), QStringLiteral("off")));
    // The key is handed to its service before the refresh, so whatever reads the settings on
    // refresh comes after the new key is in place.
    EXPECT_EQ(services.calls, (QStringList{"hotkey:off", "refresh"}));
    // The hint is about one key, so with the hot key off there is nothing to say.
    EXPECT_EQ(vm->hotkeyHint(), QString());
    EXPECT_EQ(stored().meetingHotkey(), QStringLiteral("off"));
}

TEST_F(SettingsViewModelTest, ImmediateRowsTellTheirServicesAndAFailedSaveKeepsTheOldValue)
{
    auto vm = make();
    runTask(vm->settingOption(QStringLiteral("appearance"), QStringLiteral("system")));
    runTask(vm->settingOption(QStringLiteral("graph-entities"), false));
    runTask(vm->settingOption(QStringLiteral("meeting-memory"), false));
    runTask(vm->settingOption(QStringLiteral("file-lock"), false));
    // Four rows were changed but three calls are logged: the file lock is stored and has no
    // service to tell.
    EXPECT_EQ(services.calls, (QStringList{"theme:system", "graph", "memory"}));
    const AppSettings s = stored();
    EXPECT_EQ(s.appearance(), QStringLiteral("system"));
    EXPECT_FALSE(s.graphEntities());
    EXPECT_FALSE(s.meetingMemory());
    EXPECT_FALSE(s.fileLock());

    // The hot key cannot be applied: the row says so and shows its old value.
    services.calls.clear();
    // The service that applies the key fails, and with it the whole row: the message reports a
    // failed save and the row still shows opt_cmd_j, the key in force before.
    services.failAt = QStringLiteral("hotkey");
    runTask(vm->settingOption(QStringLiteral("meeting-hotkey"), QStringLiteral("opt_cmd_m")));
    EXPECT_EQ(messages, QStringList{QStringLiteral("저장 실패: 예상하지 못한 오류가 났습니다. 잠시 후 다시 시도하세요.")});
    EXPECT_EQ(vm->rowValue(QStringLiteral("meeting-hotkey")).toString(), QStringLiteral("opt_cmd_j"));
}

// Every failure the page shows is in the user's words: no type name, host
// or English sentence, whichever service fails and however it words it.
TEST_F(SettingsViewModelTest, FailureMessagesNameNoTypeHostOrEnglish)
{
    services.models = {{QStringLiteral("a"), QStringLiteral("A")}, {QStringLiteral("b"), QStringLiteral("B")}};
    storeChange(modelChange(QStringLiteral("a")));
    // One row per failure: the service call that is made to fail, the wording it fails with, and
    // the full text the page must show. A known cause such as a full disk gets its own sentence,
    // an unknown one gets the general sentence, and text already in Korean passes through after
    // the prefix.
    const struct {
        const char* call;
        const char* raw;
        const char* shown;
    } cases[] = {
        {"start", "LlmException: backend not loaded", "모델 로드 실패: 예상하지 못한 오류가 났습니다. 잠시 후 다시 시도하세요."},
        {"start", "download failed after 3 retries: Host models.example.com not found",
         "모델 로드 실패: 서버를 찾을 수 없습니다. 인터넷 연결과 DNS 설정을 확인한 뒤 다시 시도하세요."},
        {"start", "모델 파일이 손상되었습니다", "모델 로드 실패: 모델 파일이 손상되었습니다"},
        {"hotkey", "XGrabKey failed: BadAccess", "저장 실패: 예상하지 못한 오류가 났습니다. 잠시 후 다시 시도하세요."},
        {"hotkey", "database or disk is full", "저장 실패: 디스크 공간이 부족합니다. 공간을 비운 뒤 다시 시도하세요."},
        {"clearCache", "remove failed: Permission denied", "캐시 비우기 실패: 파일에 쓸 권한이 없습니다. 홈 폴더의 권한을 확인하세요."},
    };
    // Matches two neighbouring words of three or more Latin letters. "backend not loaded" matches
    // at "backend not", but "DNS 설정" does not, so a single technical term within a Korean sentence
    // is allowed.
    static const QRegularExpression english(QStringLiteral("[A-Za-z]{3,}\\s+[A-Za-z]{3,}"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        auto vm = make();
        // Cleared after make, so that what the earlier cases showed is not taken for this case's
        // message.
        messages.clear();
        services.failAt = QString::fromLatin1(c.call);
        // One of the raw texts is Korean, so it must be read as UTF-8; the call names are plain
        // ASCII.
        services.failure = QString::fromUtf8(c.raw);
        if (services.failAt == QLatin1String("start")) {
            // A failed start still leaves the new id in the record, so a fixed id would be no
            // change in a later case and nothing would be reloaded. Taking whichever of a and b
            // differs from savedModelId makes every save reach the start.
            vm->setStaged(QStringLiteral("model-select"),
                          vm->savedModelId() == QStringLiteral("a") ? QStringLiteral("b") : QStringLiteral("a"));
            runTask(vm->saveStaged(vm->loadedPrompt()));
        } else if (services.failAt == QLatin1String("hotkey")) {
            runTask(vm->settingOption(QStringLiteral("meeting-hotkey"), QStringLiteral("opt_cmd_m")));
        } else {
            runTask(vm->clearingModelCache());
        }
        ASSERT_FALSE(messages.isEmpty());
        // The last message counts, because a failed start is reported after the message that the
        // settings were saved.
        const QString shown = messages.last();
        EXPECT_EQ(shown, QString::fromUtf8(c.shown));
        EXPECT_FALSE(shown.contains(QLatin1String("Exception")));
        EXPECT_FALSE(shown.contains(QLatin1String(".com")));
        EXPECT_FALSE(english.match(shown).hasMatch());
    }
}

// A stored record the app cannot read: the page says so, changes nothing and
// saves nothing over it.
TEST_F(SettingsViewModelTest, AnUnreadableRecordIsShownAsSuchAndNeverOverwritten)
{
    // One field of the wrong type is enough: captureMic is a string here, and the valid
    // temperature beside it does not rescue the record.
    const QString bad = QStringLiteral(R"({"captureMic": "no", "temperature": 0.7})");
    // Written with SQL because the store takes typed changes and could not produce such a record.
    db.exec(QStringLiteral("INSERT INTO settings (key, value) VALUES ('app_settings', ?)"), {bad});
    auto vm = make();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].startsWith(QStringLiteral("저장된 설정을 읽을 수 없습니다 ("))) << messages[0].toStdString();
    EXPECT_TRUE(messages[0].contains(QStringLiteral("captureMic")));
    EXPECT_FALSE(vm->loaded());
    // Both ways of writing are tried, an immediate row and a staged save. Either one, built on
    // defaults, would replace the user's record and lose what could still be repaired.
    runTask(vm->settingOption(QStringLiteral("meeting-capture-mic"), true));
    vm->setStaged(QStringLiteral("temperature"), 1.1);
    runTask(vm->saveStaged(vm->loadedPrompt()));
    // Compared as raw text, since reading it through the store would fail.
    EXPECT_EQ(db.query(QStringLiteral("SELECT value FROM settings WHERE key = 'app_settings'")).at(0).at(0).toText(), bad);
}

TEST_F(SettingsViewModelTest, TwoRowsChangedAtOnceBothSurvive)
{
    auto vm = make();
    // Both tasks exist before either is waited for, so the second change is made while the first
    // may be unfinished. Each must change its field on the record current at its own update;
    // writing a copy taken earlier would bring back the other row's old value.
    auto first = vm->settingOption(QStringLiteral("graph-retrieval"), false);
    auto second = vm->settingOption(QStringLiteral("notes-live-brief"), false);
    // A task can be moved but not copied, so it is handed over to runTask.
    runTask(std::move(first));
    runTask(std::move(second));
    EXPECT_FALSE(stored().graphRetrieval());
    EXPECT_FALSE(stored().liveBrief());
}

TEST_F(SettingsViewModelTest, ClearingTheCacheReportsItsOutcome)
{
    auto vm = make();
    runTask(vm->clearingModelCache());
    services.failAt = QStringLiteral("clearCache");
    runTask(vm->clearingModelCache());
    // The first clearing succeeds and the second fails, and each gives exactly one message.
    EXPECT_EQ(messages, (QStringList{QStringLiteral("캐시를 비웠습니다. 다음 로드는 느릴 수 있습니다."),
                                     QStringLiteral("캐시 비우기 실패: 예상하지 못한 오류가 났습니다. 잠시 후 다시 시도하세요.")}));
}

// --- voice engine ---------------------------------------------------------------

TEST_F(SettingsViewModelTest, ThePackRowsFollowWhatThePackHolds)
{
    // There is no pack file yet, so both abilities read as missing and the button offers a first
    // download.
    auto vm = make();
    EXPECT_FALSE(vm->recognitionInstalled());
    EXPECT_EQ(vm->engineSummary(), QStringLiteral("음성 인식: 없음\n화자 구분: 없음"));
    EXPECT_EQ(vm->asrEngineText(), QStringLiteral("설치 안 됨"));
    EXPECT_TRUE(vm->asrMissing());
    EXPECT_EQ(vm->downloadLabel(), QStringLiteral("음성 엔진 받기 (약 5GB)"));

    // Written without the second argument, the pack recognises speech but does not separate
    // speakers, which is why only the first line of the summary changes.
    FakeSettingsServices::writePack(services.packFile());
    auto again = make();
    EXPECT_EQ(again->engineSummary(), QStringLiteral("음성 인식: 설치됨\n화자 구분: 없음"));
    EXPECT_EQ(again->asrEngineText(), QStringLiteral("Orvane 음성 엔진"));
    EXPECT_EQ(again->downloadLabel(), QStringLiteral("다시 받기"));
}

// The speaker-separated transcript needs a pack that separates speakers:
// without one the switch is shown off and unavailable, with its reason, and
// the stored choice stays for when a pack comes.
TEST_F(SettingsViewModelTest, TheSpeakerSeparatedSwitchIsOffWithoutAPackThatSeparatesSpeakers)
{
    ASSERT_TRUE(stored().refineTranscript());  // the default
    // The stored choice is on in both rounds, so the row's value can differ only because of the
    // pack. Without one the row reads false, with a separating pack it reads true.
    for (const bool diarizer : {false, true}) {
        SCOPED_TRACE(diarizer);
        QFile::remove(services.packFile());
        if (diarizer)
            FakeSettingsServices::writePack(services.packFile(), true);
        auto vm = make();
        EXPECT_EQ(vm->refineAvailable(), diarizer);
        EXPECT_EQ(vm->rowValue(QStringLiteral("refine-transcript")).toBool(), diarizer);
        EXPECT_EQ(vm->refineSubtitle().startsWith(QStringLiteral("화자를 나눌 수 있는 음성 엔진 팩이 없어")), !diarizer);
        // The correction does not claim to follow a transcript that is not made.
        EXPECT_EQ(vm->correctionSubtitle().startsWith(QStringLiteral("정밀 회의록 뒤에")), diarizer);
        EXPECT_TRUE(stored().refineTranscript());
    }
}

TEST_F(SettingsViewModelTest, WithoutAModelServerWhisperRecognisesAndItsModelIsShown)
{
    services.modelServer = false;
    // The size is shown in decimal megabytes: 574041195 / 1,000,000 gives 574MB, where units of
    // 1,048,576 bytes would give 547. The false is what the row words as not yet downloaded.
    services.whisper = WhisperModelInfo{QStringLiteral("whisper large-v3-turbo"), 574041195, false};
    auto vm = make();
    EXPECT_FALSE(vm->asrMissing());
    EXPECT_EQ(vm->asrEngineText(), QStringLiteral("Whisper"));
    EXPECT_TRUE(vm->asrDescription().contains(QStringLiteral("Whisper가 회의를 받아 적습니다")));
    EXPECT_EQ(vm->whisperDescription(), QStringLiteral("whisper large-v3-turbo · 574MB · 받지 않음 (첫 회의 전에 받습니다)"));
    runTask(vm->downloadingEngine());  // no server: nothing to download
    EXPECT_FALSE(services.calls.contains(QStringLiteral("download")));
    runTask(vm->downloadingWhisper());
    // The single message belongs to the whisper download; the engine download before it ended
    // without a word.
    EXPECT_EQ(messages, QStringList{QStringLiteral("음성 인식 모델을 받았습니다")});
}

TEST_F(SettingsViewModelTest, InstallingAPackFromAFileShowsProgressAndAWrongFileKeepsTheOldPack)
{
    auto vm = make();
    QTemporaryDir files;
    const QString good = files.filePath(QStringLiteral("engine.tpk"));
    FakeSettingsServices::writePack(good, true);
    QVector<double> seen;
    // Records the progress at each change signal, including those where it is -1 because nothing
    // runs. That is why the check below looks for a value above 0 and does not test all of them.
    QObject::connect(vm.get(), &SettingsViewModel::engineChanged, [&] { seen << vm->engineProgress(); });

    services.picked = {good};
    runTask(vm->installingEngineFromFile());
    EXPECT_EQ(messages, QStringList{QStringLiteral("음성 엔진을 설치했습니다")});
    EXPECT_TRUE(seen.contains(0.0));
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](double p) { return p > 0 && p <= 1; }));
    // -1 means that no download or install is running, which differs from 0, a run that has just
    // begun.
    EXPECT_EQ(vm->engineProgress(), -1);
    EXPECT_EQ(vm->engineSummary(), QStringLiteral("음성 인식: 설치됨\n화자 구분: 설치됨"));

    const QString wrong = files.filePath(QStringLiteral("notes.txt"));
    QFile f(wrong);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not a pack");
    f.close();
    // The installed bytes are read before the second attempt, so the comparison below can show
    // that a refused file changed nothing in the pack.
    const QByteArray installed = [&] { QFile p(services.packFile()); p.open(QIODevice::ReadOnly); return p.readAll(); }();
    services.picked = {wrong};
    messages.clear();
    runTask(vm->installingEngineFromFile());
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].startsWith(QStringLiteral("설치 실패: "))) << messages[0].toStdString();
    QFile p(services.packFile());
    ASSERT_TRUE(p.open(QIODevice::ReadOnly));
    EXPECT_EQ(p.readAll(), installed);
    EXPECT_EQ(vm->engineProgress(), -1);

    // A folder is no pack file; a cancelled panel says nothing.
    messages.clear();
    services.picked = {files.path()};
    runTask(vm->installingEngineFromFile());
    // An empty list is what a cancelled panel gives. Two installs run here and one message is
    // expected, the one for the folder.
    services.picked = {};
    runTask(vm->installingEngineFromFile());
    EXPECT_EQ(messages, QStringList{QStringLiteral("음성 엔진 팩 파일(.tpk)을 고르세요")});
}

TEST_F(SettingsViewModelTest, ADownloadWhoseTotalIsUnknownStaysAtZeroPercent)
{
    auto vm = make();
    // Each step is the bytes received and the total. With a total of 0 no fraction can be formed,
    // so 5000 received bytes still show as 0.0 and never as a division by zero.
    services.downloadSteps = {{1000, 0}, {5000, 0}};
    // Kept unfinished on purpose: the fake holds the download until release is resolved, which
    // gives the test time to look at the running state.
    auto downloading = vm->downloadingEngine();
    ASSERT_TRUE(waitUntil([&] { return services.calls.contains(QStringLiteral("download")); }));
    EXPECT_EQ(vm->engineProgress(), 0.0);
    EXPECT_EQ(vm->engineProgressText(), QStringLiteral("0% 받는 중"));
    EXPECT_TRUE(vm->downloadRunning());
    services.release.resolve();
    runTask(std::move(downloading));
    EXPECT_EQ(vm->engineProgress(), -1);
    EXPECT_FALSE(vm->downloadRunning());
    // Getting the pack includes installing it, so the download ends with the install message.
    EXPECT_EQ(messages, QStringList{QStringLiteral("음성 엔진을 설치했습니다")});
}

TEST_F(SettingsViewModelTest, StoppingADownloadGivesNoMessageAndAFailureGivesItsMessage)
{
    auto vm = make();
    services.downloadSteps = {{50, 100}};
    auto downloading = vm->downloadingEngine();
    // 50 of 100 bytes gives 0.5, shown as 50%. Waiting for that value makes sure the stop falls in
    // the middle of a download.
    ASSERT_TRUE(waitUntil([&] { return vm->engineProgress() == 0.5; }));
    EXPECT_EQ(vm->engineProgressText(), QStringLiteral("50% 받는 중"));
    vm->cancelEngineDownload();
    // The page is free again at once, before the download task itself has ended.
    EXPECT_EQ(vm->engineProgress(), -1);
    // The fake still waits on release, so it must be resolved or the task would not finish.
    services.release.resolve();
    runTask(std::move(downloading));
    // Lets events that are still queued arrive first; otherwise a late message could slip past the
    // check for none.
    pumpEvents();
    EXPECT_TRUE(messages.isEmpty());

    // The old promise is already resolved, so the second download gets a new one. It is resolved
    // before the start because this run is meant to go straight to its failure.
    services.release = Promise<void>();
    services.failAt = QStringLiteral("download");
    services.release.resolve();
    runTask(vm->downloadingEngine());
    EXPECT_EQ(messages, QStringList{QStringLiteral("받기 실패: 모델 서버에 음성 엔진이 없습니다.")});
}

}  // namespace
}  // namespace orv::test
