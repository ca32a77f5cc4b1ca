// A real meeting on the note page: the app's own locator on a temporary
// HOME, the real meeting controller over a scripted host and whisper worker,
// and the real main window, driven by object names. The note stays the same
// page from the start of the recording to its ended layout.
// Screenshots go to $ORVANE_SCREENSHOT_DIR when that is set.

#include "tests/support/quick_items.h"
#include "app/database/app_database.h"
#include "app/database/meeting_repository.h"
#include "app/meeting/meeting_channel.h"
#include "app/meeting/meeting_recorder.h"
#include "app/meeting/audio_importer.h"
#include "app/meeting/meeting_controller.h"
#include "app/screens/home/models/main_window_state.h"
#include "app/screens/home/models/navigation_state.h"
#include "app/screens/note/models/note_screens.h"
#include "app/screens/shared/models/app_theme.h"
#include "app/speech/asr_service.h"
#include "app/speech/whisper_backend.h"
#include "app/startup/screen_sources.h"
#include "app/startup/service_locator.h"
#include "tests/app/meeting/capture_test_support.h"
#include "tests/app/startup/main_window_harness.h"
#include "tests/app/startup/recording_doubles.h"
#include "tests/support/run_task.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFont>
#include <cmath>
#include <QInputMethodEvent>
#include <QPointer>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace orv::test {
namespace {

class NoteLivePageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        // Each case runs in its own process (ctest), so the environment is ours.
        useHome(home.path());
        AppPaths paths(home.path() + QStringLiteral("/support"));
        runTask(paths.ensureDirectories({}));
        auto db = std::make_shared<AppDatabase>(paths.databaseFile());
        ServiceRegistry given;
        given.put(std::make_shared<MeetingChannel>(&messenger));
        given.put(std::make_shared<WhisperBackend>(nullptr, [this] { return std::make_unique<ScriptedWhisperWorker>(&loads); }));
        locator = std::make_unique<ServiceLocator>(
            ServiceLocator::Deps{paths, db, std::nullopt, std::move(given), nullptr, [](const QString&) {}, nullptr});
        meetings = locator->services().get<MeetingRepository>();
        controller = locator->services().get<MeetingController>();
        ASSERT_TRUE(controller);
        placeSpeechModels(*locator);

        ui.show(*locator, QSize(1600, 1000));
    }
    void TearDown() override
    {
        if (controller && (controller->phase() == MeetingPhase::recording || controller->phase() == MeetingPhase::paused))
            runTask(controller->stop(), 20'000);
        runTask(locator->disposeOnce());
    }

    // Starts a recording as the home's button does; the window opens its note.
    QString startMeeting()
    {
        runTask(controller->requestStart(), 20'000);
        EXPECT_EQ(controller->phase(), MeetingPhase::recording)
            << controller->errorText().value_or(QString()).toStdString();
        const QString id = controller->meetingId().value_or(QString());
        EXPECT_TRUE(waitUntil([&] { return models->mainWindowState()->navigation().selectedNoteText() == id; }));
        return id;
    }
    QQuickItem* waitFor(const QString& name)
    {
        QQuickItem* item = nullptr;
        waitUntil([&] { return (item = findVisible(window.contentItem(), name)) != nullptr; });
        return item;
    }
    bool shown(const QString& name) { return findVisible(window.contentItem(), name) != nullptr; }
    // A dialog takes presses once its opening has finished.
    bool waitOpened(const QString& name)
    {
        return waitUntil([&] {
            QObject* popup = window.contentItem()->findChild<QObject*>(name);
            return popup && popup->property("opened").toBool();
        });
    }
    bool click(const QString& name)
    {
        QQuickItem* item = waitFor(name);
        if (!item)
            return false;
        clickCenter(&window, item);
        return true;
    }
    // Korean text arrives through the input method, as committed text.
    void type(QQuickItem* field, const QString& text)
    {
        field->forceActiveFocus();
        QInputMethodEvent typed;
        typed.setCommitString(text);
        QCoreApplication::sendEvent(window.activeFocusItem() ? static_cast<QObject*>(window.activeFocusItem()) : field,
                                    &typed);
    }
    void screenshot(const QString& name)
    {
        const QString out = qEnvironmentVariable("ORVANE_SCREENSHOT_DIR");
        if (!out.isEmpty())
            window.grabWindow().save(out + QStringLiteral("/") + name + QStringLiteral(".png"));
    }
    std::vector<NoteMarkRow> marksOf(const QString& id, const QString& kind)
    {
        std::vector<NoteMarkRow> out;
        for (const NoteMarkRow& m : runTask(meetings->getMarks(id)))
            if (m.kind() == kind)
                out.push_back(m);
        return out;
    }

    QTemporaryDir home;
    Messenger messenger;
    FakeHost host{messenger};
    std::vector<WhisperConfig> loads;
    std::unique_ptr<ServiceLocator> locator;
    std::shared_ptr<MeetingRepository> meetings;
    std::shared_ptr<MeetingController> controller;
    MainWindowHarness ui;
    ScreenModels*& models = ui.models;
    QQuickWindow& window = ui.window;
};

TEST_F(NoteLivePageTest, ARecordingShowsItsLiveLayoutAndTheDockSteersTheRecorder)
{
    const QString id = startMeeting();
    runTask(meetings->saveMemoAndParticipants(id, QStringLiteral("안건 먼저"),
                                              QStringList{QStringLiteral("오하린"), QStringLiteral("서도윤")}));

    // The note's own page, live: header, meta editor with the cards, no ended actions.
    QPointer<QQuickItem> page = waitFor(QStringLiteral("note-page-root"));
    ASSERT_TRUE(page);
    NotePageModel* pageModel = models->noteScreens()->page();
    ASSERT_TRUE(pageModel);
    ASSERT_TRUE(waitUntil([&] { return pageModel->live(); }));
    QQuickItem* title = waitFor(QStringLiteral("pane-title"));
    ASSERT_TRUE(title);
    EXPECT_EQ(title->property("text").toString(), pageModel->title());
    EXPECT_TRUE(waitFor(QStringLiteral("note-created")));
    EXPECT_TRUE(waitFor(QStringLiteral("note-meta")));
    EXPECT_TRUE(waitFor(QStringLiteral("meta-person-서도윤")));
    EXPECT_TRUE(waitFor(QStringLiteral("briefing-open")));
    EXPECT_TRUE(waitFor(QStringLiteral("related-pick")));
    EXPECT_TRUE(waitFor(QStringLiteral("memo-input")));
    QQuickItem* noteMemo = waitFor(QStringLiteral("note-memo"));
    ASSERT_TRUE(noteMemo);
    EXPECT_EQ(noteMemo->property("text").toString(), QStringLiteral("안건 먼저"));
    for (const char* hidden : {"note-memo-field", "note-search", "note-share-button", "note-download", "note-menu",
                               "note-meta-toggle", "keywords", "note-side", "player-none"})
        EXPECT_FALSE(shown(QString::fromLatin1(hidden))) << hidden;

    // Stored lines above, the recogniser's partial results under them.
    const qint64 line = runTask(meetings->addSegment(id, AudioSource::mic, 0, 2000, QStringLiteral("일정부터 보겠습니다.")));
    QQuickItem* lineItem = waitFor(QStringLiteral("live-line-") + QString::number(line));
    ASSERT_TRUE(lineItem);
    EXPECT_EQ(lineItem->property("text").toString(), QStringLiteral("일정부터 보겠습니다."));
    Q_EMIT controller->asr().partial(AsrPartial{AudioSource::system, 2500, QStringLiteral("TSV 공정은")});
    EXPECT_TRUE(waitFor(QStringLiteral("partial-system")));

    // The dock floats centred over the page, 16 px above its bottom edge.
    QQuickItem* dock = waitFor(QStringLiteral("recording-dock"));
    ASSERT_TRUE(dock);
    QRectF dockRect;
    EXPECT_TRUE(waitUntil([&] {
        dockRect = dock->mapRectToItem(page, QRectF(0, 0, dock->width(), dock->height()));
        return std::abs(dockRect.center().x() - page->width() / 2) <= 1.0
               && std::abs(page->height() - dockRect.bottom() - 16.0) <= 1.0;
    })) << dockRect.x() << "," << dockRect.y() << " in " << page->width() << "x" << page->height();
    screenshot(QStringLiteral("live-note-wide"));
    // A partial without text takes its line away.
    Q_EMIT controller->asr().partial(AsrPartial{AudioSource::system, 2500, std::nullopt});
    EXPECT_TRUE(waitUntil([&] { return !shown(QStringLiteral("partial-system")); }));

    // A participant leaves; a timed memo goes into the running list.
    ASSERT_TRUE(click(QStringLiteral("meta-remove-오하린")));
    EXPECT_TRUE(waitUntil([&] {
        return runTask(meetings->getMeeting(id))->participants() == QStringLiteral("서도윤");
    }));
    EXPECT_TRUE(waitUntil([&] { return !shown(QStringLiteral("meta-person-오하린")); }));
    QQuickItem* memoInput = waitFor(QStringLiteral("memo-input"));
    ASSERT_TRUE(memoInput);
    type(memoInput, QStringLiteral("수율 다시 확인"));
    QTest::keyClick(&window, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return marksOf(id, QStringLiteral("memo")).size() == 1; }));
    const NoteMarkRow memo = marksOf(id, QStringLiteral("memo")).front();
    EXPECT_EQ(memo.content(), QStringLiteral("수율 다시 확인"));
    EXPECT_LE(memo.atMs(), controller->elapsed().count());
    QQuickItem* memoLine = waitFor(QStringLiteral("live-memo-") + memo.id());
    ASSERT_TRUE(memoLine);
    EXPECT_TRUE(memoLine->property("text").toString().contains(QStringLiteral("수율 다시 확인")));
    EXPECT_EQ(memoInput->property("text").toString(), QString());
    screenshot(QStringLiteral("live-note-memo"));

    // Pause and resume, bookmark: the controller and the marks follow the dock.
    ASSERT_TRUE(click(QStringLiteral("meeting-pause")));
    ASSERT_TRUE(waitUntil([&] { return controller->phase() == MeetingPhase::paused; }));
    ASSERT_TRUE(click(QStringLiteral("meeting-resume")));
    ASSERT_TRUE(waitUntil([&] { return controller->phase() == MeetingPhase::recording; }));
    ASSERT_TRUE(click(QStringLiteral("live-bookmark")));
    ASSERT_TRUE(waitUntil([&] { return marksOf(id, QStringLiteral("bookmark")).size() == 1; }));

    // Stop: the same page turns into the ended layout.
    ASSERT_TRUE(click(QStringLiteral("meeting-stop")));
    ASSERT_TRUE(waitUntil([&] { return controller->phase() == MeetingPhase::idle; }, 20'000));
    EXPECT_EQ(runTask(meetings->getMeeting(id))->status(), QStringLiteral("ended"));
    EXPECT_TRUE(waitFor(QStringLiteral("note-search")));
    EXPECT_TRUE(waitUntil([&] { return !shown(QStringLiteral("recording-dock")); }));
    EXPECT_TRUE(waitFor(QStringLiteral("note-meta-toggle")));
    // The editor goes and leaves no room behind.
    EXPECT_FALSE(shown(QStringLiteral("note-meta")));
    EXPECT_FALSE(shown(QStringLiteral("note-meta-slot")));
    EXPECT_TRUE(waitFor(QStringLiteral("line-") + QString::number(line)));
    EXPECT_EQ(page.data(), findVisible(window.contentItem(), QStringLiteral("note-page-root")));
    EXPECT_EQ(models->noteScreens()->page(), pageModel);
    screenshot(QStringLiteral("live-note-ended"));
}

// While it records, the note's folder and participants change from the
// editor: names split at commas and line breaks, the folder from its dialog.
TEST_F(NoteLivePageTest, TheMetaEditorChangesFolderAndParticipantsWhileRecording)
{
    const QString folder = runTask(meetings->createFolder(QStringLiteral("제품팀")));
    const QString id = startMeeting();
    ASSERT_TRUE(click(QStringLiteral("meta-add-participant")));
    ASSERT_TRUE(waitOpened(QStringLiteral("participants-dialog")));
    QQuickItem* field = waitFor(QStringLiteral("name-field"));
    ASSERT_TRUE(field);
    field->setProperty("text", QStringLiteral("김하나, 이둘\n박셋"));
    ASSERT_TRUE(click(QStringLiteral("name-save")));
    ASSERT_TRUE(waitUntil([&] {
        return runTask(meetings->getMeeting(id))->participants() == QStringLiteral("김하나, 이둘, 박셋");
    }));
    for (const char* name : {"김하나", "이둘", "박셋"})
        EXPECT_TRUE(waitFor(QStringLiteral("meta-person-") + QString::fromUtf8(name))) << name;

    // No folder yet: "폴더 없음" is the bold choice; the folder moves the note.
    QQuickItem* button = waitFor(QStringLiteral("meta-folder"));
    ASSERT_TRUE(button);
    EXPECT_EQ(button->property("text").toString(), QStringLiteral("전체 노트"));
    ASSERT_TRUE(click(QStringLiteral("meta-folder")));
    ASSERT_TRUE(waitOpened(QStringLiteral("meta-folder-dialog")));
    QQuickItem* none = waitFor(QStringLiteral("move-none"));
    QQuickItem* option = waitFor(QStringLiteral("move-") + folder);
    ASSERT_TRUE(none && option);
    EXPECT_EQ(none->property("font").value<QFont>().weight(), QFont::DemiBold);
    EXPECT_EQ(option->property("font").value<QFont>().weight(), QFont::Normal);
    // Once the dialog's column is laid out, the folder stands under "폴더 없음".
    ASSERT_TRUE(waitUntil([&] { return option->mapToScene(QPointF(0, 0)).y() > none->mapToScene(QPointF(0, 0)).y(); }));
    ASSERT_TRUE(click(QStringLiteral("move-") + folder));
    ASSERT_TRUE(waitUntil([&] { return runTask(meetings->getMeeting(id))->folderId() == folder; }));
    EXPECT_TRUE(waitUntil([&] { return button->property("text").toString() == QStringLiteral("제품팀"); }));
    EXPECT_EQ(controller->phase(), MeetingPhase::recording);
}

// "취소" asks first: keeping the recording changes nothing, confirming stops
// it, deletes the note for good and returns to the list.
TEST_F(NoteLivePageTest, CancellingFromTheDockAsksThenDeletesTheNote)
{
    const QString id = startMeeting();
    ASSERT_TRUE(click(QStringLiteral("meeting-cancel-recording")));
    ASSERT_TRUE(waitOpened(QStringLiteral("meeting-cancel-dialog")));
    ASSERT_TRUE(click(QStringLiteral("meeting-cancel-keep")));
    EXPECT_TRUE(waitUntil([&] { return !shown(QStringLiteral("meeting-cancel-dialog")); }));
    EXPECT_EQ(controller->phase(), MeetingPhase::recording);
    EXPECT_TRUE(runTask(meetings->getMeeting(id)).has_value());

    ASSERT_TRUE(click(QStringLiteral("meeting-cancel-recording")));
    ASSERT_TRUE(waitOpened(QStringLiteral("meeting-cancel-dialog")));
    ASSERT_TRUE(click(QStringLiteral("meeting-cancel-confirm")));
    ASSERT_TRUE(waitUntil([&] { return !runTask(meetings->getMeeting(id)).has_value(); }, 20'000));
    EXPECT_EQ(controller->phase(), MeetingPhase::idle);
    // After the recording's files are gone, which may take a while on a busy machine.
    EXPECT_TRUE(waitUntil([&] { return models->mainWindowState()->navigation().selectedNoteText().isEmpty(); }, 20'000));
    EXPECT_TRUE(waitUntil([&] { return !shown(QStringLiteral("note-page-root")); }));
}

// A source that failed to start is the recorder's notice at the top of the
// live note, above the meta editor.
TEST_F(NoteLivePageTest, TheRecordersNoticeStandsAboveTheMetaEditor)
{
    host.captureReply = MeetingChannelContract::captureReply({{QStringLiteral("mic")}, {{QStringLiteral("system"), QStringLiteral("장치 없음")}}});
    startMeeting();
    QQuickItem* notice = waitFor(QStringLiteral("meeting-notice-0"));
    ASSERT_TRUE(notice);
    EXPECT_TRUE(notice->property("text").toString().endsWith(QStringLiteral("장치 없음")))
        << notice->property("text").toString().toStdString();
    // The microphone started: no other notice.
    EXPECT_FALSE(shown(QStringLiteral("meeting-notice-1")));
    QQuickItem* meta = waitFor(QStringLiteral("note-meta"));
    ASSERT_TRUE(meta);
    // Once laid out (the editor starts at the top until the layout's polish).
    EXPECT_TRUE(waitUntil([&] {
        const qreal noticeBottom = notice->mapToScene(QPointF(0, notice->height())).y();
        const qreal metaTop = meta->mapToScene(QPointF(0, 0)).y();
        return noticeBottom > 0 && noticeBottom < metaTop;
    }));
}

// An uploaded file the host could not convert: its note stays, with the
// reason on its page and "다시 시도", which converts the same file again.
TEST_F(NoteLivePageTest, AFailedUploadKeepsItsNoteWithTheReasonAndARetry)
{
    host.failures.emplace(QStringLiteral("convertAudio"),
                          PlatformException(QStringLiteral("convert_failed"), QStringLiteral("오디오가 없는 파일입니다")));
    const QString file = home.filePath(QStringLiteral("회의 녹음.m4a"));
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
    auto importer = locator->services().get<AudioImporter>();
    QStringList created;
    EXPECT_THROW(
        {
            try {
                runTask(importer->importFiles({file}, std::nullopt, std::nullopt, {}, std::nullopt), 20'000);
            } catch (const AudioImportFailed& e) {
                created = e.created();
                throw;
            }
        },
        AudioImportFailed);
    ASSERT_EQ(created.size(), 1);
    const QString id = created[0];
    const auto row = runTask(meetings->getMeeting(id));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->error(), QStringLiteral("파일을 읽지 못했습니다: 오디오가 없는 파일입니다"));

    models->mainWindowState()->navigation().openNote(id);
    QQuickItem* error = waitFor(QStringLiteral("note-error"));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->property("message").toString(), QStringLiteral("파일을 읽지 못했습니다: 오디오가 없는 파일입니다"));
    QQuickItem* retry = waitFor(QStringLiteral("refine-run"));
    ASSERT_TRUE(retry);
    EXPECT_EQ(retry->property("text").toString(), QStringLiteral("다시 시도"));
    QQuickItem* card = waitFor(QStringLiteral("refine-text"));
    ASSERT_TRUE(card);
    EXPECT_EQ(card->property("text").toString(), QStringLiteral("파일을 음성 기록으로 바꾸지 못했습니다"));
    screenshot(QStringLiteral("failed-upload-note"));

    // The host converts it this time: the same note gets its track, without the error.
    host.failures.clear();
    host.replies[QStringLiteral("convertAudio")] = Value(int64_t(5'000));
    const QString track = locator->services().get<MeetingRecorder>()->trackFile(id, AudioSource::system);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(track).absolutePath()));
    ASSERT_TRUE(click(QStringLiteral("refine-run")));
    ASSERT_TRUE(waitUntil([&] { return host.count(QStringLiteral("convertAudio")) == 2; }, 10'000));
    EXPECT_EQ(host.count(QStringLiteral("pickAudioFiles")), 0);
    ASSERT_TRUE(waitUntil([&] {
        const auto now = runTask(meetings->getMeeting(id));
        return now && !now->error() && now->endedAt() == now->startedAt() + 5'000;
    }, 10'000));
}

// Outside a recording the editor keeps the memo field; past meetings are
// offered only until the meeting has ended, the material always.
TEST_F(NoteLivePageTest, TheMetaEditorOfPlannedAndEndedNotes)
{
    struct Case {
        const char* name;
        QString status;
        bool pastMeetings;
    };
    for (const Case& c : {Case{"planned", QStringLiteral("planned"), true}, Case{"ended", QStringLiteral("ended"), false}}) {
        SCOPED_TRACE(c.name);
        NewMeetingOptions options;
        options.status = c.status;
        options.memo = QStringLiteral("준비물 챙기기");
        const QString id = runTask(meetings->createMeeting({AudioSource::mic}, QDateTime::currentMSecsSinceEpoch(),
                                                           QStringLiteral("주간 회의"), options));
        models->mainWindowState()->navigation().openNote(id);
        ASSERT_TRUE(waitUntil([&] { return models->noteScreens()->page() && models->noteScreens()->page()->meetingId() == id
                                            && models->noteScreens()->page()->exists(); }));
        if (c.status == QLatin1String("ended")) {
            EXPECT_FALSE(shown(QStringLiteral("note-meta")));
            ASSERT_TRUE(click(QStringLiteral("note-meta-toggle")));
        }
        QQuickItem* field = waitFor(QStringLiteral("note-memo-field"));
        ASSERT_TRUE(field);
        EXPECT_EQ(field->property("text").toString(), QStringLiteral("준비물 챙기기"));
        EXPECT_TRUE(waitFor(QStringLiteral("briefing-open")));
        EXPECT_EQ(shown(QStringLiteral("related-pick")), c.pastMeetings);
        EXPECT_FALSE(shown(QStringLiteral("memo-input")));
        EXPECT_FALSE(shown(QStringLiteral("recording-dock")));
    }
}

// The dock of a narrow page keeps its buttons as icons and drops the language.
TEST_F(NoteLivePageTest, ANarrowPageGetsTheCompactDock)
{
    startMeeting();
    ASSERT_TRUE(waitFor(QStringLiteral("recording-dock")));
    struct Case {
        int windowWidth;
        bool compact;
    };
    for (const Case& c : {Case{1600, false}, Case{860, true}}) {
        SCOPED_TRACE(c.windowWidth);
        window.resize(c.windowWidth, 900);
        QQuickItem* page = waitFor(QStringLiteral("note-page-root"));
        ASSERT_TRUE(page);
        ASSERT_TRUE(waitUntil([&] { return (page->width() < 640) == c.compact; })) << page->width();
        ASSERT_TRUE(waitUntil([&] { return shown(QStringLiteral("dock-language")) == !c.compact; }));
        for (const char* button : {"live-bookmark", "meeting-cancel-recording", "meeting-stop"}) {
            QQuickItem* item = waitFor(QString::fromLatin1(button));
            ASSERT_TRUE(item) << button;
            EXPECT_EQ(item->property("iconOnly").toBool(), c.compact) << button;
        }
        QTest::qWait(50);
        screenshot(c.compact ? QStringLiteral("live-note-narrow") : QStringLiteral("live-note-wide-dock"));
    }
}

// Home while a meeting records: the controller changes on every tick, and a
// press on a card or its "…" that spans ticks still lands.
TEST_F(NoteLivePageTest, HomeCardsAndTheirMenusTakeClicksWhileARecordingTicks)
{
    const qint64 yesterday = QDateTime::currentMSecsSinceEpoch() - 86'400'000;
    const QString past = runTask(meetings->createMeeting({AudioSource::mic}, yesterday, QStringLiteral("지난 회의")));
    runTask(meetings->setStatus(past, QStringLiteral("ended"), yesterday + 60'000));
    const QString id = startMeeting();
    // The recording ticks (levels, elapsed time) twice a second meanwhile.
    int changes = 0;
    QObject::connect(controller.get(), &MeetingController::changed, [&] { ++changes; });
    // A click with the controller changing between press and release: a
    // partial result arrives (as on every word) while the ticks go on.
    int partials = 0;
    const auto clickAcrossAChange = [&](QQuickItem* item) {
        const QPoint at = item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
        QTest::mouseMove(&window, at);
        QTest::mousePress(&window, Qt::LeftButton, {}, at);
        const int before = changes;
        Q_EMIT controller->asr().partial(
            AsrPartial{AudioSource::mic, 1000, QStringLiteral("말하는 중 ") + QString::number(++partials)});
        EXPECT_GT(changes, before);
        QTest::qWait(60);
        QTest::mouseRelease(&window, Qt::LeftButton, {}, at);
    };
    NavigationState& navigation = models->mainWindowState()->navigation();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(click(QStringLiteral("nav-home")));
        ASSERT_TRUE(waitFor(QStringLiteral("home-recording")));
        ASSERT_TRUE(waitFor(QStringLiteral("note-") + id));
        QQuickItem* card = waitFor(QStringLiteral("meeting-") + past);
        ASSERT_TRUE(card);
        clickAcrossAChange(card);
        ASSERT_TRUE(waitUntil([&] { return navigation.selectedNoteText() == past; }));
        ASSERT_TRUE(waitFor(QStringLiteral("note-page-root")));

        ASSERT_TRUE(click(QStringLiteral("nav-home")));
        QQuickItem* menuButton = waitFor(QStringLiteral("note-menu-") + past);
        ASSERT_TRUE(menuButton);
        // The button shows while the pointer is over its card.
        const QPoint over = menuButton->mapToScene(QPointF(menuButton->width() / 2, menuButton->height() / 2)).toPoint();
        QTest::mouseMove(&window, over - QPoint(40, 0));
        ASSERT_TRUE(waitUntil([&] { return menuButton->opacity() > 0; }));
        clickAcrossAChange(menuButton);
        // The menu is open: its entries are shown.
        ASSERT_TRUE(waitFor(QStringLiteral("note-rename")));
        if (round == 0)
            screenshot(QStringLiteral("home-recording-menu"));
        QTest::keyClick(&window, Qt::Key_Escape);
        ASSERT_TRUE(waitUntil([&] { return !shown(QStringLiteral("note-rename")); }));
        EXPECT_TRUE(navigation.selectedNoteText().isEmpty());
    }
    EXPECT_EQ(controller->phase(), MeetingPhase::recording);
}

// A short journey as a new user makes it: a recording, the note right after
// the stop, the note again from home, the settings, then the end of the
// program. The note never offers to write notes that are on their way, and
// the program prints no QML warning on the way or at its end (its main
// fails on any).
TEST_F(NoteLivePageTest, AShortJourneyFromARecordingToTheSettingsAndTheEnd)
{
    const QString id = startMeeting();
    runTask(meetings->addSegment(id, AudioSource::mic, 0, 2000, QStringLiteral("일정부터 보겠습니다.")));
    ASSERT_TRUE(click(QStringLiteral("meeting-stop")));
    // From the stop on, the note's summary card has one state: its notes
    // are coming, or it shows them; never an offer to make them meanwhile.
    QStringList seen;
    QElapsedTimer clock;
    clock.start();
    bool offered = false;
    while (clock.elapsed() < 3000) {
        if (QQuickItem* status = findVisible(window.contentItem(), QStringLiteral("summary-status"))) {
            const QString text = status->property("text").toString();
            if (!seen.contains(text))
                seen << text;
            offered = offered || shown(QStringLiteral("summary-run"));
        }
        QTest::qWait(20);
    }
    ASSERT_FALSE(seen.isEmpty());
    EXPECT_FALSE(seen.contains(QStringLiteral("아직 요약이 없습니다."))) << seen.join(QStringLiteral(" | ")).toStdString();
    EXPECT_FALSE(offered) << seen.join(QStringLiteral(" | ")).toStdString();
    ASSERT_TRUE(waitUntil([&] { return controller->phase() == MeetingPhase::idle; }, 20'000));
    for (const char* mode : {"light", "dark"}) {
        Themes::instance()->setMode(QLatin1String(mode));
        QTest::qWait(100);
        screenshot(QStringLiteral("note-after-stop-") + QLatin1String(mode));
    }
    // The smallest window and a common one.
    const QSize before = window.size();
    for (const QSize size : {QSize(1000, 640), QSize(1440, 900)}) {
        window.resize(size);
        for (const char* mode : {"light", "dark"}) {
            Themes::instance()->setMode(QLatin1String(mode));
            QTest::qWait(150);
            screenshot(QStringLiteral("note-after-stop-%1x%2-%3").arg(size.width()).arg(size.height()).arg(QLatin1String(mode)));
        }
    }
    window.resize(before);
    Themes::instance()->setMode(QStringLiteral("light"));

    // Home, the note again from its card, then the settings.
    ASSERT_TRUE(click(QStringLiteral("nav-home")));
    ASSERT_TRUE(waitUntil([&] { return !shown(QStringLiteral("note-page-root")); }));
    ASSERT_TRUE(click(QStringLiteral("note-") + id));
    ASSERT_TRUE(waitUntil([&] { return models->mainWindowState()->navigation().selectedNoteText() == id; }));
    EXPECT_TRUE(waitFor(QStringLiteral("note-page-root")));
    ASSERT_TRUE(click(QStringLiteral("nav-settings")));
    EXPECT_TRUE(waitFor(QStringLiteral("settings-body")));
    screenshot(QStringLiteral("journey-settings"));
}

}  // namespace
}  // namespace orv::test
