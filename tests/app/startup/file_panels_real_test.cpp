// The program's file panels behind the real main window: the host's services
// installed as host/main.cpp installs them, on a private session bus whose
// stand-in file chooser portal answers. "파일 추가" of the sources section and
// the note downloads reach the portal and write where it answered.

#include "app/database/app_database.h"
#include "app/database/meeting_repository.h"
#include "app/export/note_downloads.h"
#include "app/export/note_export_services.h"
#include "app/knowledge/documents/document_store.h"
#include "app/screens/home/models/main_window_state.h"
#include "app/core/host_queries.h"
#include "app/screens/shared/models/app_theme.h"
#include "app/startup/service_locator.h"
#include "host/audio/meeting_native.h"
#include "host/services/host_services.h"
#include "tests/app/startup/main_window_harness.h"
#include "tests/support/file_portal_session.h"
#include "tests/support/run_task.h"
#include "tests/support/test_env.h"
#include "tests/support/wait_until.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QJsonArray>
#include <QJsonObject>
#include <QQuickView>
#include <QScreen>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace orv::test {
namespace {

QString option(const QJsonObject& request, const char* key)
{
    return request.value(QStringLiteral("options")).toObject().value(QLatin1String(key)).toVariant().toString();
}

// The app's own small window of that root, when one is shown.
QQuickView* shownView(const QString& rootName)
{
    for (QWindow* w : QGuiApplication::topLevelWindows())
        if (auto* view = qobject_cast<QQuickView*>(w))
            if (view->isVisible() && view->rootObject() && view->rootObject()->objectName() == rootName)
                return view;
    return nullptr;
}

class FilePanelsRealTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        useHome(home.path());
        // Before anything opens the session bus.
        ASSERT_TRUE(portal.start(withPortal)) << portal.error().toStdString();
        portal.exportAddress();
        paths = AppPaths(home.path() + QStringLiteral("/support"));
        runTask(paths.ensureDirectories({}));
        auto db = std::make_shared<AppDatabase>(paths.databaseFile());
        locator = std::make_unique<ServiceLocator>(
            ServiceLocator::Deps{paths, db, std::nullopt, {}, nullptr, [](const QString&) {}, nullptr});
        auto& bridge = host::installMeetingBridge(Messenger::instance(), &harness.window);
        host::installHostServices(Messenger::instance(), bridge, &harness.window);
        harness.show(*locator, QSize(1280, 820));
        meetings = locator->services().get<MeetingRepository>();
    }
    void TearDown() override { runTask(locator->disposeOnce()); }

    QQuickItem* find(const QString& name) { return findVisible(harness.window.contentItem(), name); }
    // The window away from the screen's corner and within the screen (the
    // test platform's screen is small), so that a dialog left at the corner
    // or kept off the window shows.
    void moveWindow()
    {
        const QRect screen = harness.window.screen()->availableGeometry();
        const QRect at(screen.topLeft() + QPoint(100, 80),
                       QSize(std::min(1100, screen.width() - 200), std::min(720, screen.height() - 160)));
        harness.window.setGeometry(at);
        ASSERT_TRUE(waitUntil([&] { return harness.window.geometry() == at; }));
        ASSERT_TRUE(screen.contains(at));
    }
    // A dialog of the app belongs to the main window: over its middle and
    // modal to it.
    void expectChildOfWindow(QQuickView* view)
    {
        EXPECT_EQ(view->transientParent(), &harness.window);
        EXPECT_EQ(view->modality(), Qt::WindowModal);
        const QPoint offset = view->geometry().center() - harness.window.geometry().center();
        EXPECT_LE(offset.manhattanLength(), 2) << offset.x() << "," << offset.y();
    }
    // The main window with the dialog drawn where it stands over it, in the
    // light and the dark theme, when ORVANE_SCREENSHOT_DIR is set.
    void shotOver(QQuickView* view, const QString& name)
    {
        const QString dir = qEnvironmentVariable("ORVANE_SCREENSHOT_DIR");
        if (dir.isEmpty())
            return;
        for (const char* mode : {"light", "dark"}) {
            Themes::instance()->setMode(QLatin1String(mode));
            QTest::qWait(200);
            // The screen area both windows cover, each where it stands.
            const QRect main = harness.window.geometry();
            const QRect area = main.united(view->geometry()).adjusted(-20, -20, 20, 20);
            QImage shot(area.size(), QImage::Format_RGB32);
            shot.fill(QColor(0x5a, 0x5f, 0x66));
            QPainter paint(&shot);
            paint.drawImage(main.topLeft() - area.topLeft(), harness.window.grabWindow());
            paint.fillRect(QRect(main.topLeft() - area.topLeft(), main.size()), QColor(0, 0, 0, 40));
            paint.drawImage(view->position() - area.topLeft(), view->grabWindow());
            paint.end();
            shot.save(dir + QLatin1Char('/') + name + QLatin1Char('-') + QLatin1String(mode) + QStringLiteral(".png"));
        }
        Themes::instance()->setMode(QStringLiteral("light"));
    }
    // Presses "파일 추가" of the sources section.
    void pressAddFiles()
    {
        harness.models->mainWindowState()->setSection(Section::sources);
        QQuickItem* add = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (add = find(QStringLiteral("add-files"))) != nullptr; }));
        clickCenter(&harness.window, add);
    }
    // The filters of a portal request: (label, first glob) each.
    static QList<QPair<QString, QString>> filtersOf(const QJsonObject& request)
    {
        QList<QPair<QString, QString>> out;
        const QJsonArray filters = request.value(QStringLiteral("options")).toObject().value(QStringLiteral("filters")).toArray();
        for (const QJsonValue& f : filters)
            out.append({f.toArray().at(0).toString(), f.toArray().at(1).toArray().at(0).toArray().at(1).toString()});
        return out;
    }
    static QStringList globsOf(const QJsonObject& request, int filter)
    {
        QStringList out;
        const QJsonArray filters = request.value(QStringLiteral("options")).toObject().value(QStringLiteral("filters")).toArray();
        for (const QJsonValue& rule : filters.at(filter).toArray().at(1).toArray())
            out << rule.toArray().at(1).toString();
        return out;
    }

    bool withPortal = true;
    QTemporaryDir home;
    FilePortalSession portal;
    AppPaths paths{QString()};
    std::unique_ptr<ServiceLocator> locator;
    MainWindowHarness harness;
    std::shared_ptr<MeetingRepository> meetings;
};

TEST_F(FilePanelsRealTest, AddingFilesGoesThroughTheDesktopChooser)
{
    const QString report = home.path() + QStringLiteral("/보고서.md");
    {
        QFile f(report);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("# 분기 보고서\n매출이 늘었습니다.\n");
    }
    portal.answer(QStringList{report});
    moveWindow();
    pressAddFiles();
    // Files or folders first, then the desktop's chooser for files.
    QQuickView* question = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (question = shownView(QStringLiteral("pick-kind"))) != nullptr; }));
    expectChildOfWindow(question);
    shotOver(question, QStringLiteral("files-or-folders"));
    QQuickItem* files = findVisible(question->rootObject(), QStringLiteral("pick-files"));
    ASSERT_NE(files, nullptr);
    clickCenter(question, files);

    const auto pending = [&] {
        return runTask(locator->services().get<DocumentStore>()->documentsWithStatus({QStringLiteral("pending")}));
    };
    ASSERT_TRUE(waitUntil([&] { return pending().size() == 1; }, 10000));
    EXPECT_EQ(pending().front().name, QStringLiteral("보고서.md"));
    ASSERT_EQ(portal.requests().size(), 1);
    const QJsonObject request = portal.requests().front();
    EXPECT_EQ(request.value(QStringLiteral("method")).toString(), QStringLiteral("OpenFile"));
    EXPECT_EQ(option(request, "accept_label"), QStringLiteral("추가"));
    EXPECT_EQ(option(request, "multiple"), QStringLiteral("true"));
    EXPECT_EQ(option(request, "directory"), QStringLiteral("false"));
    // The formats the sources read first, then every file.
    const auto filters = filtersOf(request);
    ASSERT_EQ(filters.size(), 2);
    EXPECT_EQ(filters.at(0).first, QStringLiteral("문서 (PDF, Markdown, 텍스트, Word, PowerPoint, Excel)"));
    const QStringList globs = globsOf(request, 0);
    for (const char* glob : {"*.pdf", "*.PDF", "*.md", "*.txt", "*.docx", "*.pptx", "*.xlsx"})
        EXPECT_TRUE(globs.contains(QLatin1String(glob))) << glob;
    EXPECT_FALSE(globs.contains(QStringLiteral("*.wav")));
    EXPECT_EQ(filters.at(1), (QPair<QString, QString>{QStringLiteral("모든 파일"), QStringLiteral("*")}));
}

// Importing note files asks for note files alone: no files-or-folders
// question, the accept button says what happens, the note-file filter first.
TEST_F(FilePanelsRealTest, ImportingNoteFilesOffersTheNoteFileFilter)
{
    portal.answer(QStringLiteral("cancel"));
    harness.models->mainWindowState()->navigation().showView(LibraryView::received);
    QQuickItem* import = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (import = find(QStringLiteral("received-import"))) != nullptr; }));
    clickCenter(&harness.window, import);
    ASSERT_TRUE(waitUntil([&] { return portal.requests().size() == 1; }, 10000));
    EXPECT_EQ(shownView(QStringLiteral("pick-kind")), nullptr);
    const QJsonObject request = portal.requests().front();
    EXPECT_EQ(option(request, "accept_label"), QStringLiteral("가져오기"));
    EXPECT_EQ(option(request, "directory"), QStringLiteral("false"));
    const auto filters = filtersOf(request);
    ASSERT_EQ(filters.size(), 2);
    EXPECT_EQ(filters.at(0), (QPair<QString, QString>{QStringLiteral("노트 파일 (.sknote)"), QStringLiteral("*.sknote")}));
    EXPECT_EQ(filters.at(1).first, QStringLiteral("모든 파일"));
}

// Without the desktop's chooser the app's own dialog stands in: it too is a
// child of the main window, centred over it, and filters the same way.
class FilePanelsFallbackTest : public FilePanelsRealTest {
protected:
    FilePanelsFallbackTest() { withPortal = false; }
};

TEST_F(FilePanelsFallbackTest, TheAppsDialogOpensOverTheMainWindow)
{
    moveWindow();
    pressAddFiles();
    // Files and folders in one dialog: no question first.
    QQuickView* chooser = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (chooser = shownView(QStringLiteral("file-chooser"))) != nullptr; }, 10000));
    expectChildOfWindow(chooser);
    QQuickItem* filter = findVisible(chooser->rootObject(), QStringLiteral("chooser-filter"));
    ASSERT_NE(filter, nullptr);
    EXPECT_EQ(filter->property("currentText").toString(),
              QStringLiteral("문서 (PDF, Markdown, 텍스트, Word, PowerPoint, Excel)"));
    shotOver(chooser, QStringLiteral("file-dialog"));
    QQuickItem* cancel = findVisible(chooser->rootObject(), QStringLiteral("chooser-cancel"));
    ASSERT_NE(cancel, nullptr);
    clickCenter(chooser, cancel);
    EXPECT_TRUE(waitUntil([&] { return shownView(QStringLiteral("file-chooser")) == nullptr; }));
}

// The model import's pick is a file alone: no files-or-folders question, the
// dialog over the main window with its accept button saying "가져오기".
TEST_F(FilePanelsFallbackTest, TheModelFilePickOpensOverTheMainWindowWithoutAQuestion)
{
    moveWindow();
    std::optional<QStringList> picked;
    auto picking = [](std::optional<QStringList>& out) -> QCoro::Task<void> {
        out = co_await pickFilesAndFolders(PickPurpose::modelFile);
    }(picked);
    QQuickView* chooser = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (chooser = shownView(QStringLiteral("file-chooser"))) != nullptr; }, 10000));
    EXPECT_EQ(shownView(QStringLiteral("pick-kind")), nullptr);
    expectChildOfWindow(chooser);
    QQuickItem* accept = findVisible(chooser->rootObject(), QStringLiteral("chooser-accept"));
    ASSERT_NE(accept, nullptr);
    EXPECT_EQ(accept->property("text").toString(), QStringLiteral("가져오기"));
    shotOver(chooser, QStringLiteral("model-import"));
    QQuickItem* cancel = findVisible(chooser->rootObject(), QStringLiteral("chooser-cancel"));
    ASSERT_NE(cancel, nullptr);
    clickCenter(chooser, cancel);
    ASSERT_TRUE(waitUntil([&] { return picked.has_value(); }));
    EXPECT_TRUE(picked->isEmpty());
}

// With the file lock on (the default) the summary and the transcript of one
// note are both ZIPs, proposed under names that tell them apart, and neither
// replaces the other. A save goes to the folder and name the chooser
// answered; a cancelled one writes nothing.
TEST_F(FilePanelsRealTest, DownloadsWriteWhereTheChooserSaidAndNeverOverEachOther)
{
    const QString id = runTask(meetings->createMeeting({AudioSource::mic}, 1709600820000, QStringLiteral("주간 회의")));
    runTask(meetings->setStatus(id, QStringLiteral("ended"), 1709600880000));
    runTask(meetings->addSegment(id, AudioSource::mic, 0, 1000, QStringLiteral("첫 줄")));
    const MeetingRow meeting = *runTask(meetings->getMeeting(id));
    QStringList snacks;
    DownloadContext context;
    context.snack = [&snacks](QString text) { snacks << text; };
    context.summaryOptions = []() -> QCoro::Task<std::optional<std::pair<bool, bool>>> { co_return std::pair{true, true}; };
    context.transcriptOptions = []() -> QCoro::Task<std::optional<std::pair<bool, bool>>> { co_return std::pair{true, true}; };
    context.exportPassword = [](QString) -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("pw123456"); };
    NoteDownloads& downloads = *locator->noteExport().downloads;

    portal.answer(QStringLiteral("accept"));
    portal.answer(QStringLiteral("accept"));
    runTask(downloads.downloadNote(context, meeting, NoteDownload::summary));
    runTask(downloads.downloadNote(context, meeting, NoteDownload::transcript));
    ASSERT_EQ(portal.requests().size(), 2);
    EXPECT_EQ(option(portal.requests().at(0), "current_name"), QStringLiteral("주간 회의 (요약·메모).zip"));
    EXPECT_EQ(option(portal.requests().at(1), "current_name"), QStringLiteral("주간 회의 (음성 기록).zip"));
    EXPECT_EQ(option(portal.requests().at(1), "current_folder"), home.path());
    EXPECT_TRUE(QFileInfo(home.path() + QStringLiteral("/주간 회의 (요약·메모).zip")).size() > 0);
    EXPECT_TRUE(QFileInfo(home.path() + QStringLiteral("/주간 회의 (음성 기록).zip")).size() > 0);
    EXPECT_EQ(snacks, (QStringList{QStringLiteral("요약·메모 잠금 파일을 저장했습니다: 주간 회의 (요약·메모).zip"),
                                   QStringLiteral("음성 기록 잠금 파일을 저장했습니다: 주간 회의 (음성 기록).zip")}));

    // Another folder and name, then a cancel.
    const QString other = home.path() + QStringLiteral("/보관");
    ASSERT_TRUE(QDir().mkpath(other));
    portal.answer(QStringList{other + QStringLiteral("/기록.zip")});
    portal.answer(QStringLiteral("cancel"));
    runTask(downloads.downloadNote(context, meeting, NoteDownload::transcript));
    runTask(downloads.downloadNote(context, meeting, NoteDownload::summary));
    EXPECT_EQ(QDir(other).entryList(QDir::Files), QStringList{QStringLiteral("기록.zip")});
    EXPECT_EQ(option(portal.requests().at(3), "current_folder"), other);
    EXPECT_EQ(QDir(home.path()).entryList({QStringLiteral("*.zip")}, QDir::Files).size(), 2);
    EXPECT_EQ(snacks.size(), 3);
}

}  // namespace
}  // namespace orv::test
