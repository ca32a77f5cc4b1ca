// The settings family's pages in an offscreen window, driven through their
// controls, over the real settings, glossary and contacts stores.

#include "tests/app/screens/settings/settings_quick_harness.h"
#include "tests/support/run_task.h"

#include <QFile>
#include <QQmlComponent>
#include <QQmlContext>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace orv::test {
namespace {

// Wraps an object pointer so that it can be passed to QML as a property value.
QVariant obj(QObject* o) { return QVariant::fromValue(o); }

// Shows the settings page in a window of 1280 by 900 and drives it by object names. The stores,
// the fakes and the screens object come from the second base. The harness is a member, so it is
// destroyed before that base, and the page goes while the objects it uses still exist.
struct SettingsPageTest : ::testing::Test, SettingsFamilyFixture {
    ScreenHarness harness{1280, 900};
    QQuickItem* root = nullptr;

    // The page reaches its view models through the screens property, which is set as the page is
    // created, so its bindings find it from the start.
    void load(const QString& page)
    {
        addResourceImports(harness);
        root = harness.load(QStringLiteral("Settings/") + page, {{QStringLiteral("screens"), obj(screens)}});
        ASSERT_TRUE(root) << harness.errors().join(u'\n').toStdString();
    }
    void SetUp() override
    {
        load(QStringLiteral("SettingsPage"));
        // The record is read asynchronously. A test that began earlier could compare controls that
        // do not show the stored values yet.
        ASSERT_TRUE(waitUntil([this] { return screens->settings()->loaded(); }));
        harness.settle();
    }
    // Gives an empty string while no snack bar is shown, so a test can poll it until the expected
    // text appears.
    QString snack(const QString& name = QStringLiteral("settings-snack-text"))
    {
        QQuickItem* item = harness.find(name);
        return item ? item->property("text").toString() : QString();
    }
    // Brings an item of the page's body into view before it is clicked.
    bool clickInBody(const QString& name)
    {
        QQuickItem* item = harness.find(name);
        QQuickItem* body = harness.find(QStringLiteral("settings-body"));
        if (!item || !body)
            return false;
        // Measured against the scrolled content and not the window, so the result does not depend
        // on how far the body is scrolled already.
        const QPointF inContent = item->mapToItem(body->property("contentItem").value<QQuickItem*>(), QPointF(0, 0));
        // Leaves the item 200 below the top of the body: an item at 950 scrolls to 750. One at 120
        // would give -80, which is held at 0 so that the body is not pushed past its start.
        body->setProperty("contentY", std::max(0.0, inContent.y() - 200));
        // The click needs the item's new place, so the scroll has to take effect first.
        harness.settle();
        return harness.click(name);
    }
    // A missing item gives a visible word and not an empty string, so a failed comparison tells a
    // lost item from an empty label.
    QString textOf(const QString& name)
    {
        QQuickItem* item = harness.find(name);
        return item ? item->property("text").toString() : QStringLiteral("(missing)");
    }
};

TEST_F(SettingsPageTest, ASwitchStoresAtOnceWhileAMovedSliderWaitsForSave)
{
    EXPECT_EQ(textOf(QStringLiteral("temperature-value")), QStringLiteral("0.40"));
    // Moving the slider changes the page's copy only.
    ASSERT_TRUE(clickInBody(QStringLiteral("temperature")));
    ASSERT_TRUE(waitUntil([this] { return textOf(QStringLiteral("temperature-value")) != QStringLiteral("0.40"); }));
    // The value is taken from the label because the exact spot where the click lands on the slider
    // is not fixed; the check after the save uses the same number.
    const double shown = textOf(QStringLiteral("temperature-value")).toDouble();
    EXPECT_NEAR(shown, 0.75, 0.05);

    ASSERT_TRUE(clickInBody(QStringLiteral("meeting-capture-mic")));
    ASSERT_TRUE(waitUntil([this] { return !stored().captureMic(); }));
    // Storing the switch must not carry the moved slider along.
    EXPECT_DOUBLE_EQ(stored().temperature(), 0.4);
    EXPECT_FALSE(harness.find(QStringLiteral("meeting-capture-mic"))->property("checked").toBool());

    ASSERT_TRUE(harness.click(QStringLiteral("save-settings")));
    ASSERT_TRUE(waitUntil([this] { return snack() == QStringLiteral("저장했습니다"); }));
    // The label has two decimals, so the stored number may lie up to 0.005 away from it: 0.754 is
    // shown as 0.75. The tolerance of 0.006 just covers that.
    EXPECT_NEAR(stored().temperature(), shown, 0.006);
    EXPECT_FALSE(stored().captureMic());
}

// Without a pack whisper recognises: the live model row says how its
// background download went and retries it; the speaker-separated switch is
// off and cannot be moved without a pack that separates speakers.
TEST_F(SettingsPageTest, TheVoiceEngineSectionShowsTheLiveModelsFailureAndTheUnavailableSwitch)
{
    // The false lets the search return an item that is not visible; the test needs the row itself
    // in order to see it appear.
    QQuickItem* row = harness.find(QStringLiteral("live-model"), false);
    ASSERT_TRUE(row);
    EXPECT_FALSE(row->isVisible());  // a pack recognises, or nothing known yet
    LiveModelFacts f;
    // This is the fact that brings the row into view; the others only decide what it says.
    f.whisperRecognises = true;
    f.name = QStringLiteral("Whisper small (q5_1)");
    f.sizeBytes = 190'085'487;
    f.chosen = true;
    f.fetch = LiveModelFacts::Fetch::fetching;
    f.progress = 0.5;
    live.set(f);
    harness.settle();
    EXPECT_TRUE(row->isVisible());
    EXPECT_EQ(textOf(QStringLiteral("live-model-state")), QStringLiteral("50% 받는 중"));
    ASSERT_TRUE(harness.find(QStringLiteral("live-model-retry"), false));
    // Retrying makes sense only after a failure, so the button exists but stays hidden during the
    // download.
    EXPECT_FALSE(harness.find(QStringLiteral("live-model-retry"), false)->isVisible());

    f.fetch = LiveModelFacts::Fetch::failed;
    // A failed download has no progress, and a left-over 0.5 would contradict the failed state.
    f.progress.reset();
    f.failure = QStringLiteral("서버에 문제가 있습니다. 잠시 후 다시 시도하세요.");
    live.set(f);
    harness.settle();
    EXPECT_EQ(textOf(QStringLiteral("live-model-state")), QStringLiteral("받지 못함"));
    ASSERT_TRUE(clickInBody(QStringLiteral("live-model-retry")));
    // The button passes the wish on to the live model's own object, here a fake that counts it.
    EXPECT_EQ(live.retries, 1);
    // Saves a picture only when the variable names a folder. It checks nothing, so a normal run
    // skips it.
    if (const QByteArray dir = qgetenv("ORVANE_SCREENSHOT_DIR"); !dir.isEmpty())
        harness.grab(QString::fromUtf8(dir) + QStringLiteral("/settings-live-model-failed.png"));

    QQuickItem* refine = harness.find(QStringLiteral("refine-transcript"), false);
    ASSERT_TRUE(refine);
    EXPECT_FALSE(refine->property("checked").toBool());
    // Being off is not enough: an enabled switch could still be moved and would overwrite the
    // stored choice.
    EXPECT_FALSE(refine->isEnabled());
    EXPECT_TRUE(stored().refineTranscript());  // kept for when a pack comes
}

TEST_F(SettingsPageTest, SavingAnEmptyPromptStoresTheDefault)
{
    QQuickItem* prompt = harness.find(QStringLiteral("system-prompt"));
    ASSERT_TRUE(prompt);
    EXPECT_EQ(prompt->property("text").toString(), SettingsViewModel::kDefaultPrompt);
    // Sets the field's text directly, which stands for the user deleting it all.
    prompt->setProperty("text", QString());
    ASSERT_TRUE(harness.click(QStringLiteral("save-settings")));
    ASSERT_TRUE(waitUntil([this] { return snack() == QStringLiteral("저장했습니다"); }));
    EXPECT_EQ(stored().systemPrompt(), SettingsViewModel::kDefaultPrompt);
    EXPECT_EQ(prompt->property("text").toString(), QString());  // the field is left as it is
    // The model was not changed, so saving the prompt reloads nothing.
    EXPECT_TRUE(services.calls.isEmpty());
}

TEST_F(SettingsPageTest, TheHotKeyHintShowsOnlyForTheDefaultKey)
{
    EXPECT_TRUE(harness.find(QStringLiteral("meeting-hotkey-hint")));
    EXPECT_TRUE(textOf(QStringLiteral("meeting-hotkey-hint-text")).startsWith(QStringLiteral("Ctrl+Alt+J는")));
    // Goes through the view model and not the drop-down, so this test covers how the page follows
    // a changed value and not how the value is picked.
    runTask(screens->settings()->settingOption(QStringLiteral("meeting-hotkey"), QStringLiteral("off")));
    harness.settle();
    // A hidden hint is not found, since the search without the extra argument returns visible
    // items.
    EXPECT_FALSE(harness.find(QStringLiteral("meeting-hotkey-hint")));
    EXPECT_EQ(harness.find(QStringLiteral("meeting-hotkey"))->property("displayText").toString(), QStringLiteral("사용 안 함"));
}

TEST_F(SettingsPageTest, ThePackInstallShowsItsOutcomeAndAWrongFileKeepsTheOldPack)
{
    EXPECT_EQ(textOf(QStringLiteral("asr-engine-text")), QStringLiteral("설치 안 됨"));
    EXPECT_EQ(textOf(QStringLiteral("engine-pack-description")), QStringLiteral("음성 인식: 없음\n화자 구분: 없음"));
    QTemporaryDir files;
    const QString good = files.filePath(QStringLiteral("engine.tpk"));
    FakeSettingsServices::writePack(good);
    // The file panel is replaced by this list, so the click on the import button installs the file
    // at once.
    services.picked = {good};
    ASSERT_TRUE(clickInBody(QStringLiteral("vq-import")));
    ASSERT_TRUE(waitUntil([this] { return snack() == QStringLiteral("음성 엔진을 설치했습니다"); }));
    EXPECT_EQ(textOf(QStringLiteral("engine-pack-description")), QStringLiteral("음성 인식: 설치됨\n화자 구분: 없음"));
    EXPECT_EQ(textOf(QStringLiteral("asr-engine-text")), QStringLiteral("Orvane 음성 엔진"));
    // This one carries the pack's extension, unlike the text file in the view model's test, so it
    // is the contents that get it refused.
    const QString wrong = files.filePath(QStringLiteral("wrong.tpk"));
    QFile f(wrong);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("ORVTPK01 but nothing after");
    f.close();
    services.picked = {wrong};
    ASSERT_TRUE(clickInBody(QStringLiteral("vq-import")));
    ASSERT_TRUE(waitUntil([this] { return snack().startsWith(QStringLiteral("설치 실패: ")); }));
    // The description is read from the pack in place, so the unchanged text shows that the first
    // pack still stands.
    EXPECT_EQ(textOf(QStringLiteral("engine-pack-description")), QStringLiteral("음성 인식: 설치됨\n화자 구분: 없음"));
}

TEST_F(SettingsPageTest, ADownloadOfUnknownSizeStaysAtZeroAndStoppingSaysNothing)
{
    // 4096 bytes of an unknown total: the text has to stay at 0% and must not invent a share.
    services.downloadSteps = {{4096, 0}};
    ASSERT_TRUE(clickInBody(QStringLiteral("vq-download")));
    ASSERT_TRUE(waitUntil([this] { return harness.find(QStringLiteral("vq-progress-text")) != nullptr; }));
    EXPECT_EQ(textOf(QStringLiteral("vq-progress-text")), QStringLiteral("0% 받는 중"));
    EXPECT_FALSE(harness.find(QStringLiteral("vq-import")));  // one operation at a time
    ASSERT_TRUE(harness.click(QStringLiteral("vq-download-cancel")));
    // The import button comes back as soon as the download is stopped, although the fake is still
    // waiting for its release.
    ASSERT_TRUE(waitUntil([this] { return harness.find(QStringLiteral("vq-import")) != nullptr; }));
    // Lets the stopped download run to its end, so that a message it might still give would appear
    // before the last check.
    services.release.resolve();
    pumpEvents();
    EXPECT_FALSE(harness.find(QStringLiteral("settings-snack-bar")));
}

TEST_F(SettingsPageTest, TheGlossaryAddsTermsAndShowsADuplicateInItsSnackBar)
{
    EXPECT_TRUE(textOf(QStringLiteral("glossary-row-description")).startsWith(QStringLiteral("사람 이름")));
    ASSERT_TRUE(clickInBody(QStringLiteral("glossary-open")));
    ASSERT_TRUE(waitUntil([this] { return harness.find(QStringLiteral("glossary-count")) != nullptr; }));
    // The wait ends as soon as the item can be found, which may be while the dialog is still
    // opening. The pause lets it come to rest before the next click.
    harness.settle(300);
    EXPECT_TRUE(harness.find(QStringLiteral("glossary-empty")));
    // The first number counts all terms, the second those switched on.
    EXPECT_EQ(textOf(QStringLiteral("glossary-count")), QStringLiteral("0개 · 켠 용어 0개"));

    // Adds one term through the dialog and returns when the dialog has closed, so that calls can
    // follow one another. It closes for a duplicate too; that is reported by the snack bar and not
    // in the dialog.
    auto addTerm = [this](const QString& term) {
        ASSERT_TRUE(harness.click(QStringLiteral("glossary-add")));
        ASSERT_TRUE(waitUntil([this] { return harness.find(QStringLiteral("glossary-term")) != nullptr; }));
        harness.settle(300);
        harness.find(QStringLiteral("glossary-term"))->setProperty("text", term);
        harness.find(QStringLiteral("glossary-misreads"))->setProperty("text", QStringLiteral("에이치비엠 쓰리이"));
        ASSERT_TRUE(harness.click(QStringLiteral("glossary-save")));
        ASSERT_TRUE(waitUntil([this] { return harness.find(QStringLiteral("glossary-term")) == nullptr; }));
    };
    // A blank term cannot be saved: the dialog stays.
    ASSERT_TRUE(harness.click(QStringLiteral("glossary-add")));
    ASSERT_TRUE(waitUntil([this] { return harness.find(QStringLiteral("glossary-save")) != nullptr; }));
    harness.settle(300);
    harness.find(QStringLiteral("glossary-term"))->setProperty("text", QStringLiteral("   "));
    ASSERT_TRUE(harness.click(QStringLiteral("glossary-save")));
    harness.settle(100);
    // Three spaces are no term, so the save does nothing and the field is still there.
    ASSERT_TRUE(harness.find(QStringLiteral("glossary-term")));
    ASSERT_TRUE(harness.click(QStringLiteral("glossary-term-dialog-cancel")));
    ASSERT_TRUE(waitUntil([this] { return harness.find(QStringLiteral("glossary-term")) == nullptr; }));
    harness.settle(300);

    addTerm(QStringLiteral("HBM3E"));
    ASSERT_TRUE(waitUntil([this] { return harness.find(QStringLiteral("glossary-row-HBM3E")) != nullptr; }));
    // A new term is switched on from the start, so both numbers go up.
    EXPECT_EQ(textOf(QStringLiteral("glossary-count")), QStringLiteral("1개 · 켠 용어 1개"));
    addTerm(QStringLiteral("HBM3E"));
    ASSERT_TRUE(waitUntil([this] { return snack() == QStringLiteral("이미 있는 용어입니다: HBM3E"); }));
    // Two adds but one call: the refused duplicate changed nothing, so the hotwords are not passed
    // on again.
    EXPECT_EQ(services.calls, QStringList{QStringLiteral("hotwords")});

    ASSERT_TRUE(harness.click(QStringLiteral("glossary-close")));
    ASSERT_TRUE(waitUntil([this] { return harness.find(QStringLiteral("glossary-count")) == nullptr; }));
    // Closing the dialog leaves the row on the page up to date, with the count and the term in
    // place of the explanation.
    EXPECT_EQ(textOf(QStringLiteral("glossary-row-description")), QStringLiteral("1개: HBM3E"));
}

// The same setting as above for the family's other pages. Nothing is loaded in advance, so each
// test names the page it needs.
struct OtherPagesTest : ::testing::Test, SettingsFamilyFixture {
    ScreenHarness harness{1280, 900};
    // Returns the page, which rules out the fatal assertions here since they need a function
    // without a result. The tests therefore assert on what they get back.
    QQuickItem* load(const QString& page)
    {
        addResourceImports(harness);
        QQuickItem* root = harness.load(QStringLiteral("Settings/") + page, {{QStringLiteral("screens"), obj(screens)}});
        EXPECT_TRUE(root) << harness.errors().join(u'\n').toStdString();
        return root;
    }
    QString textOf(const QString& name)
    {
        QQuickItem* item = harness.find(name);
        return item ? item->property("text").toString() : QStringLiteral("(missing)");
    }
};

TEST_F(OtherPagesTest, TheContactsPageAddsEditsAndDeletesAndNeedsAName)
{
    ASSERT_TRUE(load(QStringLiteral("ShareContactsPage")));
    harness.settle(100);
    EXPECT_TRUE(harness.find(QStringLiteral("contacts-empty")));
    ASSERT_TRUE(harness.click(QStringLiteral("contact-add")));
    ASSERT_TRUE(waitUntil([this] { return harness.find(QStringLiteral("contact-save")) != nullptr; }));
    harness.settle(300);
    ASSERT_TRUE(harness.click(QStringLiteral("contact-save")));  // no name: nothing
    harness.settle(100);
    ASSERT_TRUE(harness.find(QStringLiteral("contact-name")));
    harness.find(QStringLiteral("contact-name"))->setProperty("text", QStringLiteral("오하린"));
    harness.find(QStringLiteral("contact-email"))->setProperty("text", QStringLiteral("harin@example.com"));
    ASSERT_TRUE(harness.click(QStringLiteral("contact-save")));
    // The row in the view model appears before its item on the page, so the two are waited for
    // separately.
    ASSERT_TRUE(waitUntil([this] { return screens->contacts()->rows().size() == 1; }));
    // The id is made when the contact is stored. The page names its row and its delete button
    // after it, so the test must read it before it can click them.
    const QString id = screens->contacts()->rows()[0].id;
    ASSERT_TRUE(waitUntil([&] { return harness.find(QStringLiteral("contact-") + id) != nullptr; }));
    EXPECT_EQ(textOf(QStringLiteral("contacts-count")), QStringLiteral("1명"));

    ASSERT_TRUE(waitUntil([this] { return harness.find(QStringLiteral("contact-save")) == nullptr; }));
    harness.settle(300);
    // A click on the row opens the same dialog as adding, filled with the contact's values.
    ASSERT_TRUE(harness.click(QStringLiteral("contact-") + id));
    ASSERT_TRUE(waitUntil([this] { return harness.find(QStringLiteral("contact-title")) != nullptr; }));
    harness.settle(300);
    EXPECT_EQ(harness.find(QStringLiteral("contact-name"))->property("text").toString(), QStringLiteral("오하린"));
    harness.find(QStringLiteral("contact-title"))->setProperty("text", QStringLiteral("과장"));
    ASSERT_TRUE(harness.click(QStringLiteral("contact-save")));
    // value(0) gives an empty contact if the list is briefly empty, where an index would be out of
    // range.
    ASSERT_TRUE(waitUntil([this] { return screens->contacts()->rows().value(0).title == QStringLiteral("과장"); }));

    ASSERT_TRUE(waitUntil([this] { return harness.find(QStringLiteral("contact-save")) == nullptr; }));
    ASSERT_TRUE(harness.click(QStringLiteral("contact-delete-") + id));
    // One click on the delete button is enough; no question comes between.
    ASSERT_TRUE(waitUntil([this] { return screens->contacts()->rows().isEmpty(); }));
}

TEST_F(OtherPagesTest, TheSupportPageExpandsQuestionsAndCopiesDiagnostics)
{
    ASSERT_TRUE(load(QStringLiteral("SupportPage")));
    EXPECT_EQ(textOf(QStringLiteral("support-version")), QStringLiteral("Orvane 1.0.0"));
    EXPECT_FALSE(harness.find(QStringLiteral("support-update-row")));  // no updater on this host
    EXPECT_FALSE(harness.find(QStringLiteral("faq-answer")));
    // Each question's item is named after its title, so changing the wording of the question means
    // changing it here too.
    ASSERT_TRUE(harness.click(QStringLiteral("faq-데이터는 어디에 저장되나요")));
    harness.settle(100);
    ASSERT_TRUE(harness.find(QStringLiteral("faq-answer")));
    QQuickItem* body = harness.find(QStringLiteral("support-body"));
    // Scrolls to the very end: with a content height of 2000 and a view of 700 that is 1300. The
    // copy button must be in view to be clicked.
    body->setProperty("contentY", body->property("contentHeight").toDouble() - body->height());
    harness.settle();
    ASSERT_TRUE(harness.click(QStringLiteral("support-copy-diag")));
    ASSERT_TRUE(waitUntil([this] { return !support.copied.isEmpty(); }));
    EXPECT_TRUE(support.copied.startsWith(QStringLiteral("Orvane 1.0.0\nLinux ")));
}

TEST_F(OtherPagesTest, TheFileLockDialogNeedsSixCharactersAndReturnsThemTrimmed)
{
    // The page serves only as the window in which the dialog opens.
    ASSERT_TRUE(load(QStringLiteral("ShareContactsPage")));
    // Uses the harness's engine, so the import resolves in the same way as it does for the pages.
    QQmlComponent component(harness.view().engine());
    component.setData("import Orvane.Screens.Settings\nFileLockDialog { }", QUrl(QStringLiteral("qrc:/lock-test.qml")));
    // The properties are set during creation, so the dialog never runs without its screens object
    // and file name.
    QObject* dialog = component.createWithInitialProperties(
        {{QStringLiteral("screens"), obj(screens)}, {QStringLiteral("fileName"), QStringLiteral("회의록.txt")}});
    ASSERT_TRUE(dialog) << component.errorString().toStdString();
    // Makes the page's root the owner, so the dialog is freed even if an assertion ends the test
    // early.
    dialog->setParent(harness.root());
    // Ownership alone does not show a popup; it also needs a visual parent, which is a separate
    // property.
    dialog->setProperty("parent", QVariant::fromValue<QObject*>(harness.root()));
    QMetaObject::invokeMethod(dialog, "open");
    ASSERT_TRUE(waitUntil([this] { return harness.find(QStringLiteral("lock-password")) != nullptr; }));
    harness.settle(300);
    QQuickItem* field = harness.find(QStringLiteral("lock-password"));
    // The dialog opens with a password already filled in and valid, so the user may accept it as
    // it is.
    EXPECT_EQ(field->property("text").toString(), QStringLiteral("Kp7wQm3x"));
    EXPECT_FALSE(harness.find(QStringLiteral("lock-error")));

    // Six characters but all spaces. The length is taken after trimming, which leaves 0, so the
    // error shows and saving is off.
    field->setProperty("text", QStringLiteral("      "));
    harness.settle();
    EXPECT_TRUE(harness.find(QStringLiteral("lock-error")));
    EXPECT_FALSE(harness.find(QStringLiteral("lock-save"))->isEnabled());

    // Ten characters that trim to six, the smallest length allowed.
    field->setProperty("text", QStringLiteral("  abc123  "));
    harness.settle();
    EXPECT_FALSE(harness.find(QStringLiteral("lock-error")));
    ASSERT_TRUE(harness.click(QStringLiteral("lock-copy")));
    // The copy has to match what is saved. With the outer spaces it would not open the file.
    EXPECT_EQ(clipboard, QStringLiteral("abc123"));
    // The signal is declared in QML, so it has no C++ member to point at and is named by its text.
    QSignalSpy spy(dialog, SIGNAL(answered(QString)));
    ASSERT_TRUE(harness.click(QStringLiteral("lock-save")));
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toString(), QStringLiteral("abc123"));
    // Ends the dialog while the page and the engine it belongs to still exist.
    delete dialog;
}

}  // namespace
}  // namespace orv::test
