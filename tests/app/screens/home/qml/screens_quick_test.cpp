// The screens in an offscreen window, driven through their controls.

#include "app/screens/home/models/live_transcript_model.h"
#include "app/screens/home/models/main_window_state.h"
#include "app/screens/home/models/meeting_start_action.h"
#include "app/screens/home/models/meeting_view_model.h"
#include "app/screens/home/models/model_setup_controller.h"
#include "app/screens/home/models/home_view_model.h"
#include "app/screens/home/models/notifications_view_model.h"
#include "app/screens/home/models/pager_model.h"
#include "app/screens/home/models/reduced_motion.h"
#include "app/screens/home/models/upload_dialog_model.h"
#include "tests/support/quick_items.h"
#include "app/screens/home/models/upload_flow.h"
#include "tests/app/screens/home/fakes.h"
#include "tests/app/screens/home/quick_harness.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QTemporaryDir>
#include <QQmlComponent>
#include <QSignalSpy>
#include <QTimer>
#include <gtest/gtest.h>

using namespace orv;
using namespace orv::test;

namespace {

// Loads single screens, or the whole main window, from QML over fake services, then works the
// controls by object name and checks both the visible items and the models behind them.
// MainWindowModels wires the models of the main window to shared fakes, and MainWindowFixture and
// the upload test both load through it; the other tests build just the models that their screen
// takes. Control runs from a click through QML into a model and on to a fake, and comes back as
// changed properties. Since bindings, transitions and coroutines need the event loop, tests call
// settle or waitUntil before reading such results.
QVariant obj(QObject* o) { return QVariant::fromValue(o); }
// A typed null pointer, so QML receives null for a model that a test leaves out; an invalid
// QVariant would arrive as undefined.
const QVariant none = QVariant::fromValue<QObject*>(nullptr);

// The main window's models over fakes of every service.
struct MainWindowModels {
    FakeMeeting meeting;
    FakeNotifications store;
    FakeHome homeSource;
    MainWindowState state;
    // The models below take the addresses of those above, so the declaration order has to stay.
    MeetingStartAction start{&meeting};
    // Shares the start action with the window, so a start made from the home page also makes this
    // model report busy.
    MeetingViewModel meetingVm{&meeting, &start};
    // Uses the navigation object of the window state, so both see the same library view and
    // selected note.
    HomeViewModel home{&homeSource, &meeting, &state.navigation()};
    NotificationsViewModel notifications{&store};
    // Reads the same store as the notifications page, so marking a row as read there lowers the
    // badge too.
    UnreadBadgeModel badge{&store};

    // The main window over these models; null when it does not load.
    QQuickItem* loadInto(ScreenHarness& harness, QObject* uploadFlow = nullptr)
    {
        // QML sees these objects by pointer and the models stay owned here, so this struct has to
        // outlive the harness it loads into.
        return harness.load(u"MainWindow"_qs, {{u"windowState"_qs, obj(&state)},
                                               {u"meeting"_qs, obj(&meetingVm)},
                                               {u"startAction"_qs, obj(&start)},
                                               {u"home"_qs, obj(&home)},
                                               {u"notifications"_qs, obj(&notifications)},
                                               {u"badge"_qs, obj(&badge)},
                                               {u"liveNote"_qs, none},
                                               {u"meetingNotices"_qs, none},
                                               {u"uploadFlow"_qs, uploadFlow ? obj(uploadFlow) : none},
                                               {u"libraryActions"_qs, none}});
    }
};

// The models are a base class, so they are built before the harness and destroyed after it, which
// keeps the window's bindings valid during teardown.
struct MainWindowFixture : ::testing::Test, MainWindowModels {
    ScreenHarness harness;
    QQuickItem* root = nullptr;

    void SetUp() override
    {
        // The notifications model just announces which note to open; this connection passes it to
        // the window state. Without it, clicking a row would mark it as read but not change the
        // section.
        QObject::connect(&notifications, &NotificationsViewModel::openRequested, &state,
                         [this](const QString& id) { state.openFromNotification(id); });
        root = loadInto(harness);
        ASSERT_TRUE(root) << harness.errors().join(u'\n').toStdString();
    }

    // Index of the visible section. The tests below meet 0 for the library views, 1 for chat, 2
    // through Ctrl+5, 3 for settings and 4 for notifications.
    int stackIndex() { return harness.find(u"section-stack"_qs)->property("currentIndex").toInt(); }
};

}  // namespace

TEST_F(MainWindowFixture, SwitchingSections)
{
    EXPECT_EQ(stackIndex(), 0);
    EXPECT_TRUE(harness.find(u"nav-home"_qs)->property("selected").toBool());
    ASSERT_TRUE(harness.click(u"nav-chat"_qs));
    EXPECT_EQ(stackIndex(), 1);
    EXPECT_TRUE(harness.find(u"nav-chat"_qs)->property("selected").toBool());
    EXPECT_FALSE(harness.find(u"nav-home"_qs)->property("selected").toBool());
    ASSERT_TRUE(harness.click(u"nav-settings"_qs));
    EXPECT_EQ(stackIndex(), 3);
    // Trash is a view inside the library rather than a section of its own: the index returns to 0
    // and the navigation's view tells it apart from home.
    ASSERT_TRUE(harness.click(u"nav-trash"_qs));
    EXPECT_EQ(stackIndex(), 0);
    EXPECT_EQ(state.navigation().view(), LibraryView::trash);
    EXPECT_FALSE(harness.find(u"home"_qs));  // another library view
    ASSERT_TRUE(harness.click(u"nav-home"_qs));
    // Gives the home page time to come back, since it was gone while trash was shown.
    harness.settle();
    EXPECT_TRUE(harness.find(u"home"_qs));
    // Shortcut handling reaches the same state.
    state.onKey(Qt::Key_5, Qt::ControlModifier, true, false, false);
    // The key handler is called directly, with no key event sent to the window.
    EXPECT_EQ(stackIndex(), 2);
}

// A failed model download's row offers "다시 시도": the button starts the
// download again without opening anything; other rows have none.
TEST_F(MainWindowFixture, AFailedDownloadsNotificationRetriesFromItsButton)
{
    NotificationItem failed;
    failed.id = u"1"_qs;
    failed.kind = u"model"_qs;
    failed.title = u"실시간 음성 인식 모델을 받지 못했습니다"_qs;
    failed.body = u"서버에 문제가 있습니다. 잠시 후 다시 시도하세요."_qs;
    failed.failed = true;
    failed.createdAt = QDateTime::currentMSecsSinceEpoch();
    // The copy keeps failed set and differs in id and kind, so a retry button missing from row 2
    // shows that failing alone is not enough.
    NotificationItem other = failed;
    other.id = u"2"_qs;
    other.kind = u"summary"_qs;
    store.retryKinds = {u"model"_qs};
    store.rows = {failed, other};
    // The rows are assigned as plain data; publish is what tells the models about them, so it
    // comes after the last change.
    store.publish();
    ASSERT_TRUE(harness.click(u"nav-notifications"_qs));
    harness.settle();
    QQuickItem* row = harness.find(u"notif-1"_qs);
    ASSERT_TRUE(row);
    // Searched inside the row, because the button's name does not say which notification it
    // belongs to.
    QQuickItem* button = findVisible(row, u"notif-retry"_qs);
    ASSERT_TRUE(button);
    EXPECT_EQ(button->property("text").toString(), u"다시 시도"_qs);
    // Saves a picture when the variable names a folder; an ordinary run skips this.
    if (const QByteArray dir = qgetenv("ORVANE_SCREENSHOT_DIR"); !dir.isEmpty())
        harness.grab(QString::fromUtf8(dir) + u"/notifications-retry.png"_qs);
    ASSERT_TRUE(harness.click(u"notif-retry"_qs));
    harness.settle();
    EXPECT_EQ(store.retried, QStringList{u"1"_qs});
    // Still on the notifications section, so the button did not also trigger the row's own click.
    EXPECT_EQ(stackIndex(), 4);
    EXPECT_EQ(badge.text(), u"1"_qs);  // the retried row is read
    EXPECT_FALSE(findVisible(harness.find(u"notif-2"_qs), u"notif-retry"_qs));
}

TEST_F(MainWindowFixture, NotificationsPanelMarksRead)
{
    // The optional meeting id decides what a click does: with one the note opens, without one the
    // row is just marked as read.
    auto make = [](QString id, std::optional<QString> meetingId) {
        NotificationItem n;
        n.id = id;
        n.kind = u"summary"_qs;
        n.title = u"요약이 끝났습니다 "_qs + id;
        n.meetingId = meetingId;
        n.createdAt = QDateTime::currentMSecsSinceEpoch();
        return n;
    };
    store.rows = {make(u"1"_qs, u"m1"_qs), make(u"2"_qs, std::nullopt)};
    store.publish();
    harness.settle();
    // Two unread rows make the badge appear in the navigation; it is gone again once both have
    // been opened.
    QQuickItem* chip = harness.find(u"notif-badge"_qs);
    ASSERT_TRUE(chip);
    ASSERT_TRUE(harness.click(u"nav-notifications"_qs));
    EXPECT_EQ(stackIndex(), 4);
    harness.settle();
    EXPECT_EQ(harness.find(u"page-subtitle"_qs)->property("text").toString(), u"읽지 않은 알림 2개"_qs);

    ASSERT_TRUE(harness.click(u"notif-2"_qs));  // no note: stays here
    harness.settle();
    EXPECT_EQ(stackIndex(), 4);
    // Two unread rows less the one just clicked leaves 1, in the badge as in the subtitle.
    EXPECT_EQ(badge.text(), u"1"_qs);
    EXPECT_EQ(harness.find(u"page-subtitle"_qs)->property("text").toString(), u"읽지 않은 알림 1개"_qs);

    ASSERT_TRUE(harness.click(u"notif-1"_qs));  // opens its note in the library
    harness.settle();
    EXPECT_EQ(stackIndex(), 0);
    EXPECT_EQ(state.navigation().selectedNote(), u"m1"_qs);
    // With no unread rows left the badge is hidden, not shown as 0.
    EXPECT_FALSE(harness.find(u"notif-badge"_qs));

    ASSERT_TRUE(harness.click(u"nav-notifications"_qs));
    harness.settle();
    // Nothing is unread, so there is nothing to mark, but the rows are still listed and can be
    // cleared.
    EXPECT_FALSE(harness.find(u"notif-read-all"_qs)->isEnabled());
    ASSERT_TRUE(harness.click(u"notif-clear"_qs));
    harness.settle();
    EXPECT_TRUE(harness.find(u"empty-title"_qs));
    // The empty message replaces the list instead of appearing above it.
    EXPECT_FALSE(harness.find(u"notif-list"_qs));
}

TEST_F(MainWindowFixture, StartMeetingFromHome)
{
    // A microphone permission that has not been decided is what the panel's request button is for.
    meeting.permissions_ = CapturePermissionStates{PermissionState::notDetermined, PermissionState::unknown};
    meeting.setPhase(MeetingPhase::idle);
    harness.settle();
    ASSERT_TRUE(harness.find(u"permission-panel"_qs));
    ASSERT_TRUE(harness.click(u"perm-request-mic"_qs));
    EXPECT_EQ(meeting.permissionRequests, QStringList{u"mic"_qs});

    // Keeps the start pending until release, so the busy state lasts long enough to be checked.
    meeting.holdStart = true;
    ASSERT_TRUE(harness.click(u"new-note-record"_qs));
    harness.settle();
    EXPECT_TRUE(start.busy());
    // The view model was built with this start action and follows its busy state, although the
    // phase is not recording yet.
    EXPECT_TRUE(meetingVm.recordBusy());
    EXPECT_TRUE(harness.find(u"home-recording"_qs));
    // The link to the live note must wait until there is a recording to open.
    EXPECT_FALSE(harness.find(u"home-live"_qs));
    EXPECT_EQ(harness.find(u"meeting-status"_qs)->property("text").toString(), u"준비 중…"_qs);
    // While it prepares: the progress, not the dot.
    EXPECT_TRUE(harness.find(u"meeting-progress"_qs));
    EXPECT_FALSE(harness.find(u"meeting-dot"_qs));
    ASSERT_TRUE(harness.click(u"new-note-record"_qs));  // disabled while busy
    // The second click found its button and so returned true, but the count shows that it started
    // nothing.
    EXPECT_EQ(meeting.starts, 1);

    meeting.release();
    // Releasing lets the pending start run to its end in the event loop, so the end of the busy
    // state has to be awaited.
    ASSERT_TRUE(waitUntil([&] { return !start.busy(); }));
    // 65,000 ms is 1 minute 5 seconds, shown as 01:05. It is set before the phase changes, so the
    // first recording status already has it.
    meeting.elapsed_ = 65'000;
    meeting.setPhase(MeetingPhase::recording);
    harness.settle();
    EXPECT_FALSE(harness.find(u"permission-panel"_qs));  // hidden while recording
    EXPECT_TRUE(harness.find(u"meeting-chip"_qs));
    EXPECT_EQ(harness.find(u"meeting-status"_qs)->property("text").toString(), u"녹음 중 01:05"_qs);
    ASSERT_TRUE(harness.click(u"home-live"_qs));
    EXPECT_EQ(state.navigation().selectedNote(), u"m-live"_qs);
}

// The main window with its upload flow: each request shows a dialog of its
// own over the request's model, and a confirmed one imports and opens the note.
TEST(MainWindowUpload, EachRequestGetsItsOwnDialog)
{
    // Uses the models without the fixture, because the fixture loads its window with no upload
    // flow.
    MainWindowModels m;
    MainWindowState& state = m.state;
    QList<QStringList> imports;
    // The first callback takes the place of the file picker and the second of the import, whose
    // returned id is the note to open. Both finish without waiting.
    UploadFlow flow(
        []() -> QCoro::Task<QStringList> { co_return QStringList{u"/x/주간 회의.m4a"_qs}; },
        [&](QStringList paths, std::optional<QString>, std::optional<QString>, QStringList,
            std::optional<QString> title) -> QCoro::Task<QStringList> {
            // The paths arrive by value, so the title can be appended to this copy: each entry
            // holds the paths followed by the title.
            imports << (paths << title.value_or(QString()));
            co_return QStringList{u"m9"_qs};
        },
        &state.navigation());
    // Declared after the flow and the models, so the window goes first at the end of the test.
    ScreenHarness harness;
    ASSERT_TRUE(m.loadInto(harness, &flow)) << harness.errors().join(u'\n').toStdString();
    // The new-note menu's "파일 업로드", tapped as a user would.
    auto upload = [&] {
        if (!harness.click(u"new-note"_qs))
            return false;
        // The upload entry belongs to the menu, which needs a moment to open before the entry can
        // be clicked.
        harness.settle();
        return harness.click(u"new-note-upload"_qs);
    };

    ASSERT_TRUE(upload());
    ASSERT_TRUE(waitUntil([&] { return harness.find(u"info-title"_qs) != nullptr; }));
    // The suggested title is the file name without folder and extension: "/x/주간 회의.m4a" gives "주간
    // 회의".
    EXPECT_EQ(harness.find(u"info-title"_qs)->property("text").toString(), u"주간 회의"_qs);
    QTest::keyClick(&harness.view(), Qt::Key_Escape);  // dismissed: nothing imported
    ASSERT_TRUE(waitUntil([&] { return harness.find(u"info-title"_qs) == nullptr; }));
    // Allows extra time, so an import started by mistake would show up before the list is checked.
    harness.settle(100);
    EXPECT_TRUE(imports.isEmpty());

    ASSERT_TRUE(upload());
    // A second request has to bring up a new dialog although the first one was dismissed.
    ASSERT_TRUE(waitUntil([&] { return harness.find(u"info-save"_qs) != nullptr; }));
    ASSERT_TRUE(harness.click(u"info-save"_qs));
    // The flow selects the note after the import returns its id, so this wait covers the whole
    // chain.
    ASSERT_TRUE(waitUntil([&] { return state.navigation().selectedNote() == u"m9"_qs; }));
    ASSERT_EQ(imports.size(), 1);
    // The title was confirmed unchanged, so the import receives the suggestion made from the file
    // name.
    EXPECT_EQ(imports[0], (QStringList{u"/x/주간 회의.m4a"_qs, u"주간 회의"_qs}));
    ASSERT_TRUE(waitUntil([&] { return harness.find(u"snack-text"_qs) != nullptr; }));
    EXPECT_EQ(harness.find(u"snack-text"_qs)->property("text").toString(),
              u"노트를 만들었습니다. 변환이 끝나면 음성 기록이 나타납니다."_qs);
    EXPECT_FALSE(harness.find(u"info-save"_qs));
}

TEST(LiveScreen, ShowsLinesAndPartialsAsTheyArrive)
{
    FakeMeeting meeting;
    meeting.meetingId_ = u"m1"_qs;
    // Set before the view model is built, so the screen starts out in the recording state without
    // a change of phase.
    meeting.phase_ = MeetingPhase::recording;
    MeetingViewModel vm(&meeting);
    LiveTranscriptModel lines(u"m1"_qs);
    LivePartialsModel partials(&meeting);
    ScreenHarness harness(1000, 700);
    ASSERT_TRUE(harness.load(u"LiveMeetingScreen"_qs, {{u"meeting"_qs, obj(&vm)},
                                                       {u"lines"_qs, obj(&lines)},
                                                       {u"partials"_qs, obj(&partials)},
                                                       {u"title"_qs, u"주간 회의"_qs},
                                                       {u"notices"_qs, none},
                                                       {u"briefingCard"_qs, none},
                                                       {u"referencesCard"_qs, none}}))
        << harness.errors().join(u'\n').toStdString();
    EXPECT_TRUE(harness.find(u"recording-dock"_qs));
    EXPECT_FALSE(harness.find(u"live-partials"_qs));  // no partials: no space

    // A fake meeting: a partial grows, then becomes a stored line.
    int step = 0;
    // Each tick is its own turn of the event loop, so the screen shows every stage in between. The
    // ticks run while waitUntil below is polling.
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        ++step;
        if (step == 1)
            meeting.setPartials({{u"mic"_qs, 1000, u"안녕하세요"_qs}});
        if (step == 2)
            meeting.setPartials({{u"mic"_qs, 1000, u"안녕하세요 여러분"_qs}, {u"system"_qs, 500, u"네"_qs}});
        // The finished line is added before its partial is dropped, so the words do not vanish for
        // a moment; the partial of the other source stays.
        if (step == 3) {
            lines.append({u"s1"_qs, u"mic"_qs, u"S1"_qs, 1000, u"안녕하세요 여러분"_qs});
            meeting.setPartials({{u"system"_qs, 500, u"네"_qs}});
        }
        if (step == 4) {
            lines.append({u"s2"_qs, u"system"_qs, std::nullopt, 500, u"네 반갑습니다"_qs});
            meeting.setPartials({});
            // After the fourth step the script is over; further ticks would do nothing.
            timer.stop();
        }
    });
    timer.start(20);

    // The order of these waits follows the script. The mic partial exists during steps 1 and 2 and
    // the system partial during 2 and 3, so both must be caught first; the stored lines remain.
    ASSERT_TRUE(waitUntil([&] { return harness.find(u"partial-mic"_qs) != nullptr; }));
    ASSERT_TRUE(waitUntil([&] { return harness.find(u"partial-system"_qs) != nullptr; }));
    ASSERT_TRUE(waitUntil([&] { return harness.find(u"live-line-s1"_qs) != nullptr; }));
    ASSERT_TRUE(waitUntil([&] { return harness.find(u"live-line-s2"_qs) != nullptr; }));
    harness.settle();
    EXPECT_FALSE(harness.find(u"partial-mic"_qs));
    EXPECT_FALSE(harness.find(u"live-partials"_qs));
    // s2 carries the value 500 and s1 carries 1000, yet s2 is expected lower on the screen: the
    // lines follow their arrival, not these values. Scene y grows downwards, so lower means
    // greater.
    QQuickItem* newest = harness.find(u"live-line-s2"_qs);
    QQuickItem* older = harness.find(u"live-line-s1"_qs);
    EXPECT_EQ(newest->property("text").toString(), u"네 반갑습니다"_qs);
    // The newest line sits at the bottom.
    EXPECT_GT(newest->mapToScene({0, 0}).y(), older->mapToScene({0, 0}).y());
    // s2 was added without a speaker value, and its label is still there with a fixed colour.
    EXPECT_EQ(harness.find(u"speaker-s2"_qs)->property("color").value<QColor>(), QColor(0x0E, 0x9A, 0xA7));
}

TEST(SetupScreenQuick, ChoosingAModelAndDownloading)
{
    FakeSetupServices services;
    // Set before the controller exists, so even its first check finds the pack.
    services.packPresent = true;
    ModelSetupController controller(services);
    ScreenHarness harness(900, 800);
    QQuickItem* root = harness.load(u"SetupScreen"_qs, {{u"controller"_qs, obj(&controller)}});
    ASSERT_TRUE(root) << harness.errors().join(u'\n').toStdString();
    // The signal is declared in QML and has no C++ member to point to, so the spy needs the string
    // form.
    QSignalSpy done(root, SIGNAL(done()));
    // The start button is enabled some time after loading, and a click before that would be lost.
    ASSERT_TRUE(waitUntil([&] { return controller.startEnabled(); }));
    harness.settle();
    ASSERT_TRUE(harness.click(u"setup-start"_qs));
    harness.settle();
    EXPECT_EQ(controller.step(), OnboardingStep::select);
    EXPECT_EQ(harness.find(u"setup-memory"_qs)->property("text").toString(), u"이 컴퓨터의 메모리: 16GB"_qs);  // 16 GiB
    ASSERT_TRUE(harness.click(u"model-gemma-small"_qs));
    // Choosing a model just selects it; the download begins with the next button.
    EXPECT_EQ(controller.selectedId(), u"gemma-small"_qs);
    ASSERT_TRUE(harness.click(u"setup-download"_qs));
    harness.settle();
    EXPECT_EQ(controller.step(), OnboardingStep::downloading);
    EXPECT_EQ(harness.find(u"setup-download-title"_qs)->property("text").toString(), u"Gemma 4 E2B 다운로드 중"_qs);
    // The progress text counts in decimal gigabytes: 1,000,000,000 of 2,580,000,000 bytes reads
    // "1.00 / 2.58 GB".
    services.lastModelTransfer->emitProgress(1'000'000'000, 2'580'000'000);
    harness.settle();
    EXPECT_EQ(harness.find(u"setup-progress-text"_qs)->property("text").toString(), u"1.00 / 2.58 GB"_qs);
    // Finishing the transfer is the last input the test gives; the controller must then save the
    // choice, and the screen emit done, without another click.
    services.lastModelTransfer->emitFinished();
    ASSERT_TRUE(waitUntil([&] { return done.count() == 1; }));
    EXPECT_EQ(services.savedIds, QStringList{u"gemma-small"_qs});
}

TEST(UploadDialogQuick, ConfirmReturnsTrimmedDetails)
{
    // forFiles returns a plain pointer, and the unique_ptr takes ownership of the model here.
    std::unique_ptr<UploadDialogModel> model(UploadDialogModel::forFiles({u"/x/주간 회의.m4a"_qs}));
    QSignalSpy accepted(model.get(), &UploadDialogModel::accepted);
    ScreenHarness harness(800, 700);
    // The dialog is put in a small inline host, which opens it at once and passes the model on
    // through a required property.
    QQmlComponent component(harness.view().engine());
    component.setData("import QtQuick\nimport Orvane.Screens\nimport \"qrc:/Orvane/Screens\"\n"
                      "Item { required property UploadDialogModel m; UploadDialog { model: m; visible: true } }",
                      QUrl(u"qrc:/test/UploadHost.qml"_qs));
    // A required property must have its value while the object is being created; setting it
    // afterwards would be too late. The caller owns the result.
    std::unique_ptr<QObject> host(component.createWithInitialProperties({{u"m"_qs, obj(model.get())}}));
    ASSERT_TRUE(host) << component.errorString().toStdString();
    auto* item = qobject_cast<QQuickItem*>(host.get());
    // This places the host in the window's scene and does not transfer ownership, so the
    // unique_ptr still deletes it, before the window goes.
    item->setParentItem(harness.view().contentItem());
    item->setSize({800, 700});
    harness.view().show();
    harness.settle(200);
    auto* title = ScreenHarness::find(harness.view().contentItem(), u"info-title"_qs, true);
    ASSERT_TRUE(title);
    EXPECT_EQ(title->property("text").toString(), u"주간 회의"_qs);
    // Covers the separators and the cleanup at once: "가, 나,\n가" loses the space, the empty piece
    // between comma and newline and the repeated name, which leaves 가 and 나.
    ScreenHarness::find(harness.view().contentItem(), u"info-participants"_qs, true)
        ->setProperty("text", u"가, 나,\n가"_qs);
    QQuickItem* save = ScreenHarness::find(harness.view().contentItem(), u"info-save"_qs, true);
    ASSERT_TRUE(save);
    // Emits the button's signal directly instead of using the mouse, so the handler has run when
    // the call returns and the spy can be read without waiting.
    QMetaObject::invokeMethod(save, "clicked");
    ASSERT_EQ(accepted.count(), 1);
    const auto details = accepted[0][0].value<UploadDetails>();
    EXPECT_EQ(details.title, u"주간 회의"_qs);
    EXPECT_EQ(details.participants, (QStringList{u"가"_qs, u"나"_qs}));
}

namespace {

// The home page alone, wide enough for the calendar column and tall enough
// for its tips.
struct HomeFixture : ::testing::Test {
    // Loading is a separate step here, not part of SetUp, so that a test can first change the
    // model the page starts from.
    FakeMeeting meeting;
    FakeHome homeSource;
    NavigationState nav;
    MeetingViewModel meetingVm{&meeting};
    std::unique_ptr<HomeViewModel> home;
    QStringList opened;
    ScreenHarness harness{1280, 1300};
    QQuickItem* root = nullptr;

    void SetUp() override
    {
        // Overrides the desktop's own setting, so the result does not depend on the machine
        // running the test.
        setDesktopReducedMotion(false);
        home = std::make_unique<HomeViewModel>(&homeSource, &meeting, &nav);
        // Records the address and reports success, so no browser is opened.
        home->setUrlOpener([this](const QString& url) {
            opened << url;
            return true;
        });
    }
    // The override is not part of the fixture and would carry over into later tests if it were not
    // cleared.
    void TearDown() override { setDesktopReducedMotion(std::nullopt); }

    // Call this after changing the home model and before using root, dialog or entryTexts.
    void load()
    {
        root = harness.load(u"HomeScreen"_qs,
                            {{u"home"_qs, obj(home.get())}, {u"meeting"_qs, obj(&meetingVm)}, {u"notices"_qs, none}});
        ASSERT_TRUE(root) << harness.errors().join(u'\n').toStdString();
        harness.settle();
    }
    // Looked up among the QObject children, because a popup is not an item in the page's visual
    // tree.
    QObject* dialog() { return root->findChild<QObject*>(u"info-dialog"_qs); }
    // A Qt Quick Controls popup reports opened once its enter transition is done, so waiting for
    // it also waits out the animation.
    bool dialogOpen() { return dialog() && dialog()->property("opened").toBool(); }
    // Collects the dialog's visible texts breadth first: items are taken from the front and their
    // children added at the back, so entries at the same depth keep their order from top to
    // bottom. It starts at the window's content item to reach the popups.
    QStringList entryTexts()
    {
        QStringList out;
        QList<QQuickItem*> stack{harness.view().contentItem()};
        while (!stack.isEmpty()) {
            QQuickItem* item = stack.takeFirst();
            // Hidden items are skipped, so texts of a closed dialog do not count.
            if (item->objectName() == u"info-entry-text" && item->isVisible())
                out << item->property("text").toString();
            stack.append(item->childItems());
        }
        return out;
    }
};

}  // namespace

TEST_F(HomeFixture, UsesCardAndTipOpenTheInformationDialog)
{
    load();
    ASSERT_TRUE(dialog());
    EXPECT_FALSE(dialogOpen());

    ASSERT_TRUE(harness.click(u"home-usecases"_qs));
    ASSERT_TRUE(waitUntil([&] { return dialogOpen(); }));
    EXPECT_EQ(dialog()->property("title").toString(), u"Orvane 이럴 때 써 보세요"_qs);
    QStringList uses;
    // The expectation comes from the same list the page uses, so rewording an entry does not break
    // the test.
    for (const auto& u : homeUses())
        uses << u.text;
    EXPECT_EQ(entryTexts(), uses);
    ASSERT_TRUE(harness.click(u"info-dialog-close"_qs));
    ASSERT_TRUE(waitUntil([&] { return !dialogOpen(); }));

    // The names count from 0, so home-tip-2 matches homeTips()[2]. The same dialog is used again
    // and must drop the entries of the use cases.
    ASSERT_TRUE(harness.click(u"home-tip-2"_qs));
    ASSERT_TRUE(waitUntil([&] { return dialogOpen(); }));
    EXPECT_EQ(dialog()->property("title").toString(), u"강조할 내용 하이라이트"_qs);
    EXPECT_EQ(entryTexts(), QStringList{homeTips()[2].text});
    QQuickItem* block = harness.find(u"info-entry-0"_qs);
    ASSERT_TRUE(block);
    // The page is 1280 wide, so a block that filled it would go well past this limit.
    EXPECT_LE(block->width(), 420.0);
    ASSERT_TRUE(harness.click(u"info-dialog-close"_qs));
    ASSERT_TRUE(waitUntil([&] { return !dialogOpen(); }));
    EXPECT_FALSE(harness.find(u"info-dialog-close"_qs));
}

TEST_F(HomeFixture, BannersOpenTheirTargetAndShowInstalledStills)
{
    QTemporaryDir assets;
    ASSERT_TRUE(assets.isValid());
    // The root is the folder above assets, and mkpath creates both levels.
    ASSERT_TRUE(QDir(assets.path()).mkpath(u"assets/banners"_qs));
    QImage still(692, 441, QImage::Format_RGB32);
    still.fill(Qt::darkCyan);
    // The file has the name of the banner it belongs to. No other picture is written, so the voice
    // banner has nothing to show.
    ASSERT_TRUE(still.save(assets.path() + u"/assets/banners/security.png"_qs));
    // The asset root and the motion setting are in place before the page is created, so its first
    // pictures already follow them.
    home->setAssetRoot(assets.path());
    home->setReducedMotion(true);
    load();

    ASSERT_TRUE(harness.click(u"banner-security"_qs));
    EXPECT_EQ(opened, QStringList{u"https://kestrin.net/orvane/#trust-h"_qs});
    QQuickItem* banner = harness.find(u"banner-security"_qs);
    ASSERT_TRUE(banner);
    EXPECT_TRUE(ScreenHarness::find(banner, u"banner-picture"_qs, true));  // the still is shown
    // Without a picture the placeholder stays.
    EXPECT_FALSE(ScreenHarness::find(harness.find(u"banner-voice"_qs), u"banner-picture"_qs, true));
}

TEST(PagerQuick, PressesMoveThroughThePages)
{
    PagerModel pager;
    // Pages count from 0, so ten pages run from 0 to 9 and pager-9 is the last.
    pager.setPageCount(10);
    // The owner answers a press by showing that page.
    QObject::connect(&pager, &PagerModel::pageChanged, &pager, &PagerModel::setPage);
    ScreenHarness harness(600, 120);
    ASSERT_TRUE(harness.load(u"Pager"_qs, {{u"model"_qs, obj(&pager)}})) << harness.errors().join(u'\n').toStdString();
    harness.settle();
    EXPECT_TRUE(harness.find(u"pager"_qs));
    // Page 0 is current, so there is no page to go back to.
    EXPECT_FALSE(harness.find(u"pager-prev"_qs)->isEnabled());
    EXPECT_FALSE(harness.find(u"pager-5"_qs));  // hidden in the gap

    ASSERT_TRUE(harness.click(u"pager-next"_qs));
    harness.settle();
    EXPECT_EQ(pager.page(), 1);
    ASSERT_TRUE(harness.click(u"pager-9"_qs));
    harness.settle();
    EXPECT_EQ(pager.page(), 9);
    EXPECT_FALSE(harness.find(u"pager-next"_qs)->isEnabled());
    // The click still returns true, since the disabled button is found; the page number below is
    // what proves that nothing moved.
    ASSERT_TRUE(harness.click(u"pager-next"_qs));  // disabled
    ASSERT_TRUE(harness.click(u"pager-9"_qs));     // the current page
    harness.settle();
    EXPECT_EQ(pager.page(), 9);
    ASSERT_TRUE(harness.click(u"pager-prev"_qs));
    harness.settle();
    EXPECT_EQ(pager.page(), 8);
    // The numbers shown move with the current page: 6 is listed near page 8, while 5 fell into the
    // gap when the pager stood at 0.
    EXPECT_TRUE(harness.find(u"pager-6"_qs));
}

TEST(DockCancel, KeepChangesNothingConfirmStopsDeletesAndCloses)
{
    FakeMeeting meeting;
    meeting.meetingId_ = u"m1"_qs;
    meeting.phase_ = MeetingPhase::recording;
    MeetingViewModel vm(&meeting);
    // Writes into the list where the fake meeting logs its own stops, so one list shows the order
    // across all three parties.
    vm.setDeleteForever([&](QString id) -> QCoro::Task<void> {
        meeting.events << u"delete:"_qs + id;
        co_return;
    });
    // Closing the note is the last step of a cancel, so its entry also marks the end of the
    // sequence.
    vm.setCloseNote([&] { meeting.events << u"close"_qs; });
    LiveTranscriptModel lines(u"m1"_qs);
    LivePartialsModel partials(&meeting);
    ScreenHarness harness(1000, 700);
    QQuickItem* root = harness.load(u"LiveMeetingScreen"_qs, {{u"meeting"_qs, obj(&vm)},
                                                               {u"lines"_qs, obj(&lines)},
                                                               {u"partials"_qs, obj(&partials)},
                                                               {u"meetingId"_qs, u"m1"_qs},
                                                               {u"title"_qs, u"주간 회의"_qs},
                                                               {u"notices"_qs, none},
                                                               {u"briefingCard"_qs, none},
                                                               {u"referencesCard"_qs, none}});
    ASSERT_TRUE(root) << harness.errors().join(u'\n').toStdString();
    // The dialog is kept as a QObject because its state has to be read while it is closed and its
    // items are not shown.
    QObject* dialog = root->findChild<QObject*>(u"meeting-cancel-dialog"_qs);
    ASSERT_TRUE(dialog);
    auto isOpen = [&] { return dialog->property("opened").toBool(); };
    // Not the exact opposite of isOpen: during a transition neither holds. Visible turns false
    // after the exit transition, so the next click does not land on a dialog that is still
    // closing.
    auto isClosed = [&] { return !dialog->property("visible").toBool(); };

    ASSERT_TRUE(harness.click(u"meeting-cancel-recording"_qs));
    ASSERT_TRUE(waitUntil(isOpen));
    EXPECT_EQ(dialog->property("title").toString(), u"녹음 취소"_qs);
    EXPECT_EQ(harness.find(u"confirm-text"_qs)->property("text").toString(),
              u"녹음을 멈추고 이 노트를 지웁니다. 되돌릴 수 없습니다."_qs);
    ASSERT_TRUE(harness.click(u"meeting-cancel-keep"_qs));
    ASSERT_TRUE(waitUntil(isClosed));

    // Escape is a no as well.
    ASSERT_TRUE(harness.click(u"meeting-cancel-recording"_qs));
    ASSERT_TRUE(waitUntil(isOpen));
    QTest::keyClick(&harness.view(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil(isClosed));
    // Gives a wrongly started stop or deletion time to reach the log before it is checked.
    harness.settle();
    EXPECT_TRUE(meeting.events.isEmpty());
    EXPECT_EQ(meeting.stops, 0);
    EXPECT_EQ(meeting.phase(), MeetingPhase::recording);

    ASSERT_TRUE(harness.click(u"meeting-cancel-recording"_qs));
    ASSERT_TRUE(waitUntil(isOpen));
    ASSERT_TRUE(harness.click(u"meeting-cancel-confirm"_qs));
    // The stop and the deletion run as coroutines after the click, so the test waits for the final
    // entry and then compares the whole list.
    ASSERT_TRUE(waitUntil([&] { return meeting.events.contains(u"close"_qs); }));
    // The stop has to end before the note is deleted, and the note closes last; deleting earlier
    // would remove it while the recording was still stopping.
    EXPECT_EQ(meeting.events, (QStringList{u"stop-begin"_qs, u"stop-end"_qs, u"delete:m1"_qs, u"close"_qs}));
}
