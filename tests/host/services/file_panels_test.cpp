// The program's file panels on a private X server and a private session bus:
// with the stand-in portal they go through the desktop's chooser interface;
// without it the app's own dialog opens as a real window, driven with clicks
// and keys. Screenshots go to $ORVANE_SCREENSHOT_DIR when that is set.
#include "host/services/file_panels.h"
#include "host/services/in_app_file_panels.h"
#include "host/services/meeting_services.h"

#include "tests/support/wait_until.h"
#include "tests/host/services/xvfb_server.h"
#include "tests/app/screens/shared/screenshot_theme.h"
#include "tests/support/file_portal_session.h"
#include "tests/support/quick_items.h"
#include "tests/support/run_task.h"
#include "tests/support/test_env.h"

#include <QDBusConnection>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QQuickItem>
#include <QQuickView>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using orv::host::DesktopFilePanels;
using orv::host::FilePanels;

using orv::test::waitUntil;

namespace {

// A panel's answer, filled in when its task ends while the test drives the window.
template <typename T> struct Answer {
    // Stays empty while the panel is open, so has_value() means "answered". For saveFile T is
    // itself optional: an outer value holding an empty inner one is a cancelled save, not one
    // still waiting.
    std::optional<T> value;
};
// Runs the panel's task alongside the test instead of blocking on it. A QCoro task starts at once,
// so calling this opens the panel and returns at its first wait. `out` is held by reference, so
// the Answer has to outlive the task; the tests declare it before `running`.
template <typename T> QCoro::Task<void> keep(QCoro::Task<T> task, Answer<T>& out)
{
    out.value = co_await task;
}

// Makes a one-byte file, emptying one that was there; the parent folder must exist. A failed
// ASSERT leaves this helper but not the test that called it.
void touch(const QString& path)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
}

// Gives each test a fresh home with the same small file tree. A dialog test calls makePanels,
// starts a panel through keep, finds its window with waitDialog, drives that with clicks and keys,
// then waits for the Answer to fill.
class FilePanelsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        // The temporary home is put in force before the settings are cleared and before any panel
        // is made, since an unremembered panel starts in the home folder.
        orv::test::useHome(home.path());
        orv::test::useScreenshotTheme(nullptr);
        // Drops the remembered folder, filePanels/lastFolder. Tests that expect the first panel to
        // open in the home rely on this; the others write the key themselves after makePanels.
        QSettings().clear();
        dir = home.path() + QStringLiteral("/자료");
        ASSERT_TRUE(QDir().mkpath(dir + QStringLiteral("/하위")));
        ASSERT_TRUE(QDir().mkpath(dir + QStringLiteral("/보관")));
        // Two names the audio filter must let through, one of them with an upper-case ending, one
        // text file it must hide, and one file a level down for typed and relative paths.
        for (const char* name : {"a.wav", "b.MP3", "notes.txt", "하위/c.wav"})
            touch(dir + QLatin1Char('/') + QString::fromUtf8(name));
    }
    void TearDown() override
    {
        // The panels were given the bus connection, so they go before it is closed. The name
        // "panels" must then be freed: connectToBus hands back an existing connection of that
        // name, which would tie the next test to this test's bus.
        panels.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("panels"));
    }
    // The program's panels over the session's bus: the portal's when `withPortal`.
    void makePanels(bool withPortal)
    {
        // The session comes first because its address is what the connection below is opened with.
        // Without a portal the bus still runs, so the panels meet a live bus that lacks the
        // chooser interface.
        ASSERT_TRUE(session.start(withPortal)) << session.error().toStdString();
        QDBusConnection bus = QDBusConnection::connectToBus(session.address(), QStringLiteral("panels"));
        ASSERT_TRUE(bus.isConnected());
        panels = std::make_unique<DesktopFilePanels>([] { return nullptr; }, bus);
    }
    // One look, without waiting. The view counts when it is exposed, its root is loaded and the
    // root has the asked name; the name tells the files-or-folders question from the chooser, as
    // both are reached through shown().
    QQuickView* dialog(const QString& rootName)
    {
        QQuickView* view = panels->inApp().shown();
        if (view && view->isExposed() && view->rootObject() && view->rootObject()->objectName() == rootName)
            return view;
        return nullptr;
    }
    // Waits for the app's dialog of that root to be on screen.
    QQuickView* waitDialog(const QString& rootName = QStringLiteral("file-chooser"))
    {
        QQuickView* view = nullptr;
        // The lambda stores each look in `view`, so after a timeout it holds the last result,
        // null, and callers check for that.
        waitUntil([&] { return (view = dialog(rootName)) != nullptr; }, 8000);
        if (view) {
            // Typed keys reach the item with active focus, which needs an active window. The
            // wait's result is dropped on purpose: a slow activation is no failure by itself, and
            // the later checks decide.
            view->requestActivate();
            (void)QTest::qWaitForWindowActive(view);
        }
        return view;
    }
    // Waits up to 3 seconds for a visible item and gives null after that. Rows appear only once a
    // folder is listed, so the click helpers go through here rather than looking once.
    QQuickItem* item(QQuickView* view, const QString& name)
    {
        QQuickItem* found = nullptr;
        waitUntil([&] { return (found = orv::test::findVisible(view->rootObject(), name)) != nullptr; }, 3000);
        return found;
    }
    // Clicks the item's centre, mapped to scene coordinates because QTest expects positions within
    // the window. False means the item did not show up in time, so callers wrap it in ASSERT_TRUE.
    // `mods` carries Ctrl for adding to or removing from a selection.
    bool click(QQuickView* view, const QString& name, Qt::KeyboardModifiers mods = {})
    {
        QQuickItem* it = item(view, name);
        if (!it)
            return false;
        const QPointF c = it->mapToScene(QPointF(it->width() / 2, it->height() / 2));
        QTest::mouseClick(view, Qt::LeftButton, mods, c.toPoint());
        return true;
    }
    // Same target point as click(), but on a folder's row this enters the folder where a single
    // click selects it.
    bool doubleClick(QQuickView* view, const QString& name)
    {
        QQuickItem* it = item(view, name);
        if (!it)
            return false;
        const QPoint c = it->mapToScene(QPointF(it->width() / 2, it->height() / 2)).toPoint();
        QTest::mouseDClick(view, Qt::LeftButton, {}, c);
        return true;
    }
    // Looks once, unlike item(). A missing or hidden item reads as an empty string, so this can be
    // polled inside waitUntil and a non-empty result also proves that the item is visible.
    QString text(QQuickView* view, const QString& name)
    {
        QQuickItem* it = orv::test::findVisible(view->rootObject(), name);
        return it ? it->property("text").toString() : QString();
    }
    // Replaces the path field's text as the user would: select all, type.
    void typePath(QQuickView* view, const QString& typed)
    {
        // The click puts the focus in the field; without it the select-all and the typed keys
        // would go to whichever item had the focus before.
        ASSERT_TRUE(click(view, QStringLiteral("chooser-path")));
        QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(view, Qt::Key_Backspace);
        // Each character goes as its own key event with its text attached. For ASCII the key code
        // is that of the upper-case form: 'a' (97) becomes 'A' (65), which is Qt::Key_A, and '/'
        // stays 47. Hangul has no such code and goes as Key_unknown; the text alone carries it,
        // and the letter's case too.
        for (const QChar c : typed)
            QTest::sendKeyEvent(QTest::Click, view, c.unicode() < 128 ? Qt::Key(QChar(c).toUpper().unicode()) : Qt::Key_unknown,
                                QString(c), Qt::NoModifier);
    }
    // Does nothing unless the directory variable is set, so normal runs skip the pause. The pause
    // gives the dialog time to finish drawing before it is grabbed; the folder is made when
    // missing.
    void screenshot(QQuickView* view, const QString& name)
    {
        const QString shots = qEnvironmentVariable("ORVANE_SCREENSHOT_DIR");
        if (shots.isEmpty())
            return;
        QDir().mkpath(shots);
        QTest::qWait(300);
        view->grabWindow().save(shots + QLatin1Char('/') + name + QStringLiteral(".png"));
    }
    // Reads one option of a recorded request as text. Going through QVariant turns a JSON boolean
    // into "true" or "false", which is why flags are compared with strings; an absent option gives
    // an empty string.
    QString option(const QJsonObject& request, const char* key)
    {
        return request.value(QStringLiteral("options")).toObject().value(QLatin1String(key)).toVariant().toString();
    }

    // Declared first and so destroyed last: the folder is removed after the panels and the bus
    // session that use paths in it are gone.
    QTemporaryDir home;
    QString dir;
    // Holds the private bus. It keeps every chooser request for inspection and replies with what
    // answer() was last given: paths, "accept" for the proposal as it stands, or "cancel".
    orv::test::FilePortalSession session;
    std::unique_ptr<DesktopFilePanels> panels;
};

// Through the portal: several files with the upload's filter, the folder
// remembered for the next panel, files or folders after the question, a save
// to another folder and name, a proposal that never names an existing file,
// and cancels that choose nothing.
TEST_F(FilePanelsTest, ThePortalChoosesFilesFoldersAndSaves)
{
    makePanels(true);
    // The reply must be set before the panel opens, because runTask returns only when the panel
    // has ended.
    session.answer(QStringList{dir + QStringLiteral("/a.wav"), dir + QStringLiteral("/b.MP3")});
    // The first field is the accept button's label, the second asks for the audio filter. A third,
    // used further down, lets folders be chosen as well.
    EXPECT_EQ(orv::test::runTask(panels->openFiles({QStringLiteral("업로드"), true})),
              (QStringList{dir + QStringLiteral("/a.wav"), dir + QStringLiteral("/b.MP3")}));
    EXPECT_TRUE(panels->usedPortal());
    ASSERT_EQ(session.requests().size(), 1);
    QJsonObject open = session.requests().at(0);
    EXPECT_EQ(open.value(QStringLiteral("method")).toString(), QStringLiteral("OpenFile"));
    EXPECT_EQ(option(open, "accept_label"), QStringLiteral("업로드"));
    EXPECT_EQ(option(open, "multiple"), QStringLiteral("true"));
    EXPECT_EQ(option(open, "directory"), QStringLiteral("false"));
    // Nothing has been remembered yet, so the first request starts in the home folder.
    EXPECT_EQ(option(open, "current_folder"), home.path());
    const QJsonArray filters = open.value(QStringLiteral("options")).toObject().value(QStringLiteral("filters")).toArray();
    // A filter is a pair of its name and its patterns, and a pattern is again a pair, hence the
    // nested array lookups.
    ASSERT_EQ(filters.size(), 2);
    EXPECT_EQ(filters.at(0).toArray().at(0).toString(), QStringLiteral("오디오·동영상"));
    EXPECT_EQ(filters.at(0).toArray().at(1).toArray().at(0).toArray(), (QJsonArray{0, QStringLiteral("*.wav")}));

    // Files and folders: the question first, then the chooser in that mode.
    const struct {
        const char* button;
        QString answer;
        // The portal's chooser takes either files or folders in one request, so each button must
        // end up as the matching `directory` value.
        bool directory;
    } picks[] = {{"pick-folders", dir + QStringLiteral("/하위"), true}, {"pick-files", dir + QStringLiteral("/notes.txt"), false}};
    for (const auto& pick : picks) {
        SCOPED_TRACE(pick.button);
        session.answer(QStringList{pick.answer});
        Answer<QStringList> chosen;
        // runTask cannot be used here: the task waits for the question window, which the test has
        // to click while the task is still running.
        auto running = keep(panels->openFiles({QStringLiteral("추가"), false, true}), chosen);
        QQuickView* question = waitDialog(QStringLiteral("pick-kind"));
        ASSERT_NE(question, nullptr);
        screenshot(question, QStringLiteral("pick-kind"));
        ASSERT_TRUE(click(question, QString::fromLatin1(pick.button)));
        ASSERT_TRUE(waitUntil([&] { return chosen.value.has_value(); }, 8000));
        EXPECT_EQ(*chosen.value, QStringList{pick.answer});
        const QJsonObject request = session.requests().last();
        EXPECT_EQ(option(request, "directory"), pick.directory ? QStringLiteral("true") : QStringLiteral("false"));
        EXPECT_EQ(option(request, "accept_label"), QStringLiteral("추가"));
        // The last choice's folder is where the next panel starts.
        EXPECT_EQ(option(request, "current_folder"), dir);
    }

    // A save to another folder under another name.
    const QString other = dir + QStringLiteral("/보관/주간 보고.txt");
    session.answer(QStringList{other});
    // The result is the path the portal answered with, not the name proposed; the proposal appears
    // only in the request checked below.
    EXPECT_EQ(orv::test::runTask(panels->saveFile(QStringLiteral("회의.txt"))), std::optional<QString>(other));
    QJsonObject save = session.requests().last();
    EXPECT_EQ(save.value(QStringLiteral("method")).toString(), QStringLiteral("SaveFile"));
    EXPECT_EQ(option(save, "current_name"), QStringLiteral("회의.txt"));
    EXPECT_EQ(option(save, "current_folder"), dir);
    EXPECT_EQ(orv::host::panelStartFolder(), dir + QStringLiteral("/보관"));

    // The proposal beside an existing file of that name carries a number.
    touch(dir + QStringLiteral("/보관/회의.zip"));
    // With 회의.zip and 회의 (2).zip both taken, the next free name is 회의 (3).zip. Numbers start at 2,
    // the original counting as the first.
    touch(dir + QStringLiteral("/보관/회의 (2).zip"));
    // Accepts the request's own folder and name, so the returned path shows what was proposed:
    // dir/보관, remembered from the save before, plus the numbered name.
    session.answer(QStringLiteral("accept"));
    EXPECT_EQ(orv::test::runTask(panels->saveFile(QStringLiteral("회의.zip"))),
              std::optional<QString>(dir + QStringLiteral("/보관/회의 (3).zip")));
    EXPECT_EQ(option(session.requests().last(), "current_name"), QStringLiteral("회의 (3).zip"));

    // Cancelled panels choose nothing and keep the last folder.
    session.answer(QStringLiteral("cancel"));
    // The two kinds of panel report a cancel differently: a save gives no value, an open gives an
    // empty list.
    EXPECT_EQ(orv::test::runTask(panels->saveFile(QStringLiteral("회의.txt"))), std::nullopt);
    session.answer(QStringLiteral("cancel"));
    EXPECT_EQ(orv::test::runTask(panels->openFiles({QStringLiteral("업로드"), true})), QStringList());
    EXPECT_EQ(orv::host::panelStartFolder(), dir + QStringLiteral("/보관"));
    // One upload, two picks, two saves and two cancels make 7. The files-or-folders question is
    // the app's own window and adds no request.
    EXPECT_EQ(session.requests().size(), 7);
}

// No portal on the bus: the app's own dialog, in Korean, with the upload's
// filter; a click and a Ctrl+click choose two files.
TEST_F(FilePanelsTest, WithoutAPortalTheDialogPicksSeveralFiles)
{
    makePanels(false);
    // Makes the dialog open in the prepared folder instead of the home.
    QSettings().setValue(QStringLiteral("filePanels/lastFolder"), dir);
    Answer<QStringList> chosen;
    auto running = keep(panels->openFiles({QStringLiteral("업로드"), true}), chosen);
    QQuickView* view = waitDialog();
    ASSERT_NE(view, nullptr);
    EXPECT_FALSE(panels->usedPortal());
    EXPECT_EQ(view->title(), QStringLiteral("파일 선택"));
    EXPECT_EQ(text(view, QStringLiteral("chooser-folder")), dir);
    EXPECT_EQ(text(view, QStringLiteral("chooser-accept")), QStringLiteral("업로드"));
    EXPECT_EQ(text(view, QStringLiteral("chooser-cancel")), QStringLiteral("취소"));
    // The filter is a drop-down whose choice is in `currentText`, so text(), which reads `text`,
    // does not fit.
    EXPECT_EQ(item(view, QStringLiteral("chooser-filter"))->property("currentText").toString(),
              QStringLiteral("오디오·동영상"));
    // Folders and the audio files only.
    EXPECT_NE(item(view, QStringLiteral("chooser-row-하위")), nullptr);
    // Checked after item() has waited for the folder's row. With the list not yet filled, the
    // absence of notes.txt would prove nothing.
    EXPECT_EQ(orv::test::findVisible(view->rootObject(), QStringLiteral("chooser-row-notes.txt")), nullptr);

    ASSERT_TRUE(click(view, QStringLiteral("chooser-row-a.wav")));
    // Ctrl adds b.MP3 to the selection that already holds a.wav, which makes the count two.
    ASSERT_TRUE(click(view, QStringLiteral("chooser-row-b.MP3"), Qt::ControlModifier));
    EXPECT_EQ(text(view, QStringLiteral("chooser-selection")), QStringLiteral("2개 선택"));
    screenshot(view, QStringLiteral("file-chooser-open"));
    ASSERT_TRUE(click(view, QStringLiteral("chooser-accept")));
    ASSERT_TRUE(waitUntil([&] { return chosen.value.has_value(); }, 8000));
    EXPECT_EQ(*chosen.value, (QStringList{dir + QStringLiteral("/a.wav"), dir + QStringLiteral("/b.MP3")}));
    // The window may go a moment after the answer is out, so its end is waited for and not checked
    // at once.
    EXPECT_TRUE(waitUntil([&] { return !panels->inApp().shown(); }, 8000));
}

// The dialog's list says what it shows: chosen files are ticked, a folder
// whose files the filter hides says so, an empty one is empty.
TEST_F(FilePanelsTest, TheDialogTicksChosenFilesAndTellsWhatTheFilterHides)
{
    makePanels(false);
    // A folder with nothing but files the audio filter hides; the two files made in it are the "2"
    // in the message expected below.
    ASSERT_TRUE(QDir().mkpath(dir + QStringLiteral("/문서만")));
    touch(dir + QStringLiteral("/문서만/보고서.txt"));
    touch(dir + QStringLiteral("/문서만/표.xlsx"));
    QSettings().setValue(QStringLiteral("filePanels/lastFolder"), dir);
    Answer<QStringList> chosen;
    auto running = keep(panels->openFiles({QStringLiteral("업로드"), true}), chosen);
    QQuickView* view = waitDialog();
    ASSERT_NE(view, nullptr);
    // Reads the tick of one row, fetching the row again each time so that a rebuilt list is no
    // problem. A missing row or mark is recorded as a failure before false is returned; otherwise
    // EXPECT_FALSE would pass on a row that is not there.
    const auto ticked = [&](const QString& row) {
        QQuickItem* r = item(view, QStringLiteral("chooser-row-") + row);
        for (QQuickItem* child : r ? r->findChildren<QQuickItem*>() : QList<QQuickItem*>{})
            if (child->objectName() == QLatin1String("chooser-mark"))
                return child->property("ticked").toBool();
        ADD_FAILURE() << "no mark in " << row.toStdString();
        return false;
    };
    ASSERT_TRUE(click(view, QStringLiteral("chooser-row-a.wav")));
    ASSERT_TRUE(click(view, QStringLiteral("chooser-row-b.MP3"), Qt::ControlModifier));
    EXPECT_TRUE(ticked(QStringLiteral("a.wav")));
    EXPECT_TRUE(ticked(QStringLiteral("b.MP3")));
    // A second Ctrl+click on a ticked row takes that row alone out of the selection; b.MP3 must
    // keep its tick.
    ASSERT_TRUE(click(view, QStringLiteral("chooser-row-a.wav"), Qt::ControlModifier));
    EXPECT_FALSE(ticked(QStringLiteral("a.wav")));
    EXPECT_TRUE(ticked(QStringLiteral("b.MP3")));

    const struct {
        const char* folder;
        const char* says;
    } folders[] = {{"/문서만", "오디오·동영상에 맞는 파일이 없습니다 (다른 파일 2개)"}, {"/보관", "비어 있는 폴더입니다"}};
    for (const auto& f : folders) {
        SCOPED_TRACE(f.folder);
        typePath(view, dir + QString::fromUtf8(f.folder));
        QTest::keyClick(view, Qt::Key_Return);
        // The folder line must show the new folder before the message is read, or the text could
        // still belong to the folder before.
        ASSERT_TRUE(waitUntil([&] { return text(view, QStringLiteral("chooser-folder")) == dir + QString::fromUtf8(f.folder); }));
        EXPECT_EQ(text(view, QStringLiteral("chooser-empty")), QString::fromUtf8(f.says));
        // Wrapped in QByteArray to compare the characters; `==` on two plain C strings would
        // compare their addresses.
        if (QByteArray(f.folder) == "/문서만")
            screenshot(view, QStringLiteral("file-chooser-filtered"));
    }
    // Ends the panel before the test returns: the running task writes into `chosen`, a local of
    // this test.
    ASSERT_TRUE(click(view, QStringLiteral("chooser-cancel")));
    ASSERT_TRUE(waitUntil([&] { return chosen.value.has_value(); }, 8000));
}

// The dialog paints the app's theme in force, dark or light, and follows a
// switch while it is open: its window, its controls' palette, its list and
// the names in it.
TEST_F(FilePanelsTest, TheDialogPaintsTheThemeInForceAndFollowsASwitch)
{
    makePanels(false);
    QSettings().setValue(QStringLiteral("filePanels/lastFolder"), dir);
    orv::Themes* themes = orv::Themes::instance();
    // Set before the dialog opens, so the first round checks the theme it starts with and the
    // second, light, a switch while it is open.
    themes->setMode(QStringLiteral("dark"));
    Answer<QStringList> chosen;
    auto running = keep(panels->openFiles({QStringLiteral("업로드"), true}), chosen);
    QQuickView* view = waitDialog();
    ASSERT_NE(view, nullptr);
    QQuickItem* row = item(view, QStringLiteral("chooser-row-a.wav"));
    ASSERT_NE(row, nullptr);
    QQuickItem* name = nullptr;
    // The label with the file's name is found by its text among the row's descendants.
    for (QQuickItem* child : row->findChildren<QQuickItem*>())
        if (child->property("text").toString() == QLatin1String("a.wav"))
            name = child;
    ASSERT_NE(name, nullptr);
    // The list's background is painted by the item around it, so the colour is read from the
    // parent.
    QQuickItem* frame = item(view, QStringLiteral("chooser-list"))->parentItem();
    for (const char* mode : {"dark", "light"}) {
        SCOPED_TRACE(mode);
        // The checks follow without any wait, so a switch has to reach the open dialog's colours
        // within this call.
        themes->setMode(QLatin1String(mode));
        const orv::AppTheme& t = *themes->current();
        EXPECT_EQ(view->color(), t.background);
        // The palette is an object-valued property of the window; its roles are read from it by
        // name.
        QObject* palette = view->property("palette").value<QObject*>();
        ASSERT_NE(palette, nullptr);
        EXPECT_EQ(palette->property("button").value<QColor>(), t.surfaceContainer);
        EXPECT_EQ(palette->property("base").value<QColor>(), t.surface);
        EXPECT_EQ(palette->property("buttonText").value<QColor>(), t.onSurface);
        EXPECT_EQ(frame->property("color").value<QColor>(), t.surface);
        EXPECT_EQ(name->property("color").value<QColor>(), t.onSurface);
    }
    ASSERT_TRUE(click(view, QStringLiteral("chooser-cancel")));
    ASSERT_TRUE(waitUntil([&] { return chosen.value.has_value(); }, 8000));
}

// A typed folder opens it, a typed file is chosen; a folder is chosen by
// selecting it; Escape and 취소 choose nothing; the last folder is kept.
TEST_F(FilePanelsTest, TheDialogTakesTypedPathsFoldersAndCancels)
{
    makePanels(false);
    {
        // Each panel has its own block, so the answer and task of a finished one are gone before
        // the next opens.
        Answer<QStringList> chosen;
        auto running = keep(panels->openFiles({QStringLiteral("추가"), false, true}), chosen);
        QQuickView* view = waitDialog();
        ASSERT_NE(view, nullptr);
        // Without a portal one dialog takes files and folders alike, so the same request that led
        // to the question above opens the chooser directly.
        EXPECT_EQ(view->title(), QStringLiteral("파일 또는 폴더 선택"));
        EXPECT_EQ(text(view, QStringLiteral("chooser-folder")), home.path());
        typePath(view, dir + QStringLiteral("/하위"));
        QTest::keyClick(view, Qt::Key_Return);
        // The wait matters for the next step: c.wav is typed without a folder and is resolved
        // against the one shown. Once dir/하위 is open, it becomes dir/하위/c.wav.
        ASSERT_TRUE(waitUntil([&] { return text(view, QStringLiteral("chooser-folder")) == dir + QStringLiteral("/하위"); }, 8000));
        typePath(view, QStringLiteral("c.wav"));
        QTest::keyClick(view, Qt::Key_Return);
        ASSERT_TRUE(waitUntil([&] { return chosen.value.has_value(); }, 8000));
        EXPECT_EQ(*chosen.value, QStringList{dir + QStringLiteral("/하위/c.wav")});
    }
    EXPECT_EQ(orv::host::panelStartFolder(), dir + QStringLiteral("/하위"));
    {
        // A folder: up from the remembered one, select it, accept.
        Answer<QStringList> chosen;
        auto running = keep(panels->openFiles({QStringLiteral("추가"), false, true}), chosen);
        QQuickView* view = waitDialog();
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(text(view, QStringLiteral("chooser-folder")), dir + QStringLiteral("/하위"));
        ASSERT_TRUE(click(view, QStringLiteral("chooser-up")));
        // No wait is needed after going up, as click() waits for this row to be listed. One click
        // selects the folder without entering it, and accepting then returns the folder itself.
        ASSERT_TRUE(click(view, QStringLiteral("chooser-row-보관")));
        ASSERT_TRUE(click(view, QStringLiteral("chooser-accept")));
        ASSERT_TRUE(waitUntil([&] { return chosen.value.has_value(); }, 8000));
        EXPECT_EQ(*chosen.value, QStringList{dir + QStringLiteral("/보관")});
    }
    {
        // A path that does not exist says so and the dialog stays.
        Answer<QStringList> chosen;
        auto running = keep(panels->openFiles({QStringLiteral("업로드"), true}), chosen);
        QQuickView* view = waitDialog();
        ASSERT_NE(view, nullptr);
        typePath(view, QStringLiteral("없는.wav"));
        QTest::keyClick(view, Qt::Key_Return);
        ASSERT_TRUE(waitUntil([&] { return text(view, QStringLiteral("chooser-message")) == QStringLiteral("찾을 수 없습니다: 없는.wav"); }, 8000));
        EXPECT_FALSE(chosen.value.has_value());
        // The path that was not found left the panel open, so there is still something for Escape
        // to cancel; the answer is the empty list.
        QTest::keyClick(view, Qt::Key_Escape);
        ASSERT_TRUE(waitUntil([&] { return chosen.value.has_value(); }, 8000));
        EXPECT_EQ(*chosen.value, QStringList());
    }
    {
        Answer<std::optional<QString>> saved;
        auto running = keep(panels->saveFile(QStringLiteral("회의.txt")), saved);
        QQuickView* view = waitDialog();
        ASSERT_NE(view, nullptr);
        ASSERT_TRUE(click(view, QStringLiteral("chooser-cancel")));
        ASSERT_TRUE(waitUntil([&] { return saved.value.has_value(); }, 8000));
        // The outer value shows that the panel ended, the inner emptiness that nothing was chosen.
        EXPECT_EQ(*saved.value, std::nullopt);
    }
    // The folder dir/보관 was picked two panels earlier and left its parent, dir, remembered. The
    // two cancelled panels since then must not have changed that.
    EXPECT_EQ(orv::host::panelStartFolder(), dir);
    // Picking the folder and cancelling the save must leave nothing behind in it.
    EXPECT_TRUE(QDir(dir + QStringLiteral("/보관")).isEmpty());
}

// A save into another folder under a typed name; over an existing file the
// dialog proposes a free name and asks before it replaces.
TEST_F(FilePanelsTest, TheDialogSavesToAnotherFolderAndAsksBeforeReplacing)
{
    makePanels(false);
    QSettings().setValue(QStringLiteral("filePanels/lastFolder"), dir);
    {
        Answer<std::optional<QString>> saved;
        auto running = keep(panels->saveFile(QStringLiteral("회의.txt")), saved);
        QQuickView* view = waitDialog();
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(view->title(), QStringLiteral("파일 저장"));
        EXPECT_EQ(text(view, QStringLiteral("chooser-accept")), QStringLiteral("저장"));
        EXPECT_EQ(text(view, QStringLiteral("chooser-path")), QStringLiteral("회의.txt"));
        // Entering another folder must keep the proposed file name in the path field, as the check
        // after the wait confirms.
        ASSERT_TRUE(doubleClick(view, QStringLiteral("chooser-row-보관")));
        ASSERT_TRUE(waitUntil([&] { return text(view, QStringLiteral("chooser-folder")) == dir + QStringLiteral("/보관"); }, 8000));
        EXPECT_EQ(text(view, QStringLiteral("chooser-path")), QStringLiteral("회의.txt"));
        typePath(view, QStringLiteral("주간 보고.txt"));
        screenshot(view, QStringLiteral("file-chooser-save-other-folder"));
        QTest::keyClick(view, Qt::Key_Return);
        ASSERT_TRUE(waitUntil([&] { return saved.value.has_value(); }, 8000));
        EXPECT_EQ(*saved.value, std::optional<QString>(dir + QStringLiteral("/보관/주간 보고.txt")));
    }
    EXPECT_EQ(orv::host::panelStartFolder(), dir + QStringLiteral("/보관"));
    // Makes the file the last save named, so that the next save finds the name taken.
    touch(dir + QStringLiteral("/보관/주간 보고.txt"));
    {
        Answer<std::optional<QString>> saved;
        auto running = keep(panels->saveFile(QStringLiteral("주간 보고.txt")), saved);
        QQuickView* view = waitDialog();
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(text(view, QStringLiteral("chooser-path")), QStringLiteral("주간 보고 (2).txt"));
        // Puts the taken name back over the free one proposed; accepting it must now bring up the
        // question and not an answer.
        typePath(view, QStringLiteral("주간 보고.txt"));
        ASSERT_TRUE(click(view, QStringLiteral("chooser-accept")));
        ASSERT_TRUE(waitUntil([&] {
            return text(view, QStringLiteral("chooser-message")) == QStringLiteral("‘주간 보고.txt’ 파일이 이미 있습니다. 바꾸시겠습니까?");
        }, 8000));
        screenshot(view, QStringLiteral("file-chooser-replace"));
        // One "취소" on screen: the question's own answer says what it keeps.
        EXPECT_EQ(text(view, QStringLiteral("chooser-keep")), QStringLiteral("바꾸지 않음"));
        // Declining leaves the dialog open with the typed name still in the field, so accepting
        // once more asks the same question again.
        ASSERT_TRUE(click(view, QStringLiteral("chooser-keep")));
        EXPECT_FALSE(saved.value.has_value());
        ASSERT_TRUE(click(view, QStringLiteral("chooser-accept")));
        // The question's row comes back; its buttons are placed in the next frame.
        ASSERT_TRUE(waitUntil([&] { return !text(view, QStringLiteral("chooser-message")).isEmpty(); }, 8000));
        // click() works out its point from the button's geometry; before the row is laid out that
        // point could miss the button.
        QTest::qWait(100);
        // Agreeing returns the taken path as typed, without a number.
        ASSERT_TRUE(click(view, QStringLiteral("chooser-replace")));
        ASSERT_TRUE(waitUntil([&] { return saved.value.has_value(); }, 8000));
        EXPECT_EQ(*saved.value, std::optional<QString>(dir + QStringLiteral("/보관/주간 보고.txt")));
    }
    {
        // A new folder made in the dialog is entered and saved into.
        Answer<std::optional<QString>> saved;
        auto running = keep(panels->saveFile(QStringLiteral("회의.md")), saved);
        QQuickView* view = waitDialog();
        ASSERT_NE(view, nullptr);
        ASSERT_TRUE(click(view, QStringLiteral("chooser-new-folder")));
        QQuickItem* name = item(view, QStringLiteral("chooser-new-folder-name"));
        ASSERT_NE(name, nullptr);
        // The name field has to hold the focus first, or the typed folder name would go elsewhere.
        ASSERT_TRUE(waitUntil([&] { return name->hasActiveFocus(); }, 8000));
        for (const QChar c : QStringLiteral("새 묶음"))
            QTest::sendKeyEvent(QTest::Click, view, c == u' ' ? Qt::Key_Space : Qt::Key_unknown, QString(c), Qt::NoModifier);
        // Confirms the new folder; the dialog then enters it and keeps the proposed file name, so
        // the next Return accepts the save there.
        QTest::keyClick(view, Qt::Key_Return);
        ASSERT_TRUE(waitUntil([&] { return text(view, QStringLiteral("chooser-folder")) == dir + QStringLiteral("/보관/새 묶음"); }, 8000));
        EXPECT_EQ(text(view, QStringLiteral("chooser-path")), QStringLiteral("회의.md"));
        QTest::keyClick(view, Qt::Key_Return);
        ASSERT_TRUE(waitUntil([&] { return saved.value.has_value(); }, 8000));
        EXPECT_EQ(*saved.value, std::optional<QString>(dir + QStringLiteral("/보관/새 묶음/회의.md")));
    }
}

// The host's channel methods over the panels the services make themselves,
// on the session bus the program finds in its environment.
TEST_F(FilePanelsTest, TheMeetingMethodsUseTheProgramsPanels)
{
    ASSERT_TRUE(session.start(true)) << session.error().toStdString();
    // The services open their own bus connection, so makePanels is not used and the address must
    // be in the environment before they are built.
    session.exportAddress();
    orv::host::MeetingServices::Deps deps;
    deps.callApp = [](const QString&, orv::Value) {};
    deps.levels = [] { return orv::host::HudLevels::Levels{}; };
    deps.window = [] { return nullptr; };
    orv::host::MeetingServices services(std::move(deps));

    session.answer(QStringList{dir + QStringLiteral("/a.wav")});
    // The answer is a list even for a single file.
    const orv::Value picked = orv::test::runTask(services.handle({QStringLiteral("pickAudioFiles"), {}}));
    EXPECT_EQ(picked, orv::Value(orv::ValueList{orv::Value(dir + QStringLiteral("/a.wav"))}));
    EXPECT_EQ(option(session.requests().last(), "accept_label"), QStringLiteral("업로드"));

    touch(dir + QStringLiteral("/note.txt"));
    session.answer(QStringLiteral("accept"));
    // A number is no usable name, so the method falls back to note.txt. That file was just made in
    // dir, the folder remembered from the pick above, so the proposal becomes note (2).txt.
    const orv::Value saved = orv::test::runTask(services.handle({QStringLiteral("saveFilePanel"), orv::Value(int64_t(3))}));
    EXPECT_EQ(saved, orv::Value(dir + QStringLiteral("/note (2).txt")));
    EXPECT_EQ(option(session.requests().last(), "current_name"), QStringLiteral("note (2).txt"));
    session.answer(QStringLiteral("cancel"));
    // A cancelled save is reported to the caller as an empty Value, not as an empty string.
    EXPECT_EQ(orv::test::runTask(services.handle({QStringLiteral("saveFilePanel"), orv::Value(QStringLiteral("x.md"))})),
              orv::Value());
}

// The number goes before the ending and counts up from 2 to the first free name: with a.txt and a
// (2).txt taken, a.txt gives a (3).txt. README has no ending and .hidden starts with its one dot,
// so both get the number at the end. A free name such as b.txt comes back unchanged.
TEST(FreeFileName, NumbersOnlyTakenNames)
{
    QTemporaryDir d;
    for (const char* name : {"a.txt", "a (2).txt", "노트.zip", "README", ".hidden"})
        touch(d.filePath(QString::fromUtf8(name)));
    const struct {
        const char* name;
        const char* want;
    } cases[] = {{"b.txt", "b.txt"},       {"a.txt", "a (3).txt"}, {"노트.zip", "노트 (2).zip"},
                 {"README", "README (2)"}, {".hidden", ".hidden (2)"}};
    for (const auto& c : cases)
        EXPECT_EQ(orv::host::freeFileName(d.path(), QString::fromUtf8(c.name)), QString::fromUtf8(c.want)) << c.name;
}

}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Declared before the application so that it is destroyed after it, and started first because
    // the application connects to the display as it is built.
    orv::test::XvfbServer server;
    if (!server.startAsDisplay(1280, 800))
        return 1;
    // Read when QGuiApplication is constructed, so setting it later would have no effect.
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    // These two names decide where a plain QSettings() stores its values, so they are set before
    // any test clears or writes the settings.
    QGuiApplication::setOrganizationName(QStringLiteral("Kestrin"));
    QGuiApplication::setApplicationName(QStringLiteral("Orvane"));
    return RUN_ALL_TESTS();
}
