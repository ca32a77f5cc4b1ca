// The real main window over the locator the app builds (its own catalog, a
// real database on a temporary HOME, nothing faked but the start-up stage
// that lets the gate show the window), driven by object names: the live
// note's briefing and reference cards, the dock's bookmark and home's state.
// Screenshots go to $ORVANE_SCREENSHOT_DIR when that is set.

#include "app/database/app_database.h"
#include "app/database/meeting_repository.h"
#include "app/screens/home/models/home_calendar_model.h"
#include "app/screens/home/models/home_view_model.h"
#include "app/screens/shared/models/icon_font.h"
#include "app/screens/home/models/live_transcript_model.h"
#include "app/screens/home/models/main_window_state.h"
#include "app/screens/home/models/navigation_state.h"
#include "app/startup/meeting_references.h"
#include "app/startup/screen_sources.h"
#include "app/startup/service_locator.h"
#include "app/startup/startup_gate.h"
#include "app/startup/wiring_screens.h"
#include "app/screens/note/models/note_screens.h"
#include "tests/support/quick_items.h"
#include "tests/app/startup/main_window_harness.h"
#include "tests/support/run_task.h"
#include "tests/support/test_env.h"
#include "tests/support/wait_until.h"

#include <QDir>
#include <QInputMethodEvent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace orv::test {
namespace {

class MainWindowLiveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        // Each case runs in its own process (ctest), so the environment is ours.
        const QString h = home.path();
        for (const auto& [name, path] : std::vector<std::pair<const char*, QString>>{
                 {"HOME", h},
                 {"XDG_CONFIG_HOME", h + QStringLiteral("/.config")},
                 {"XDG_DATA_HOME", h + QStringLiteral("/.local/share")},
                 {"XDG_CACHE_HOME", h + QStringLiteral("/.cache")},
                 {"XDG_RUNTIME_DIR", h + QStringLiteral("/run")}}) {
            QDir().mkpath(path);
            qputenv(name, path.toUtf8());
        }
        AppPaths paths(h + QStringLiteral("/support"));
        runTask(paths.ensureDirectories({}));
        auto db = std::make_shared<AppDatabase>(paths.databaseFile());
        locator = std::make_unique<ServiceLocator>(
            ServiceLocator::Deps{paths, db, std::nullopt, {}, nullptr, [](const QString&) {}, nullptr});
        meetings = locator->services().get<MeetingRepository>();
        ui.show(*locator, QSize(1600, 1000));
    }
    void TearDown() override { runTask(locator->disposeOnce()); }

    // The item under the name in the window, popups included, once shown.
    QQuickItem* waitFor(const QString& name)
    {
        QQuickItem* item = nullptr;
        waitUntil([&] { return (item = findVisible(window.contentItem(), name)) != nullptr; });
        return item;
    }
    bool click(const QString& name)
    {
        QQuickItem* item = waitFor(name);
        if (!item)
            return false;
        // Let a popup finish opening before it takes the press.
        QTest::qWait(50);
        clickCenter(&window, item);
        return true;
    }
    void screenshot(const QString& name)
    {
        const QString out = qEnvironmentVariable("ORVANE_SCREENSHOT_DIR");
        if (!out.isEmpty())
            window.grabWindow().save(out + QStringLiteral("/") + name + QStringLiteral(".png"));
    }
    // An ended meeting of the past, as the reference search sees it.
    QString pastMeeting(const QString& title, qint64 startedAt, const QString& participants = {})
    {
        NewMeetingOptions options;
        options.participants = participants;
        const QString id = runTask(meetings->createMeeting({AudioSource::mic}, startedAt, title, options));
        runTask(meetings->setStatus(id, QStringLiteral("ended"), startedAt + 60000));
        return id;
    }
    // A meeting being recorded, its note open on the live screen.
    QString openLiveNote(const QString& title)
    {
        const QString id = runTask(meetings->createMeeting({AudioSource::mic, AudioSource::system},
                                                           QDateTime::currentMSecsSinceEpoch(), title));
        models->liveNote()->follow(id);
        models->mainWindowState()->navigation().openNote(id);
        return id;
    }

    QTemporaryDir home;
    std::unique_ptr<ServiceLocator> locator;
    std::shared_ptr<MeetingRepository> meetings;
    MainWindowHarness ui;
    ScreenModels*& models = ui.models;
    QQuickWindow& window = ui.window;
    QQuickItem*& screen = ui.screen;
};

TEST_F(MainWindowLiveTest, TheBriefingDialogOpensFromTheLiveNoteAndSavesItsTerms)
{
    const QString id = openLiveNote(QStringLiteral("3분기 양산 점검"));
    ASSERT_TRUE(click(QStringLiteral("briefing-open")));
    QQuickItem* field = waitFor(QStringLiteral("briefing-text"));
    ASSERT_NE(field, nullptr);
    field->forceActiveFocus();
    // Korean text arrives through the input method, as committed text.
    QInputMethodEvent typed;
    typed.setCommitString(QStringLiteral("HBM3E 양산 점검과 TSV 공정 일정"));
    QCoreApplication::sendEvent(window.activeFocusItem() ? static_cast<QObject*>(window.activeFocusItem()) : field, &typed);
    ASSERT_TRUE(waitUntil([&] { return field->property("text").toString().contains(QLatin1String("TSV")); }));
    screenshot(QStringLiteral("live-briefing-dialog"));
    ASSERT_TRUE(click(QStringLiteral("briefing-save")));

    // Without terms the save mines them from the material, and the row keeps both.
    ASSERT_TRUE(waitUntil([&] {
        const auto row = runTask(meetings->getMeeting(id));
        return row && row->briefTerms().has_value();
    }));
    const auto row = runTask(meetings->getMeeting(id));
    EXPECT_EQ(row->briefing().value_or(QString()), QStringLiteral("HBM3E 양산 점검과 TSV 공정 일정"));
    const QString terms = row->briefTerms().value_or(QString());
    EXPECT_TRUE(terms.contains(QLatin1String("HBM3E")) && terms.contains(QLatin1String("TSV"))) << terms.toStdString();
    EXPECT_TRUE(waitUntil([&] { return findVisible(window.contentItem(), QStringLiteral("briefing-dialog")) == nullptr; }));
    // The card follows the stored row.
    QQuickItem* summary = waitFor(QStringLiteral("briefing-summary"));
    ASSERT_NE(summary, nullptr);
    EXPECT_TRUE(waitUntil([&] { return summary->property("text").toString().startsWith(QStringLiteral("용어 ")); }))
        << summary->property("text").toString().toStdString();
}

TEST_F(MainWindowLiveTest, TheReferencePickerListsStoredMeetingsAndPinsTheChoice)
{
    const QDateTime now = QDateTime::currentDateTime();
    const QString weekly = pastMeeting(QStringLiteral("제품 주간 회의"), now.addDays(-7).toMSecsSinceEpoch(),
                                       QStringLiteral("오하린, 서도윤"));
    const QString review = pastMeeting(QStringLiteral("디자인 리뷰"), now.addDays(-2).toMSecsSinceEpoch());
    // Neither recorded nor trashed meetings are offered.
    const QString trashed = pastMeeting(QStringLiteral("버린 회의"), now.addDays(-1).toMSecsSinceEpoch());
    runTask(meetings->trash(trashed));
    const QString id = openLiveNote(QStringLiteral("제품 주간 회의"));

    // The automatic choice: the meeting of the same title.
    QQuickItem* summary = waitFor(QStringLiteral("related-summary"));
    ASSERT_NE(summary, nullptr);
    EXPECT_TRUE(waitUntil([&] {
        return summary->property("text").toString() == QStringLiteral("자동 (비슷한 회의) 1개: 제품 주간 회의");
    })) << summary->property("text").toString().toStdString();
    screenshot(QStringLiteral("live-note-cards"));

    ASSERT_TRUE(click(QStringLiteral("related-pick")));
    ASSERT_NE(waitFor(QStringLiteral("reference-") + weekly), nullptr);
    ASSERT_NE(waitFor(QStringLiteral("reference-") + review), nullptr);
    EXPECT_EQ(findVisible(window.contentItem(), QStringLiteral("reference-") + trashed), nullptr);
    EXPECT_EQ(findVisible(window.contentItem(), QStringLiteral("reference-") + id), nullptr);
    screenshot(QStringLiteral("live-reference-picker"));
    ASSERT_TRUE(click(QStringLiteral("reference-") + review));
    QQuickItem* save = waitFor(QStringLiteral("reference-save"));
    ASSERT_NE(save, nullptr);
    EXPECT_TRUE(waitUntil([&] { return save->property("text").toString() == QStringLiteral("1개 참조"); }));
    ASSERT_TRUE(click(QStringLiteral("reference-save")));

    MeetingReferences refs(locator->database(), meetings);
    EXPECT_TRUE(waitUntil([&] { return runTask(refs.referenceIds(id)) == QStringList{review}; }));
    EXPECT_TRUE(waitUntil([&] {
        return summary->property("text").toString() == QStringLiteral("고른 회의 1개: 디자인 리뷰");
    })) << summary->property("text").toString().toStdString();

    // The note as it looks with material and lines, for the eye.
    runTask(meetings->saveBriefing(id, QStringLiteral("안건: 수율 개선안"),
                                   {QStringLiteral("HBM3E"), QStringLiteral("TSV"), QStringLiteral("수율")}));
    runTask(meetings->addSegment(id, AudioSource::mic, 0, 2000, QStringLiteral("지난주 결정한 일정부터 보겠습니다.")));
    runTask(meetings->addSegment(id, AudioSource::system, 2500, 5000, QStringLiteral("TSV 공정은 다음 달로 밀렸습니다.")));
    QQuickItem* briefing = waitFor(QStringLiteral("briefing-summary"));
    ASSERT_NE(briefing, nullptr);
    EXPECT_EQ(briefing->property("text").toString(), QStringLiteral("용어 3개: HBM3E, TSV, 수율"));
    ASSERT_TRUE(waitUntil([&] { return models->liveNote()->transcript()->count() == 2; }));
    QTest::qWait(100);
    screenshot(QStringLiteral("live-note-cards-chosen"));
}

TEST_F(MainWindowLiveTest, TheDockBookmarkStoresAMarkAndNeverRemovesOne)
{
    const QString id = openLiveNote(QStringLiteral("북마크 회의"));
    ASSERT_TRUE(click(QStringLiteral("live-bookmark")));
    ASSERT_TRUE(waitUntil([&] { return runTask(meetings->getMarks(id)).size() == 1; }));
    const auto marks = runTask(meetings->getMarks(id));
    EXPECT_EQ(marks.front().kind(), QStringLiteral("bookmark"));
    // Idle controller: the elapsed recording time is 0.
    EXPECT_EQ(marks.front().atMs(), 0);
    // A second press at the same moment marks it again rather than removing
    // the first mark.
    ASSERT_TRUE(waitUntil([&] { return models->liveNote()->marks().size() == 1; }));
    ASSERT_TRUE(click(QStringLiteral("live-bookmark")));
    ASSERT_TRUE(waitUntil([&] { return runTask(meetings->getMarks(id)).size() == 2; }));
    for (const NoteMarkRow& mark : runTask(meetings->getMarks(id)))
        EXPECT_EQ(mark.content(), QString());
}

TEST_F(MainWindowLiveTest, HomeKeepsItsFilterAcrossSectionsAndResetsAfterLeavingHome)
{
    HomeViewModel* homeModel = models->homeModel();
    HomeCalendarModel* calendar = homeModel->calendar();
    const QDate today = QDate::currentDate();
    ASSERT_TRUE(click(QStringLiteral("home-tab-live")));
    ASSERT_TRUE(waitUntil([&] { return homeModel->filterName() == QLatin1String("live"); }));
    ASSERT_TRUE(click(QStringLiteral("cal-next")));
    ASSERT_TRUE(waitUntil([&] { return calendar->month() == QDate(today.year(), today.month(), 1).addMonths(1); }));

    // Another section keeps the home page alive, and its state with it.
    ASSERT_TRUE(click(QStringLiteral("nav-settings")));
    ASSERT_TRUE(waitUntil([&] { return findVisible(screen, QStringLiteral("home")) == nullptr; }));
    ASSERT_TRUE(click(QStringLiteral("nav-home")));
    ASSERT_NE(waitFor(QStringLiteral("home")), nullptr);
    EXPECT_EQ(homeModel->filterName(), QStringLiteral("live"));

    // Another library view removes the page; coming back starts afresh.
    ASSERT_TRUE(click(QStringLiteral("nav-all")));
    ASSERT_TRUE(waitUntil([&] { return findVisible(screen, QStringLiteral("home")) == nullptr; }));
    ASSERT_TRUE(click(QStringLiteral("nav-home")));
    ASSERT_NE(waitFor(QStringLiteral("home")), nullptr);
    EXPECT_TRUE(waitUntil([&] { return homeModel->filterName() == QLatin1String("all"); }));
    EXPECT_EQ(calendar->month(), QDate(today.year(), today.month(), 1));
    EXPECT_EQ(calendar->selectedDay(), today);
}

// A filter with none of its kind says so, not that there is no note at all;
// the notes of the other kind come back with 최근 생성.
TEST_F(MainWindowLiveTest, HomesFilterSaysWhatItFindsNoneOf)
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    for (int i = 0; i < 3; ++i)
        pastMeeting(QStringLiteral("회의 %1").arg(i + 1), now - (i + 1) * 3'600'000);
    HomeViewModel* homeModel = models->homeModel();
    const auto emptyTexts = [&]() -> QStringList {
        QQuickItem* empty = findVisible(screen, QStringLiteral("home-empty"));
        if (!empty)
            return {};
        QQuickItem* title = findVisible(empty, QStringLiteral("empty-title"));
        QQuickItem* hint = findVisible(empty, QStringLiteral("empty-hint"));
        return {title ? title->property("text").toString() : QString(), hint ? hint->property("text").toString() : QString()};
    };
    ASSERT_TRUE(waitUntil([&] { return homeModel->rowCount() == 3; }));
    EXPECT_TRUE(emptyTexts().isEmpty());
    ASSERT_TRUE(click(QStringLiteral("home-tab-upload")));
    ASSERT_TRUE(waitUntil([&] { return !emptyTexts().isEmpty(); }));
    EXPECT_EQ(emptyTexts(), (QStringList{QStringLiteral("파일 업로드로 만든 노트가 없습니다"),
                                         QStringLiteral("다른 노트는 최근 생성에서 볼 수 있습니다.")}));
    screenshot(QStringLiteral("home-upload-filter-empty"));
    ASSERT_TRUE(click(QStringLiteral("home-tab-all")));
    EXPECT_TRUE(waitUntil([&] { return emptyTexts().isEmpty() && homeModel->rowCount() == 3; }));
}

// The note family is wired: an ended note opens on its page over the real
// repositories, a recording one on the page's live layout.
TEST_F(MainWindowLiveTest, NotesOpenOnTheNotePage)
{
    ASSERT_NE(models->noteScreens(), nullptr);
    EXPECT_EQ(screen->property("noteScreens").value<QObject*>(), static_cast<QObject*>(models->noteScreens()));
    const QString ended = pastMeeting(QStringLiteral("지난 주간 회의"), QDateTime::currentMSecsSinceEpoch() - 86400000);
    const qint64 line = runTask(meetings->addSegment(ended, AudioSource::mic, 0, 2000, QStringLiteral("지난 회의 첫 줄")));
    models->mainWindowState()->navigation().openNote(ended);
    ASSERT_TRUE(waitFor(QStringLiteral("note-page-root")));
    QQuickItem* title = waitFor(QStringLiteral("pane-title"));
    ASSERT_TRUE(title);
    EXPECT_EQ(title->property("text").toString(), QStringLiteral("지난 주간 회의"));
    EXPECT_TRUE(waitFor(QStringLiteral("line-") + QString::number(line)));
    // No recording on disk: the player says so.
    EXPECT_TRUE(waitFor(QStringLiteral("player-none")));
    screenshot(QStringLiteral("note-page-real"));

    openLiveNote(QStringLiteral("녹음 중인 회의"));
    EXPECT_TRUE(waitFor(QStringLiteral("note-live")));
}

}  // namespace
}  // namespace orv::test
