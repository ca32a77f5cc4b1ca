// The main window as the program shows it: the app library's own services on
// a temporary HOME, the real screen models and root, the host's drop layer
// and knowledge channel on the process's messenger. Only the start-up stage
// is moved by hand, to "ready", since no language model runs here.

#include "app/database/app_database.h"
#include "app/knowledge/documents/document_store.h"
#include "app/database/meeting_repository.h"
#include "app/knowledge/knowledge_channel.h"
#include "app/llm/provisioning/model_catalog.h"
#include "app/screens/chat/models/chat_screens.h"
#include "app/screens/knowledge/models/knowledge_screens.h"
#include "app/screens/home/models/model_setup_controller.h"
#include "app/screens/shared/models/app_theme.h"
#include "app/screens/shared/models/icon_font.h"
#include "app/screens/home/models/main_window_state.h"
#include "app/screens/home/models/navigation_state.h"
#include "app/export/note_export_services.h"
#include "app/export/note_file.h"
#include "app/startup/service_locator.h"
#include "app/sync/app_notification_store.h"
#include "app/startup/startup_gate.h"
#include "app/startup/wiring.h"
#include "app/startup/wiring_screens.h"
#include "host/services/knowledge_channel.h"
#include "tests/app/startup/screenshot_theme_locator.h"
#include "tests/support/quick_items.h"
#include "tests/app/startup/fake_startup_stage.h"
#include "tests/support/run_task.h"
#include "tests/support/test_env.h"
#include "app/knowledge/helper/helper_supervisor.h"
#include "tests/support/wait_until.h"

#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QWheelEvent>
#include <gtest/gtest.h>

namespace orv::test {
namespace {

// Every visible text in the item's tree.
void visibleTexts(QQuickItem* from, QStringList& out)
{
    // Takes null, so a find() result can be passed straight in. isVisible() on a QQuickItem
    // already takes the parents into account, so a hidden item ends the walk for everything below
    // it.
    if (!from || !from->isVisible())
        return;
    const QVariant text = from->property("text");
    // An item with no text property gives an invalid QVariant and adds nothing, but the walk still
    // goes on to its children.
    if (text.isValid() && !text.toString().isEmpty())
        out << text.toString();
    for (QQuickItem* child : from->childItems())
        visibleTexts(child, out);
}

QString screenshotDir()
{
    // Empty when the variable is unset, which turns the pictures off; no check in the tests
    // depends on one.
    return qEnvironmentVariable("ORVANE_SCREENSHOT_DIR");
}

// Brings up the full window once per test and hands it over active, at 1280 by 820, with the stage
// at "ready". Tests act on it through key, mouse and drop events or through the models, then
// compare the state, the visible items and the database rows. Much of what follows an event comes
// later through the event loop, hence the many waitUntil calls.
class MainWindowRealTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        // Each case runs in its own process (ctest), so the environment is ours.
        const QString h = home.path();
        useHome(h);
        paths = AppPaths(h + QStringLiteral("/support"));
        // The folders are made before the database gets its path and before any service starts.
        runTask(paths.ensureDirectories({}));
        auto db = std::make_shared<AppDatabase>(paths.databaseFile());
        // The app library's own catalog: nothing given, nothing faked.
        locator = std::make_unique<ServiceLocator>(
            ServiceLocator::Deps{paths, db, std::nullopt, {}, nullptr, [](const QString&) {}, nullptr});
        // The icons are loaded and named in the root context before showAppRoot creates any QML,
        // so bindings that use Icons find it on their first evaluation.
        ASSERT_TRUE(icons.load(prebuiltDir() + QStringLiteral("/phosphor/src")));
        engine.rootContext()->setContextProperty(QStringLiteral("Icons"), &icons);
        // The fixture keeps its own share of the stage, so it can still move it after the gate has
        // taken it.
        stage = std::make_shared<FakeStartupStage>();
        gate = std::make_unique<StartupGate>(stage);
        models = new ScreenModels(*locator, gate.get());
        // The gate has the main window's models before the root is shown and before the stage
        // turns "ready", so they are in place when the main window is built.
        gate->setScreenModels(StartupGate::kMain, models->mainWindowModels());
        // The host's end, as installHostServices hangs it on the window.
        hostChannel = std::make_unique<host::KnowledgeChannel>(nullptr);
        // The callback reads hostChannel at the time of a drop, through this. The filter is
        // declared after the channel and so is destroyed before it.
        drops = std::make_unique<host::FileDropFilter>(
            [this](const QStringList& p) { hostChannel->reportDrop(p); });
        // The filter sits on the window itself, which is why dropFiles() sends its events to the
        // window and not to an item.
        drops->attach(&window);
        window.resize(1280, 820);
        root = showAppRoot(engine, &window, *locator, gate.get());
        ASSERT_NE(root, nullptr);
        useScreenshotTheme(*locator);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        // Keys reach the focused window, as for a user working in it.
        window.requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        stage->set(QStringLiteral("ready"));
        // The predicate stores each lookup in screen, so once the wait succeeds screen holds the
        // visible item. Before "ready" there may be no such item, and findVisible gives null.
        ASSERT_TRUE(waitUntil([&] { return (screen = findVisible(root, QStringLiteral("main-window"))) != nullptr; }));
        // The state is awaited as well as the item, so no test body starts on a window that is
        // only partly up.
        ASSERT_TRUE(waitUntil([&] { return state().isShown(); }));
        // Tests write and read notes through this repository, beside the window, to prepare rows
        // and to check what the interface really stored.
        meetings = locator->services().get<MeetingRepository>();
    }
    // Runs while the window, engine and gate still exist, since members are destroyed only after
    // TearDown. runTask drives the asynchronous disposal to its end before that.
    void TearDown() override { runTask(locator->disposeOnce()); }

    MainWindowState& state() { return *models->mainWindowState(); }
    // Looks the item up anew from the window's content item on each call and gives null when
    // nothing visible has that name. Call it again after a dialog or page has changed, as the QML
    // may have replaced the item.
    QQuickItem* find(const QString& name) { return findVisible(window.contentItem(), name); }
    // Reports a missing item by its result instead of asserting, so it can stand in an && chain or
    // inside ASSERT_TRUE, which then stops the test itself.
    bool click(const QString& name)
    {
        QQuickItem* item = find(name);
        if (!item)
            return false;
        clickCenter(&window, item);
        return true;
    }
    void key(int k, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        // Sends press and release to the window, not to an item, so the shortcuts and the focused
        // field compete for the key as they do for a user.
        QTest::keyClick(&window, Qt::Key(k), mods);
    }
    void typeText(const QString& text)
    {
        // toLatin1() gives 0 for a character outside Latin-1, so only plain Latin text can be
        // typed here. That is why the typed names, passwords and queries are not in Korean.
        for (const QChar c : text)
            QTest::keyClick(&window, c.toLatin1());
    }
    bool searchFocused()
    {
        QQuickItem* field = find(QStringLiteral("library-search"));
        // False both when the field is out of view and when it is visible without the focus.
        return field && field->hasActiveFocus();
    }
    // A drop of these files onto the window, as the platform delivers it.
    void dropFiles(const QStringList& files)
    {
        // The events keep only a pointer to the mime data. It may live on the stack because
        // sendEvent returns after the delivery is done.
        QMimeData mime;
        QList<QUrl> urls;
        for (const QString& f : files)
            urls << QUrl::fromLocalFile(f);
        mime.setUrls(urls);
        // A point well inside the 1280 by 820 window that SetUp gives.
        const QPoint at(640, 400);
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&window, &enter);
        // The enter event must be accepted first, because a platform delivers no drop to a target
        // that refused it. In this helper a failed ASSERT only returns from dropFiles(); the test
        // records the failure and runs on.
        ASSERT_TRUE(enter.isAccepted());
        QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&window, &drop);
        ASSERT_TRUE(drop.isAccepted());
    }
    QString snackText()
    {
        QQuickItem* text = find(QStringLiteral("snack-text"));
        // An empty string stands for "no snack visible", so a caller can poll this until the
        // expected words appear.
        return text ? text->property("text").toString() : QString();
    }
    void screenshot(const QString& name)
    {
        if (screenshotDir().isEmpty())
            return;
        // Gives running animations time to settle before the picture is taken; it costs nothing
        // when screenshots are off.
        QTest::qWait(300);
        window.grabWindow().save(screenshotDir() + QStringLiteral("/") + name + QStringLiteral(".png"));
    }
    // Opens the new-folder field from the sidebar's "+" beside 전체 노트.
    bool openFolderField()
    {
        // True once the field is visible. Callers type right away without clicking it, so they
        // also rely on the field taking the focus when it opens.
        return click(QStringLiteral("folder-add"))
            && waitUntil([&] { return find(QStringLiteral("new-folder-field")) != nullptr; });
    }
    // Opens the planned-note dialog from the new-note menu.
    bool openPlanDialog()
    {
        // The two waits keep the order: the menu entry must be visible before it can be clicked,
        // and the dialog's title field before a caller uses it. The first step that fails ends the
        // chain with false.
        return click(QStringLiteral("new-note")) && waitUntil([&] { return find(QStringLiteral("new-note-plan")) != nullptr; })
            && click(QStringLiteral("new-note-plan"))
            && waitUntil([&] { return find(QStringLiteral("info-title")) != nullptr; });
    }

    // Declared first and so destroyed last: the temporary folder goes only after everything that
    // may hold files in it.
    QTemporaryDir home;
    // Holds an empty path until SetUp assigns the real one below the temporary home.
    AppPaths paths{QString()};
    std::unique_ptr<ServiceLocator> locator;
    // Declared before the engine, whose root context keeps a plain pointer to it, so it outlives
    // the engine.
    IconFont icons;
    QQmlEngine engine;
    // Destroyed before the engine and the locator, so the items in it never outlive the services
    // they were built over.
    QQuickWindow window;
    std::shared_ptr<FakeStartupStage> stage;
    std::unique_ptr<StartupGate> gate;
    ScreenModels* models = nullptr;
    std::unique_ptr<host::KnowledgeChannel> hostChannel;
    std::unique_ptr<host::FileDropFilter> drops;
    QQuickItem* root = nullptr;
    QQuickItem* screen = nullptr;
    std::shared_ptr<MeetingRepository> meetings;
};

TEST_F(MainWindowRealTest, ShortcutsAndFindActOnlyWithoutADialog)
{
    // The test counts on the window opening in the library.
    ASSERT_EQ(state().section(), Section::library);
    key(Qt::Key_2, Qt::ControlModifier);
    EXPECT_EQ(state().navigation().view(), LibraryView::all);
    // The state changes within the key press, but the sidebar's mark is waited for, as it follows
    // in the interface.
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("nav-all"))->property("selected").toBool(); }));
    key(Qt::Key_6, Qt::ControlModifier);
    EXPECT_EQ(state().section(), Section::settings);

    // Ctrl+F brings the library back and focuses its search field; the
    // shortcuts still work while that field has the focus.
    key(Qt::Key_F, Qt::ControlModifier);
    EXPECT_EQ(state().section(), Section::library);
    ASSERT_TRUE(waitUntil([&] { return searchFocused(); }));
    key(Qt::Key_3, Qt::ControlModifier);
    EXPECT_EQ(state().navigation().view(), LibraryView::trash);
    // With Shift or on the keypad nothing switches.
    key(Qt::Key_1, Qt::ControlModifier | Qt::ShiftModifier);
    // Both presses start from the trash, so a switch caused by either one would show as another
    // view.
    key(Qt::Key_1, Qt::ControlModifier | Qt::KeypadModifier);
    EXPECT_EQ(state().navigation().view(), LibraryView::trash);

    // Under an open dialog neither the shortcuts nor find act, and the keys
    // reach the dialog's field instead.
    key(Qt::Key_6, Qt::ControlModifier);
    ASSERT_TRUE(openPlanDialog());
    // Read after the dialog is open and not assumed to be settings, because opening the
    // planned-note dialog itself changes the section.
    const Section under = state().section();
    key(Qt::Key_2, Qt::ControlModifier);
    key(Qt::Key_F, Qt::ControlModifier);
    // Find arrives in two ways, as a key press and as a message from the host; both have to be
    // held back while the dialog is open.
    hostChannel->sendFind();
    // Nothing signals that a command was ignored, so a fixed pause gives a wrong reaction the time
    // to appear before the checks.
    QTest::qWait(100);
    EXPECT_EQ(state().section(), under);
    // Ctrl+2 would have made this "all", as it did at the start of the test.
    EXPECT_EQ(state().navigation().view(), LibraryView::home);
    EXPECT_FALSE(searchFocused());
    key(Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("info-title")) == nullptr; }));
    // Leaves the library again, so that the host's find has to bring the section back and not just
    // focus a field already on screen.
    key(Qt::Key_6, Qt::ControlModifier);

    // The host's find command, once the dialog is gone.
    hostChannel->sendFind();
    ASSERT_TRUE(waitUntil([&] { return searchFocused(); }));
    EXPECT_EQ(state().section(), Section::library);
}

// Each kind of file dropped on the window through the host's drop layer
// reaches its route in its section: audio the upload dialog, note files the
// note import, documents the document import.
TEST_F(MainWindowRealTest, DroppedFilesReachTheirRoute)
{
    const QString dir = home.path();
    {
        // The inner block ends the QFile's life, which writes its buffer to disk before the drop
        // makes the importer read it.
        QFile report(dir + QStringLiteral("/보고서.md"));
        ASSERT_TRUE(report.open(QIODevice::WriteOnly));
        report.write("# 분기 보고서\n매출이 늘었습니다.\n");
    }
    // Only the .md file exists on disk. The audio case needs no file, as its dialog opens from the
    // name alone; the note file and ".wav" are missing on purpose and give the read failures in
    // the notices. The upper-case suffixes show that the routes ignore case. A name that is
    // nothing but ".wav" counts as a document, not as audio, so the last case handles two
    // documents: one added, one unreadable.
    const struct {
        QStringList files;
        Section section;
        QString notice;   // empty: the upload dialog opens instead
    } cases[] = {
        {{dir + QStringLiteral("/주간 회의.M4A")}, Section::library, {}},
        {{dir + QStringLiteral("/받은 노트.SKNOTE")}, Section::library,
         QStringLiteral("받은 노트.SKNOTE: 가져오지 못했습니다 (파일을 열 수 없습니다)")},
        {{dir + QStringLiteral("/보고서.md"), dir + QStringLiteral("/.wav")}, Section::sources,
         QStringLiteral("1개 추가, 1개 읽기 실패")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.files.join(QLatin1Char(' ')).toStdString());
        key(Qt::Key_6, Qt::ControlModifier);  // start elsewhere
        dropFiles(c.files);
        if (c.notice.isEmpty()) {
            QQuickItem* title = nullptr;
            ASSERT_TRUE(waitUntil([&] { return (title = find(QStringLiteral("info-title"))) != nullptr; }));
            // The title is proposed from the file name without its suffix: "주간 회의.M4A" gives "주간
            // 회의".
            EXPECT_EQ(title->property("text").toString(), QStringLiteral("주간 회의"));
            screenshot(QStringLiteral("upload-dialog"));
            key(Qt::Key_Escape);  // dismissed: nothing is imported
            ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("info-title")) == nullptr; }));
        } else {
            // Waits for the exact words and not for just any text, since the notice of the case
            // before may still be on screen.
            ASSERT_TRUE(waitUntil([&] { return snackText() == c.notice; })) << snackText().toStdString();
            // The floating snack bar of the theme: 480 wide, inverse colours.
            QQuickItem* bar = find(QStringLiteral("snack-bar"));
            ASSERT_NE(bar, nullptr);
            EXPECT_EQ(bar->width(), 480);
            // Compared as rgba() because QColor's own equality also compares the colour model and
            // the finer component values, which can differ for the same visible colour.
            EXPECT_EQ(bar->property("color").value<QColor>().rgba(), Themes::instance()->current()->inverseSurface.rgba());
            EXPECT_EQ(find(QStringLiteral("snack-text"))->property("color").value<QColor>().rgba(),
                      Themes::instance()->current()->inverseOnSurface.rgba());
        }
        // Checked only after the dialog or notice has come, when the route has done its work.
        EXPECT_EQ(state().section(), c.section);
    }
    // No case leaves a note behind: the upload dialog was dismissed and the note file could not be
    // opened.
    EXPECT_TRUE(runTask(meetings->getAllMeetings()).empty());
    // The document reached the import and waits for the helper.
    const auto pending = runTask(locator->services().get<DocumentStore>()->documentsWithStatus({QStringLiteral("pending")}));
    // Just the readable document has a row; the failed ".wav" left none waiting.
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending.front().name, QStringLiteral("보고서.md"));
    EXPECT_EQ(pending.front().sourceType, QStringLiteral("md"));
}

TEST_F(MainWindowRealTest, ADroppedLockedNoteFileAsksItsPasswordAndOpensTheNote)
{
    // Prepares a finished note with one transcript segment. Its start and end lie 60000 ms apart,
    // so one minute.
    const QString id = runTask(meetings->createMeeting({AudioSource::mic}, 1709600820000, QStringLiteral("보낸 회의")));
    runTask(meetings->setStatus(id, QStringLiteral("ended"), 1709600880000));
    runTask(meetings->addSegment(id, AudioSource::mic, 0, 1000, QStringLiteral("첫 줄")));
    const MeetingRow sent = *runTask(meetings->getMeeting(id));
    // The app's own writer locks the note, so the import below reads the very format the app
    // produces.
    const QByteArray bytes =
        runTask(locator->noteExport().writer->encodeNoteFile(sent, true, QStringLiteral("pw2345ab"), std::nullopt));
    const QString path = home.path() + QStringLiteral("/보낸 회의.sknote");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    // Closed before the drop, so that all bytes are on disk when the import opens the path.
    file.close();

    key(Qt::Key_6, Qt::ControlModifier);
    dropFiles({path});
    QQuickItem* dialog = nullptr;
    // The password is asked in the dialog whose items are called name-field and name-save, so
    // those are the names to look for.
    ASSERT_TRUE(waitUntil([&] { return (dialog = find(QStringLiteral("name-field"))) != nullptr; }));
    if (!screenshotDir().isEmpty()) {
        QDir().mkpath(screenshotDir());
        window.grabWindow().save(screenshotDir() + QStringLiteral("/note-password-dialog.png"));
    }
    // typeText() sends keys to the window, so without the focus here the password would go
    // elsewhere.
    EXPECT_TRUE(waitUntil([&] { return dialog->hasActiveFocus(); }));
    typeText(QStringLiteral("wrongpw1"));
    ASSERT_TRUE(click(QStringLiteral("name-save")));
    // Asked again, now saying the password was wrong.
    ASSERT_TRUE(waitUntil([&] {
        // Collected afresh in each round. The message and the field must both be visible, as the
        // second prompt has to be ready for typing and not merely announced.
        QStringList texts;
        visibleTexts(window.contentItem(), texts);
        return texts.contains(QStringLiteral("비밀번호가 맞지 않습니다")) && find(QStringLiteral("name-field"));
    }));
    // Looked up again, because the second prompt need not use the same item as the first.
    QQuickItem* field = find(QStringLiteral("name-field"));
    ASSERT_TRUE(waitUntil([&] { return field->hasActiveFocus(); }));
    // Nothing is cleared first, so this also shows that the second prompt starts empty: with the
    // old text left in, the field would hold "wrongpw1pw2345ab" and the note would stay locked.
    typeText(QStringLiteral("pw2345ab"));
    ASSERT_TRUE(click(QStringLiteral("name-save")));
    ASSERT_TRUE(waitUntil([&] { return snackText() == QStringLiteral("공유 받은 노트 1개를 가져왔습니다"); }))
        << snackText().toStdString();
    const auto all = runTask(meetings->getAllMeetings());
    // The note that was sent is still there, and the import adds a row of its own with a new id
    // instead of replacing it.
    ASSERT_EQ(all.size(), 2u);
    // Picks the row that is not the original, so the order of the list does not matter.
    const MeetingRow& received = all[0].id() == id ? all[1] : all[0];
    EXPECT_EQ(received.origin(), QStringLiteral("received"));
    EXPECT_EQ(received.title(), QStringLiteral("보낸 회의"));
    EXPECT_EQ(state().section(), Section::library);
    EXPECT_EQ(state().navigation().selectedNote(), std::optional<QString>(received.id()));
    // The one segment came through the locked file along with the title.
    EXPECT_EQ(runTask(meetings->getSegments(received.id())).size(), 1u);
}

TEST_F(MainWindowRealTest, NewNoteMenuPlansANoteAndClosesOnEscape)
{
    // Hovering the record button explains it.
    QQuickItem* record = find(QStringLiteral("new-note-record"));
    ASSERT_NE(record, nullptr);
    // mouseMove takes window coordinates, so the button's centre is mapped to the scene first.
    QTest::mouseMove(&window, record->mapToScene(QPointF(record->width() / 2, record->height() / 2)).toPoint());
    EXPECT_TRUE(waitUntil([&] {
        QStringList texts;
        visibleTexts(window.contentItem(), texts);
        return texts.contains(QStringLiteral("녹음하기"));
    }));

    ASSERT_TRUE(click(QStringLiteral("new-note")));
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("new-note-plan")) != nullptr; }));
    // The menu's card is opaque: it hides the rows it opens over.
    QQuickItem* card = find(QStringLiteral("new-note-menu-card"));
    ASSERT_NE(card, nullptr);
    // An alpha of 255 is fully opaque; anything less would let the rows below show through.
    EXPECT_EQ(card->property("color").value<QColor>().alpha(), 255);
    screenshot(QStringLiteral("new-note-menu"));
    key(Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("new-note-plan")) == nullptr; }));

    // Starts from settings, so the library section checked below can only come from choosing the
    // planned note.
    key(Qt::Key_6, Qt::ControlModifier);
    ASSERT_TRUE(click(QStringLiteral("new-note")));
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("new-note-plan")) != nullptr; }));
    ASSERT_TRUE(click(QStringLiteral("new-note-plan")));
    QQuickItem* title = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (title = find(QStringLiteral("info-title"))) != nullptr; }));
    EXPECT_EQ(state().section(), Section::library);
    title->forceActiveFocus();
    typeText(QStringLiteral("Kickoff"));
    screenshot(QStringLiteral("planned-note-dialog"));
    ASSERT_TRUE(click(QStringLiteral("info-save")));

    // No note was selected before, so the first value to appear is the note just saved.
    ASSERT_TRUE(waitUntil([&] { return state().navigation().selectedNote().has_value(); }));
    // Read from the database and not from the page, to prove that the note was stored and not only
    // shown.
    const auto row = runTask(meetings->getMeeting(*state().navigation().selectedNote()));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->status(), QStringLiteral("planned"));
    EXPECT_EQ(row->title(), QStringLiteral("Kickoff"));
    // The open planned note: its page, not the word of its route.
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("note-page-root")) != nullptr; }));
    // The title may appear after the page's root item, so the predicate tolerates a missing item
    // and tries again.
    EXPECT_TRUE(waitUntil([&] { auto* t = find(QStringLiteral("pane-title")); return t && t->property("text") == QStringLiteral("Kickoff"); }));
    screenshot(QStringLiteral("planned-note-page"));
    QStringList texts;
    visibleTexts(find(QStringLiteral("section-library")), texts);
    EXPECT_FALSE(texts.contains(QStringLiteral("home"))) << texts.join(u'|').toStdString();
}

TEST_F(MainWindowRealTest, LibraryRoutesShowNoInternalWord)
{
    QStringList internal;
    // The forbidden words come from libraryViewName() itself, so a renamed view is still checked
    // under its new name.
    for (const LibraryView v : {LibraryView::home, LibraryView::all, LibraryView::team, LibraryView::shared,
                                LibraryView::received, LibraryView::search, LibraryView::contacts, LibraryView::trash})
        internal << libraryViewName(v);
    for (const char* entry : {"nav-all", "nav-received", "nav-shared", "nav-contacts", "nav-trash"}) {
        SCOPED_TRACE(entry);
        ASSERT_TRUE(click(QLatin1String(entry)));
        QQuickItem* empty = nullptr;
        // The database has no notes, so each of these entries ends on a page with an empty-state
        // title.
        ASSERT_TRUE(waitUntil([&] { return (empty = find(QStringLiteral("empty-title"))) != nullptr; }));
        QStringList texts;
        visibleTexts(find(QStringLiteral("section-library")), texts);
        // contains() compares whole texts: a label that is exactly a route's name fails, while a
        // sentence that happens to include the word passes.
        for (const QString& word : internal)
            EXPECT_FALSE(texts.contains(word)) << word.toStdString();
    }
    ASSERT_TRUE(click(QStringLiteral("nav-all")));
    // The loop ended on the trash, which has an empty-title as well, so the wait is for this
    // page's own words.
    ASSERT_TRUE(waitUntil([&] {
        QQuickItem* t = find(QStringLiteral("empty-title"));
        return t && t->property("text").toString() == QStringLiteral("아직 노트가 없습니다");
    }));
    screenshot(QStringLiteral("all-notes"));
}

TEST_F(MainWindowRealTest, NewFolderIsCreatedAndSelected)
{
    ASSERT_TRUE(openFolderField());
    // The blanks on both sides must be cut: the folder has to be stored as "Projects".
    typeText(QStringLiteral("  Projects  "));
    key(Qt::Key_Return);
    // Creating the folder also selects it, so a folder id appears once the work is done.
    ASSERT_TRUE(waitUntil([&] { return state().navigation().folderId().has_value(); }));
    auto watch = meetings->watchFolders();
    // The new one beside the default folder, made once and under its trimmed name.
    auto named = [&](const QString& name) {
        std::vector<NoteFolderRow> out;
        // The watch has no value until its first result arrives; until then this yields an empty
        // list and the wait below goes on.
        if (watch->latest())
            for (const auto& f : *watch->latest())
                if (f.name() == name)
                    out.push_back(f);
        return out;
    };
    ASSERT_TRUE(waitUntil([&] { return named(QStringLiteral("Projects")).size() == 1; }));
    // The number of folders after the first creation, kept as the mark the blank name must not
    // move.
    const size_t total = watch->latest()->size();
    EXPECT_EQ(state().navigation().folderId(), named(QStringLiteral("Projects")).front().id());
    EXPECT_EQ(state().navigation().view(), LibraryView::all);
    EXPECT_FALSE(state().newFolderRequested());

    // A blank name makes nothing.
    ASSERT_TRUE(openFolderField());
    typeText(QStringLiteral("   "));
    key(Qt::Key_Return);
    // The closed request shows that Return was handled. The pause after it leaves time for a
    // folder made by mistake to reach the watch.
    ASSERT_TRUE(waitUntil([&] { return !state().newFolderRequested(); }));
    QTest::qWait(200);
    EXPECT_EQ(watch->latest()->size(), total);
}

TEST_F(MainWindowRealTest, OpenNoteRequestsOpenTheNoteInTheLibrary)
{
    const QString id = runTask(meetings->createMeeting({}, 1000, QStringLiteral("지난 회의")));
    // Moves to the sources section, so that both the delay and the change of section can be seen.
    key(Qt::Key_5, Qt::ControlModifier);
    requestOpenNote(id, 5000);
    // Delivered after the publisher has returned.
    EXPECT_EQ(state().section(), Section::sources);
    // The wait runs the event loop, which is what lets the posted request arrive.
    ASSERT_TRUE(waitUntil([&] { return state().navigation().selectedNote() == id; }));
    EXPECT_EQ(state().section(), Section::library);
    // The position given with the request, 5000, is kept for this note id.
    EXPECT_EQ(state().navigation().takeSeek(id), 5000);
}

// The chat section shows the chat page over the locator's controller; with no
// model loaded a question shows the model's failure and is not stored.
// At the smallest window the sidebar's entries scroll, so every section stays
// within reach of the mouse.
TEST_F(MainWindowRealTest, TheSidebarScrollsToEveryEntryInTheSmallestWindow)
{
    window.resize(1000, 640);
    QQuickItem* entries = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (entries = find(QStringLiteral("sidebar-entries"))) != nullptr; }));
    QQuickItem* sources = find(QStringLiteral("nav-sources"));
    ASSERT_NE(sources, nullptr);
    const auto inView = [&] {
        // Maps the entry's lower edge into the list's coordinates. It is in view when that edge is
        // neither below the list nor nearer its top than the entry's own height: an entry 40 high
        // in a list 400 high passes at 300 but not at 20 or 420. The half pixel allows for
        // fractional layout.
        const QPointF at = sources->mapToItem(entries, QPointF(0, sources->height()));
        return at.y() <= entries->height() + 0.5 && at.y() >= sources->height();
    };
    // Stops as soon as the entry is in view and gives up after 20 turns, so a list that does not
    // scroll fails at the assertion below instead of looping forever.
    for (int i = 0; i < 20 && !inView(); ++i) {
        const QPoint over = entries->mapToScene(QPointF(entries->width() / 2, entries->height() / 2)).toPoint();
        // An angle of -120 is one notch of an ordinary mouse wheel, turned downwards, with the
        // pointer over the middle of the list.
        QWheelEvent wheel(over, window.mapToGlobal(over), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(&window, &wheel);
        QTest::qWait(30);
    }
    ASSERT_TRUE(inView());
    // A real click at the entry's place, so the section changes only if the entry can truly be
    // reached there.
    clickCenter(&window, sources);
    EXPECT_TRUE(waitUntil([&] { return state().section() == Section::sources; }));
}

TEST_F(MainWindowRealTest, TheChatSectionShowsTheChatPage)
{
    ASSERT_NE(models->chatScreens(), nullptr);
    state().setSection(Section::chat);
    QQuickItem* section = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (section = find(QStringLiteral("chat-section"))) != nullptr; }));
    // The page must hold the very object the models own, not another one of the same kind; the
    // cast makes both sides QObject pointers for the comparison.
    EXPECT_EQ(section->property("screens").value<QObject*>(), static_cast<QObject*>(models->chatScreens()));
    ASSERT_TRUE(find(QStringLiteral("chat-welcome")));
    // The knowledge helper has not run here: with "내 지식 사용" on, the page
    // says the answers come without the user's documents, and why.
    QQuickItem* hint = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (hint = find(QStringLiteral("knowledge-off-text"))) != nullptr; }));
    const auto supervisor = locator->services().find<HelperSupervisor>();
    ASSERT_TRUE(supervisor);
    // The reason is taken from the supervisor at run time, so the test fixes how the two parts are
    // joined but not the supervisor's own wording.
    EXPECT_EQ(hint->property("text").toString(),
              QStringLiteral("지식 엔진이 준비되지 않아 내 문서 없이 답합니다 · ") + supervisor->statusText());
    ASSERT_TRUE(click(QStringLiteral("chat-input")));
    typeText(QStringLiteral("hello"));
    key(Qt::Key_Return);
    // Given ten seconds because the failure comes from the real model service and not from a fake
    // that answers at once.
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("chat-error")) != nullptr; }, 10000));
    // Counts rows of any kind, so not even the user's own question may remain after the failure.
    EXPECT_EQ(runTask(locator->database().query(QStringLiteral("SELECT COUNT(*) FROM chat_messages"))).front().at(0).toInteger(), 0);
}

// The sources section over the locator's stores: the empty knowledge tab
// shows the drop zone; a dropped document, while the graph tab shows, brings
// the knowledge tab back with the document's row; a search with nothing ready
// finishes without hits; a mixed drop reaches the three routes in order.
TEST_F(MainWindowRealTest, TheSourcesSectionShowsTheKnowledgeTabOverTheRealStores)
{
    KnowledgeScreens* screens = models->knowledgeScreens();
    ASSERT_NE(screens, nullptr);
    state().setSection(Section::sources);
    QQuickItem* section = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (section = find(QStringLiteral("sources-section"))) != nullptr; }));
    EXPECT_EQ(section->property("screens").value<QObject*>(), static_cast<QObject*>(screens));
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("document-drop-zone")) != nullptr; }));
    EXPECT_EQ(screens->knowledge()->subtitle(), QStringLiteral("문서 0개 · 검색 가능 0개"));
    // No helper runs here: the engine card stands in for the status line.
    ASSERT_TRUE(find(QStringLiteral("knowledge-engine-card")));

    ASSERT_TRUE(click(QStringLiteral("sources-tab-graph")));
    ASSERT_TRUE(waitUntil([&] { return state().sourcesTab() == SourcesTab::graph; }));
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("graph-empty")) != nullptr; }));
    // "다시 계산" over the app's own graph service: with no knowledge engine
    // running it says so instead of doing nothing.
    ASSERT_TRUE(click(QStringLiteral("graph-recompute")));
    ASSERT_TRUE(waitUntil([&] {
        // The snack may not exist yet, hence the null check. Only the start of the message is
        // compared, which leaves the reason after it free.
        QQuickItem* snack = find(QStringLiteral("sources-snack"));
        return snack && snack->property("text").toString().startsWith(QStringLiteral("지식 엔진이 준비되지 않아"));
    }));
    // A refused recompute must not leave the graph marked as being built.
    EXPECT_FALSE(screens->graph()->building());

    const QString dir = home.path();
    {
        QFile report(dir + QStringLiteral("/회의록.md"));
        ASSERT_TRUE(report.open(QIODevice::WriteOnly));
        report.write("# 회의록\n예산을 줄였습니다.\n");
    }
    dropFiles({dir + QStringLiteral("/회의록.md")});
    ASSERT_TRUE(waitUntil([&] { return state().sourcesTab() == SourcesTab::knowledge; }));
    const auto pending = [&] {
        // Asks the database anew on each call, so it can be polled until the import has written
        // its row.
        return runTask(locator->services().get<DocumentStore>()->documentsWithStatus({QStringLiteral("pending")}));
    };
    ASSERT_TRUE(waitUntil([&] { return pending().size() == 1; }));
    const QString id = pending().front().id;
    QQuickItem* chip = nullptr;
    // The status chip's name ends in the document's id, which ties the chip to exactly the row
    // found in the store.
    ASSERT_TRUE(waitUntil([&] { return (chip = find(QStringLiteral("doc-status-") + id)) != nullptr; }));
    EXPECT_EQ(chip->property("label").toString(), QStringLiteral("대기 중"));
    EXPECT_EQ(find(QStringLiteral("sources-tab-knowledge"))->property("checked").toBool(), true);
    // The document counts at once but is not searchable while it waits for the helper, so the line
    // reads 1 and 0.
    EXPECT_EQ(screens->knowledge()->subtitle(), QStringLiteral("문서 1개 · 검색 가능 0개"));
    screenshot(QStringLiteral("sources-real-knowledge"));

    ASSERT_TRUE(click(QStringLiteral("knowledge-search")));
    typeText(QStringLiteral("budget"));
    key(Qt::Key_Return);
    // "empty" is the state of a search that has finished with no hits, so the wait also proves
    // that it does not hang.
    ASSERT_TRUE(waitUntil([&] { return screens->knowledge()->searchState() == QLatin1String("empty"); }))
        << screens->knowledge()->searchState().toStdString();

    // A mixed drop: note files, then audio, then documents.
    QStringList calls;
    // Recorders take the place of the three importers. Each notes its route and first file and
    // finishes at once, so calls shows the order in which the routes ran. They hold calls by
    // reference, so it has to outlive them.
    DropImports imports;
    imports.noteFiles = [&calls](QStringList p) -> QCoro::Task<void> {
        calls << QStringLiteral("note ") + QFileInfo(p.front()).fileName();
        co_return;
    };
    imports.audioFiles = [&calls](QStringList p) -> QCoro::Task<void> {
        calls << QStringLiteral("audio ") + QFileInfo(p.front()).fileName();
        co_return;
    };
    imports.documents = [&calls](QStringList p) -> QCoro::Task<QString> {
        calls << QStringLiteral("documents ") + QFileInfo(p.front()).fileName();
        // Unlike the other two routes, the document import returns a text: the notice to show.
        co_return QStringLiteral("1개 추가");
    };
    state().setDropImports(std::move(imports));
    QStringList files;
    for (const char* name : {"a.SKNOTE", "b.Mp3", "c.pdf"}) {
        QFile f(dir + QLatin1Char('/') + QLatin1String(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
        // QFile::fileName() gives back the full path it was opened with, which the drop needs; the
        // recorders use QFileInfo to cut it to the bare name.
        files << f.fileName();
    }
    // Shows the graph tab first, so the knowledge tab checked at the end must have been brought
    // back by the drop.
    state().setSourcesTab(SourcesTab::graph);
    dropFiles(files);
    ASSERT_TRUE(waitUntil([&] { return calls.size() == 3; }));
    EXPECT_EQ(calls, (QStringList{QStringLiteral("note a.SKNOTE"), QStringLiteral("audio b.Mp3"),
                                  QStringLiteral("documents c.pdf")}));
    // Documents run last, so their section is the one left showing after all three routes.
    EXPECT_EQ(state().section(), Section::sources);
    EXPECT_EQ(state().sourcesTab(), SourcesTab::knowledge);
}

// The first-run setup of a fresh HOME, whose model folder cannot be made:
// the real downloader fails before any transfer, and the page shows the
// failure's own message, the import line names the catalog's model file.
TEST(SetupScreenRealTest, AFailedDownloadShowsItsMessageAndTheImportNamesTheModelFile)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString h = home.path();
    qputenv("HOME", h.toUtf8());
    // The XDG variables would win over HOME if the caller's environment had set them, so each is
    // pointed below the temporary home before launchApp() starts.
    for (const auto& [name, sub] : {std::pair{"XDG_CONFIG_HOME", "/.config"}, {"XDG_DATA_HOME", "/.local/share"},
                                    {"XDG_CACHE_HOME", "/.cache"}, {"XDG_STATE_HOME", "/.local/state"},
                                    {"XDG_RUNTIME_DIR", "/run"}}) {
        QDir().mkpath(h + QLatin1String(sub));
        qputenv(name, (h + QLatin1String(sub)).toUtf8());
    }
    // The XDG base directory specification wants the runtime folder open to its owner alone.
    QFile::setPermissions(h + QStringLiteral("/run"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QQmlEngine engine;
    QQuickWindow window;
    window.resize(1280, 820);
    launchApp(engine, &window);
    window.show();
    ModelSetupController* setup = nullptr;
    ASSERT_TRUE(waitUntil(
        [&] {
            auto* screen = findVisible(window.contentItem(), QStringLiteral("onboarding"));
            setup = screen ? qobject_cast<ModelSetupController*>(screen->property("controller").value<QObject*>())
                           : nullptr;
            // The controller is reached through the visible onboarding page. It counts as ready
            // only when its memory line has been filled in.
            return setup && !setup->memoryLine().isEmpty();
        },
        20000));
    const QString models = h + QStringLiteral("/.local/share/net.kestrin.orvane/models");
    // Taken away after the start, since the app may have made the folder by then and the path must
    // be free for the blocking file.
    ASSERT_TRUE(QDir(models).removeRecursively());
    {
        // A plain file at the folder's path makes creating the folder fail for any user, even
        // root, which removed permissions would not ensure.
        QFile blocker(models);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    setup->next();
    ASSERT_TRUE(waitUntil([&] { return findVisible(window.contentItem(), QStringLiteral("setup-download")) != nullptr; }));
    const auto catalog = ModelCatalog::builtIn();
    // The expected file name is taken from the built-in catalog by the selected id, so a change of
    // the default model does not break the checks.
    const auto selected = catalog.byId(setup->selectedId());
    ASSERT_TRUE(selected);
    ASSERT_TRUE(selected->fileName().endsWith(QStringLiteral(".gguf")));
    EXPECT_EQ(setup->importHint(), QStringLiteral("이미 받은 .gguf 파일이 있다면 경로를 입력하거나 가져오기를 눌러 고르세요 (해시 검증 후 등록):"));
    EXPECT_EQ(setup->importPlaceholder(), QStringLiteral("/home/…/") + selected->fileName());
    auto* path = findVisible(window.contentItem(), QStringLiteral("setup-path"));
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(path->property("placeholderText").toString(), setup->importPlaceholder());

    setup->startDownload();
    // Waits for both the message and the end of the work, so the step checked below is the final
    // one.
    ASSERT_TRUE(waitUntil([&] { return !setup->errorText().isEmpty() && !setup->busy(); }, 20000));
    // Only the start is compared, because the path that follows lies in a temporary folder whose
    // name changes with each run.
    EXPECT_TRUE(setup->errorText().startsWith(QStringLiteral("다운로드 실패: 받은 파일을 저장하지 못했습니다 (cannot create ")))
        << setup->errorText().toStdString();
    EXPECT_FALSE(setup->errorText().contains(QStringLiteral("Exception"))) << setup->errorText().toStdString();
    // After a failure the page is back at the choice of a model, from where the user can try
    // again.
    EXPECT_EQ(setup->stepName(), QStringLiteral("select"));
    if (!screenshotDir().isEmpty()) {
        QTest::qWait(400);
        window.grabWindow().save(screenshotDir() + QStringLiteral("/setup-download-failed.png"));
    }
}

// A note opened from 알림 after a visit to the trash: the sidebar marks the
// notes' list, where the note is, and neither 알림 nor 휴지통.
TEST_F(MainWindowRealTest, TheSidebarMarksTheNotesListAfterANoteOpensFromANotification)
{
    const QString id = runTask(meetings->createMeeting({AudioSource::mic}, 1709600820000, QStringLiteral("주간 회의")));
    runTask(meetings->setStatus(id, QStringLiteral("ended"), 1709600880000));
    // A second store over the same database as the window's, so the entry has to reach the panel
    // through the stored row.
    AppNotificationStore store(locator->database());
    runTask(store.add(QStringLiteral("summary"), QStringLiteral("요약을 만들었습니다"), QStringLiteral("주간 회의"), id));
    // The visit to the trash leaves the library on that view; without it, the sidebar could show
    // the right entry without having changed anything.
    ASSERT_TRUE(click(QStringLiteral("nav-trash")));
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("nav-trash"))->property("selected").toBool(); }));
    ASSERT_TRUE(click(QStringLiteral("nav-notifications")));
    QQuickItem* title = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (title = find(QStringLiteral("notif-title"))) != nullptr; }));
    // Pressed once the panel has laid its row out where it stays.
    QPointF at;
    ASSERT_TRUE(waitUntil([&] {
        const QPointF now = title->mapToScene(QPointF(title->width() / 2, title->height() / 2));
        // Settled means the same centre in two rounds running, 50 ms apart, and a width above
        // zero. An item not yet laid out could otherwise pass at the origin, where the remembered
        // point starts.
        const bool still = now == at && title->width() > 0;
        at = now;
        QTest::qWait(50);
        return still;
    }));
    clickCenter(&window, title);
    ASSERT_TRUE(waitUntil([&] { return state().navigation().selectedNoteText() == id; }, 10'000));
    EXPECT_EQ(state().section(), Section::library);
    const auto selected = [&](const char* key) {
        QQuickItem* item = find(QString::fromLatin1(key));
        // Gives false for an entry that is not visible, so the checks below cannot read through
        // null.
        return item && item->property("selected").toBool();
    };
    // Waits for the right mark first; the other entries are then checked once, when the sidebar
    // has caught up.
    EXPECT_TRUE(waitUntil([&] { return selected("nav-all"); }));
    for (const char* other : {"nav-trash", "nav-notifications", "nav-home"})
        EXPECT_FALSE(selected(other)) << other;
}

// At the smallest window the sidebar's entries do not all fit: its scroll
// bar is drawn without a scroll, and scrolling to its end brings 소스 back.
TEST_F(MainWindowRealTest, AtTheSmallestSizeTheSidebarShowsItsScrollBar)
{
    window.resize(1000, 640);
    QQuickItem* entries = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        entries = find(QStringLiteral("sidebar-entries"));
        // Waits until the content is taller than the list, the condition for a scroll bar to be
        // needed at all.
        return entries && entries->property("contentHeight").toReal() > entries->height();
    })) << (entries ? entries->height() : -1);
    QQuickItem* bar = find(QStringLiteral("sidebar-scrollbar"));
    ASSERT_NE(bar, nullptr);
    EXPECT_GT(bar->opacity(), 0.5);
    EXPECT_GT(bar->width(), 0);
    for (const char* mode : {"light", "dark"}) {
        // The mode belongs to the theme object shared by the whole process, so it is put back to
        // light after the two pictures.
        Themes::instance()->setMode(QLatin1String(mode));
        screenshot(QStringLiteral("sidebar-smallest-") + QLatin1String(mode));
    }
    Themes::instance()->setMode(QStringLiteral("light"));
    // Dragged to its end, the bar shows the last entry inside the list.
    entries->setProperty("contentY", entries->property("contentHeight").toReal() - entries->height());
    QQuickItem* sources = find(QStringLiteral("nav-sources"));
    ASSERT_NE(sources, nullptr);
    // Gives the entry's rectangle in the list's coordinates, so lying between 0 and the list's
    // height means that it is wholly visible.
    const QRectF inList = sources->mapRectToItem(entries, QRectF(0, 0, sources->width(), sources->height()));
    EXPECT_GE(inList.top(), 0);
    EXPECT_LE(inList.bottom(), entries->height() + 0.5);
    window.resize(1280, 820);
    // With room for all entries the bar may either be hidden, so that find() gives null, or stay
    // in place fully transparent. Its opacity is read only when the lookup still finds it.
    EXPECT_TRUE(waitUntil([&] { return !find(QStringLiteral("sidebar-scrollbar")) || bar->opacity() == 0; }));
}

}  // namespace
}  // namespace orv::test
