// The note menu's share and download dialogs in a window, over a real
// database file and a double of the note export.

#include "app/export/share_contacts_store.h"
#include "app/screens/shared/models/icon_font.h"
#include "app/screens/home/models/main_window_state.h"
#include "app/screens/notes/models/library_screens.h"
#include "fake_export.h"
#include "notes_fixture.h"
#include "tests/app/screens/shared/screenshot_theme.h"
#include "tests/support/quick_items.h"
#include "tests/support/run_task.h"
#include "tests/support/test_env.h"

#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>

using namespace orv;
using namespace orv::test;

namespace {

// Puts the library page in a real window with one stored note. The tests open that note's menu,
// work the dialogs by item name and read the outcome from the FakeExport, so no file or mail
// leaves the test.
struct DialogsTest : NotesFixture {
    FakeExport exporter;
    ShareContactsStore contacts{*db};
    MainWindowState window;
    std::unique_ptr<LibraryScreens> screens;
    IconFont icons;
    QQuickView view;
    QString id;

    void SetUp() override
    {
        id = note(QStringLiteral("주간 제품 회의"), QDateTime::currentMSecsSinceEpoch() - 3'600'000, 30 * 60'000);
        LibraryScreens::Deps deps;
        // The repository belongs to the fixture, so the shared pointer gets a deleter that does
        // nothing; a normal one would delete a member.
        deps.meetings = std::shared_ptr<MeetingRepository>(&repo, [](MeetingRepository*) {});
        deps.library = library;
        deps.history = std::make_shared<SearchHistoryStore>(*db);
        deps.window = &window;
        deps.actions.share = &exporter;
        deps.actions.contacts = &contacts;
        screens = std::make_unique<LibraryScreens>(std::move(deps));
        window.selectByKey(QStringLiteral("nav-all"));
        icons.load(prebuiltDir() + QStringLiteral("/phosphor/src"));
        // Has to be set before setSource(), because the page's bindings look up Icons while it
        // loads.
        view.engine()->rootContext()->setContextProperty(QStringLiteral("Icons"), &icons);
        view.engine()->addImportPath(QStringLiteral("qrc:/"));
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        view.resize(1200, 800);
        useScreenshotTheme(&view);
        // Initial properties take effect only when the source is loaded afterwards.
        view.setInitialProperties({{QStringLiteral("screens"), QVariant::fromValue<QObject*>(screens.get())}});
        view.setSource(QUrl(QStringLiteral("qrc:/Orvane/Screens/Notes/LibraryPage.qml")));
        ASSERT_EQ(view.status(), QQuickView::Ready);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        // menu() uses the note's card without waiting for it, so the setup ends only once the card
        // is on screen.
        ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("meeting-") + id) != nullptr; }));
    }
    void TearDown() override
    {
        // Clearing the source destroys the page first; it holds a pointer to the screens that are
        // deleted next.
        view.setSource({});
        screens.reset();
    }
    QQuickItem* find(const QString& name) { return findVisible(view.contentItem(), name); }
    // Waits for the item, gives the layout 50 ms to settle so the click lands on its final place,
    // then clicks its centre. False means the item never became visible.
    bool click(const QString& name)
    {
        QQuickItem* item = nullptr;
        if (!waitUntil([&] { return (item = find(name)) != nullptr; }))
            return false;
        QTest::qWait(50);
        clickCenter(&view, item);
        return true;
    }
    // An item that isn't visible gives an empty string, so callers can poll this while a dialog
    // opens.
    QString text(const QString& name)
    {
        QQuickItem* item = find(name);
        return item ? item->property("text").toString() : QString();
    }
    // The pointer moves over the middle of the card before the menu button is looked for. The card
    // must already be visible, and the entry is clicked only if the menu button was.
    bool menu(const char* entry)
    {
        QQuickItem* card = find(QStringLiteral("meeting-") + id);
        QTest::mouseMove(&view, card->mapToScene(QPointF(card->width() / 2, card->height() / 2)).toPoint());
        return click(QStringLiteral("note-menu-") + id) && click(QLatin1String(entry));
    }
    // Does nothing unless the screenshot folder is set, so normal runs skip the 300 ms wait too.
    void shot(const QString& name)
    {
        const QString dir = qEnvironmentVariable("ORVANE_SCREENSHOT_DIR");
        if (!dir.isEmpty()) {
            QTest::qWait(300);
            view.grabWindow().save(dir + u'/' + name + QStringLiteral(".png"));
        }
    }
};

// Goes through the dialog twice, first for a file and then for a mail. The second half counts on
// the first: the export's password counter and file list carry over.
TEST_F(DialogsTest, ShareDialogBuildsTheFileFromItsChoices)
{
    // Stored before the dialog opens, so that the people tab has someone to pick.
    wait(contacts.save(QStringLiteral("kim@example.com"), QStringLiteral("김하나"), QStringLiteral("팀장")));
    ASSERT_TRUE(menu("note-share"));
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("share-file")) != nullptr; }));
    EXPECT_EQ(text(QStringLiteral("share-file")), QStringLiteral("주간 제품 회의_노트.sknote"));
    // The export numbers its passwords, so "pw-1" also shows that opening the dialog asked for
    // just one.
    EXPECT_EQ(text(QStringLiteral("share-password")), QStringLiteral("pw-1"));
    EXPECT_EQ(text(QStringLiteral("share-start")), QStringLiteral("00:00"));
    EXPECT_FALSE(find(QStringLiteral("share-start"))->isEnabled());
    shot(QStringLiteral("share-dialog"));
    ASSERT_TRUE(click(QStringLiteral("share-pw-off")));
    // Without a password the field says so, and there is nothing left to refresh.
    ASSERT_TRUE(waitUntil([&] { return text(QStringLiteral("share-password")) == QStringLiteral("없음"); }));
    EXPECT_FALSE(find(QStringLiteral("share-pw-refresh"))->isEnabled());
    ASSERT_TRUE(click(QStringLiteral("share-audio")));
    ASSERT_TRUE(click(QStringLiteral("share-save")));
    ASSERT_TRUE(waitUntil([&] { return exporter.files.size() == 1; }));
    // The password was switched off and the start left alone, so both optionals are empty; the
    // click on share-audio accounts for the false.
    EXPECT_EQ(exporter.files[0], (NoteFileOptions{std::nullopt, std::nullopt, false}));
    // A saved file closes the dialog.
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("share-file")) == nullptr; }));

    // The people tab: tick the contact, mail goes to one.
    ASSERT_TRUE(menu("note-share"));
    ASSERT_TRUE(click(QStringLiteral("share-tab-people")));
    // The pick item's name ends in the contact's id, which is made on saving and has to be read
    // back from the store.
    const auto people = runTask(contacts.watchAll()->next());
    ASSERT_EQ(people.size(), 1u);
    ASSERT_TRUE(click(QStringLiteral("share-pick-") + people.front().id()));
    ASSERT_TRUE(waitUntil([&] { return text(QStringLiteral("share-mail")) == QStringLiteral("1명에게 메일 보내기"); }));
    EXPECT_EQ(text(QStringLiteral("share-tab-people")), QStringLiteral("접근 계정 1"));
    shot(QStringLiteral("share-dialog-people"));
    ASSERT_TRUE(click(QStringLiteral("share-mail")));
    ASSERT_TRUE(waitUntil([&] { return exporter.recipients.size() == 1; }));
    EXPECT_EQ(exporter.recipients[0].front().email, QStringLiteral("kim@example.com"));
    // Mail records its options in the same list as a save, so this is the second entry. Reopening
    // the dialog drew a new password, hence "pw-2", though the first one was switched off.
    EXPECT_EQ(exporter.files[1].password, QStringLiteral("pw-2"));
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("share-mail")) == nullptr; }));
}

// "새 사람 등록" in the people tab: a bad address keeps the dialog and saves
// nothing; a good one becomes a contact the tab can pick.
TEST_F(DialogsTest, TheNewPersonDialogOfTheShareDialogSavesAContact)
{
    ASSERT_TRUE(menu("note-share"));
    ASSERT_TRUE(click(QStringLiteral("share-tab-people")));
    ASSERT_TRUE(click(QStringLiteral("share-add-person")));
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("contact-email")) != nullptr; }));
    // The text is set directly instead of typed, so keyboard focus and input method play no part.
    find(QStringLiteral("contact-name"))->setProperty("text", QStringLiteral("박서준"));
    find(QStringLiteral("contact-email"))->setProperty("text", QStringLiteral("park@"));
    // "park@" has no domain: the error must show and the save button must be off until the address
    // is complete.
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("contact-email-error")) != nullptr; }));
    EXPECT_FALSE(find(QStringLiteral("contact-save"))->isEnabled());
    find(QStringLiteral("contact-email"))->setProperty("text", QStringLiteral("park@example.com"));
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("contact-email-error")) == nullptr; }));
    shot(QStringLiteral("share-contact-dialog"));
    ASSERT_TRUE(click(QStringLiteral("contact-save")));
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("contact-email")) == nullptr; }));
    const auto people = runTask(contacts.watchAll()->next());
    ASSERT_EQ(people.size(), 1u);
    EXPECT_EQ(people.front().email(), QStringLiteral("park@example.com"));
    EXPECT_EQ(people.front().name(), QStringLiteral("박서준"));
    // The share dialog stayed open beneath, and its list has to pick up the new contact without
    // being reopened.
    EXPECT_TRUE(waitUntil([&] { return find(QStringLiteral("share-pick-") + people.front().id()) != nullptr; }));
    // The contact dialog is already closed, so Escape goes to the share dialog.
    QTest::keyClick(&view, Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("share-tab-people")) == nullptr; }));
}

// Each dialog is answered after a single click, so the recorded choice is the dialog's starting
// ticks with one of them changed.
TEST_F(DialogsTest, DownloadOptionsAnswerWithTheirTicks)
{
    ASSERT_TRUE(menu("note-dl-summary"));
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("dl-memo-time")) != nullptr; }));
    shot(QStringLiteral("download-options"));
    ASSERT_TRUE(click(QStringLiteral("dl-memo-time")));
    ASSERT_TRUE(click(QStringLiteral("dl-save")));
    ASSERT_TRUE(waitUntil([&] { return exporter.downloads.size() == 1; }));
    EXPECT_EQ(exporter.downloads[0].first, NoteDownloadKind::summary);
    EXPECT_EQ(exporter.downloads[0].second, (DownloadChoice{false, true}));

    ASSERT_TRUE(menu("note-dl-transcript"));
    ASSERT_TRUE(click(QStringLiteral("dl-speaker")));
    ASSERT_TRUE(click(QStringLiteral("dl-save")));
    ASSERT_TRUE(waitUntil([&] { return exporter.downloads.size() == 2; }));
    // The memo time ticked in the summary dialog must not carry over into this one.
    EXPECT_EQ(exporter.downloads[1].second, (DownloadChoice{true, false}));

    // Escape writes nothing.
    ASSERT_TRUE(menu("note-dl-transcript"));
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("dl-time")) != nullptr; }));
    QTest::keyClick(&view, Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("dl-time")) == nullptr; }));
    // Lets queued events run first, so that a download started late by Escape would still be
    // counted.
    pumpEvents();
    EXPECT_EQ(exporter.downloads.size(), 2u);
}

}  // namespace
