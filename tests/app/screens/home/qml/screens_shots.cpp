// Renders each screen over fake data to PNG files for a look by eye:
//   screens_shots [output folder, default /tmp/orvane-shots]

#include "app/screens/home/models/home_view_model.h"
#include "app/screens/home/models/live_transcript_model.h"
#include "app/screens/home/models/main_window_state.h"
#include "app/screens/home/models/meeting_start_action.h"
#include "app/screens/home/models/meeting_view_model.h"
#include "app/screens/home/models/model_setup_controller.h"
#include "app/screens/home/models/notifications_view_model.h"
#include "app/screens/home/models/pager_model.h"
#include "app/screens/home/models/startup_view_model.h"
#include "app/screens/home/models/briefing_dialog_model.h"
#include "app/screens/home/models/reference_meetings_model.h"
#include "tests/app/screens/home/briefing_fakes.h"
#include "tests/app/screens/home/fakes.h"
#include "tests/app/screens/home/quick_harness.h"

#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <QGuiApplication>
#include <cstdio>

using namespace orv;
using namespace orv::test;

namespace {

// The variant holds a bare pointer and owns nothing, so an object passed this way must outlive the
// window that shows it. In the functions below, the models are declared before the harness that
// uses them, and C++ destroys locals in reverse order, so each window goes first.
QVariant obj(QObject* o) { return QVariant::fromValue(o); }
// A typed null object pointer, not an empty variant, so a screen's object property is set to null
// when a part is left out.
const QVariant none = QVariant::fromValue<QObject*>(nullptr);
QString outDir;

// The harness waits 400 ms before it grabs, so a caller can change the model and take the picture
// at once without a wait of its own. A save that fails is printed and the caller goes on.
void shot(ScreenHarness& h, const QString& name)
{
    const QString path = outDir + u"/"_qs + name + u".png"_qs;
    std::printf("%s %s\n", h.grab(path) ? "wrote" : "FAILED", qPrintable(path));
}

// Both pictures come from one window: the second follows from a new stage pushed into the fake
// source. As in the functions below, a screen that does not load prints the harness's errors and
// leaves this function, and main goes on with the next.
void startup()
{
    FakeStartup source;
    StartupViewModel vm(&source);
    ScreenHarness h(900, 700);
    if (!h.load(u"StartupScreen"_qs, {{u"model"_qs, obj(&vm)}}))
        return (void)std::printf("%s\n", qPrintable(h.errors().join(u'\n')));
    shot(h, u"startup-preflight"_qs);
    source.set(StartupStage::error, StartupStage::engineLoad, u"LlmException: model file is not a GGUF file"_qs);
    shot(h, u"startup-engineload-error"_qs);
}

// Notes 2 and 5 are uploads and the other four are live. Note 1 is the one with a folder, and its
// id "f1" has to match the folder the callers publish next to the notes.
QVector<HomeNote> sampleNotes()
{
    const QDateTime now = QDateTime::currentDateTime();
    const char* titles[] = {"주간 제품 회의", "고객 인터뷰: 결제 흐름", "디자인 리뷰", "1:1 미팅", "분기 계획", "채용 면접"};
    QVector<HomeNote> out;
    for (int i = 0; i < 6; ++i) {
        HomeNote n;
        n.id = u"n"_qs + QString::number(i);
        n.title = QString::fromUtf8(titles[i]);
        n.origin = i % 3 == 2 ? u"upload"_qs : u"live"_qs;
        // Steps of 20 hours spread the notes over several dates: note 1 began 20 hours ago, note 5
        // 100 hours ago.
        n.startedAt = now.addSecs(-i * 20 * 3600).toMSecsSinceEpoch();
        n.preview = u"다음 분기 출시 일정과 베타 피드백을 정리했습니다."_qs;
        n.folderId = i == 1 ? std::optional<QString>(u"f1"_qs) : std::nullopt;
        out.append(n);
    }
    return out;
}

void mainWindow()
{
    FakeMeeting meeting;
    // Neither permission is decided for the first picture. Both are granted further down, before
    // the recording begins.
    meeting.permissions_ = CapturePermissionStates{PermissionState::notDetermined, PermissionState::notDetermined};
    FakeNotifications store;
    FakeHome homeSource;
    MainWindowState state;
    MeetingStartAction start(&meeting);
    MeetingViewModel meetingVm(&meeting, &start);
    HomeViewModel home(&homeSource, &meeting, &state.navigation());
    NotificationsViewModel notifications(&store);
    UnreadBadgeModel badge(&store);
    ScreenHarness h(1440, 900);
    if (!h.load(u"MainWindow"_qs, {{u"windowState"_qs, obj(&state)}, {u"meeting"_qs, obj(&meetingVm)},
                                   {u"startAction"_qs, obj(&start)}, {u"home"_qs, obj(&home)},
                                   {u"notifications"_qs, obj(&notifications)}, {u"badge"_qs, obj(&badge)},
                                   {u"liveNote"_qs, none}, {u"meetingNotices"_qs, none}, {u"uploadFlow"_qs, none},
                                   {u"libraryActions"_qs, none}}))
        return (void)std::printf("%s\n", qPrintable(h.errors().join(u'\n')));
    homeSource.publish(sampleNotes(), {{u"f1"_qs, u"고객"_qs}});
    // This one is 10 minutes old and carries "n0", the id of the first sample note. The next is 25
    // hours old, so its date is always an earlier one, and it carries no note id.
    NotificationItem n1{u"1"_qs, u"summary"_qs, u"요약이 끝났습니다"_qs, u"주간 제품 회의"_qs, u"n0"_qs, false,
                        QDateTime::currentMSecsSinceEpoch() - 600'000, std::nullopt};
    NotificationItem n2{u"2"_qs, u"upload"_qs, u"업로드 실패"_qs, u"파일을 읽을 수 없습니다"_qs, std::nullopt, true,
                        QDateTime::currentMSecsSinceEpoch() - 90'000'000, std::nullopt};
    store.rows = {n1, n2};
    store.publish();
    shot(h, u"home"_qs);
    meeting.permissions_ = CapturePermissionStates{PermissionState::granted, PermissionState::granted};
    // The plain fields are written first and setPhase() comes last, so whatever reacts to the
    // phase change already finds the id and the time. "n0" is a published note, which lets the
    // list show that row as the one being recorded.
    meeting.meetingId_ = u"n0"_qs;
    meeting.elapsed_ = 754'000;
    meeting.setPhase(MeetingPhase::recording);
    shot(h, u"home-recording"_qs);
    // The phase is still recording here, so this picture shows the notifications section in the
    // middle of a meeting.
    state.selectByKey(u"nav-notifications"_qs);
    shot(h, u"notifications"_qs);
}

void live()
{
    FakeMeeting meeting;
    // Written straight to the field, as no model listens yet: the view model is built after it.
    meeting.phase_ = MeetingPhase::recording;
    meeting.elapsed_ = 3'725'000;
    meeting.capturing_ = {{u"mic"_qs, 0.04}};
    MeetingViewModel vm(&meeting);
    LiveTranscriptModel lines(u"m1"_qs);
    const char* texts[] = {"오늘은 다음 분기 출시 일정부터 보겠습니다.", "네, 베타 피드백이 정리되어 있습니다.",
                           "결제 흐름에서 이탈이 많았다는 의견이 제일 많았어요.", "그 부분은 디자인 팀과 이번 주에 다시 보죠."};
    for (int i = 0; i < 12; ++i)
        lines.append({u"s"_qs + QString::number(i), i % 2 ? u"system"_qs : u"mic"_qs,
                      i % 3 == 0 ? std::nullopt : std::optional<QString>(u"S"_qs + QString::number(i % 3)),
                      int64_t(i) * 7000, QString::fromUtf8(texts[i % 4])});
    LivePartialsModel partials(&meeting);
    // Both unfinished lines start after the last finished one, which is at 11 × 7000 = 77'000.
    // They are set once the partials model exists, so they reach it as an update.
    meeting.setPartials({{u"mic"_qs, 86'000, u"그럼 일정은 다음 주 화요일로"_qs}, {u"system"_qs, 84'000, u"좋습니다"_qs}});
    ScreenHarness h(1100, 760);
    if (!h.load(u"LiveMeetingScreen"_qs, {{u"meeting"_qs, obj(&vm)}, {u"lines"_qs, obj(&lines)},
                                          {u"partials"_qs, obj(&partials)}, {u"title"_qs, u"주간 제품 회의"_qs},
                                          {u"notices"_qs, none}, {u"briefingCard"_qs, none},
                                          {u"referencesCard"_qs, none}}))
        return (void)std::printf("%s\n", qPrintable(h.errors().join(u'\n')));
    shot(h, u"live-meeting"_qs);
}

void setup()
{
    FakeSetupServices services;
    ModelSetupController controller(services);
    ScreenHarness h(900, 760);
    if (!h.load(u"SetupScreen"_qs, {{u"controller"_qs, obj(&controller)}}))
        return (void)std::printf("%s\n", qPrintable(h.errors().join(u'\n')));
    // The intro is pictured when starting is possible, not in the state the controller has right
    // after the load.
    waitUntil([&] { return controller.startEnabled(); });
    shot(h, u"setup-intro"_qs);
    controller.next();
    shot(h, u"setup-select"_qs);
    // The transfer has to exist when download() returns, because the next line uses it. The task
    // is kept in a local while the download is still under way.
    auto run = controller.download();
    // Exactly half of the total, so the progress shown is 50%.
    services.lastModelTransfer->emitProgress(1'829'765'120, 3'659'530'240);
    shot(h, u"setup-downloading"_qs);
    controller.cancel();
    // The download works with the controller and the services, both locals of this function, so it
    // has to end before they are destroyed.
    waitUntil([&] { return !controller.busy(); });
}

// The live screen with the briefing and reference cards, and their dialogs.
void briefingCards()
{
    FakeMeeting meeting;
    meeting.phase_ = MeetingPhase::recording;
    meeting.elapsed_ = 1'325'000;
    meeting.capturing_ = {{u"mic"_qs, 0.04}};
    MeetingViewModel vm(&meeting);
    LiveTranscriptModel lines(u"m1"_qs);
    lines.append({u"s0"_qs, u"mic"_qs, u"S1"_qs, 0, u"오늘은 HBM3E 수율 개선안부터 보겠습니다."_qs});
    LivePartialsModel partials(&meeting);
    FakeBriefingServices services;
    // Two files are picked but just the first has text below, which makes the second the one that
    // can't be read.
    services.picked = {u"/docs/agenda.txt"_qs, u"/docs/scan.pdf"_qs};
    services.documents[u"/docs/agenda.txt"_qs] = u"안건: 수율 개선안, TSV 공정 일정"_qs;
    services.extracted = {u"HBM3E"_qs, u"TSV"_qs, u"수율"_qs, u"오하린 과장"_qs, u"서도윤 책임"_qs, u"CoWoS"_qs, u"양산"_qs};
    FakeMeetingMemory memory;
    const QDateTime now = QDateTime::currentDateTime();
    // The three meetings differ in how much they have to show: "a" has a long text and nine terms,
    // "b" neither text nor terms, "c" a short text and one term.
    memory.meetings[u"a"_qs] = {u"a"_qs, u"HBM3E 수율 점검"_qs, now.addDays(-1).toMSecsSinceEpoch(),
                                u"수율 개선안과 TSV 일정을 정리했습니다. 다음 주까지 공정 변경 영향을 검토하기로 했습니다."_qs,
                                {u"HBM3E"_qs, u"수율"_qs, u"TSV"_qs, u"공정"_qs, u"양산"_qs, u"검토"_qs, u"일정"_qs, u"CoWoS"_qs, u"extra"_qs}};
    memory.meetings[u"b"_qs] = {u"b"_qs, u"회의 2026-03-05 14:00"_qs, now.addDays(-9).toMSecsSinceEpoch(), std::nullopt, {}};
    memory.meetings[u"c"_qs] = {u"c"_qs, u"패키징 주간 회의"_qs, now.addDays(-30).toMSecsSinceEpoch(),
                                u"패키징 라인 증설"_qs, {u"패키징"_qs}};
    // Copied out of the map, so the map must be filled first. "b" is among the suggestions but not
    // related, while "a" is both related and pinned to this meeting.
    memory.related = {memory.meetings[u"a"_qs], memory.meetings[u"c"_qs]};
    memory.suggestions = memory.meetings.values().toVector();
    memory.pinned[u"m1"_qs] = {u"a"_qs};
    BriefingCardModel emptyCard(services, {u"m1"_qs, std::nullopt, std::nullopt});
    // The terms are passed as the text of a JSON array. They are the same seven that the fake
    // extraction returns, so the import further down brings back terms this card already has.
    BriefingCardModel card(services, {u"m1"_qs, u"3분기 HBM3E 양산 점검 회의"_qs,
                                      u"[\"HBM3E\",\"TSV\",\"수율\",\"오하린 과장\",\"서도윤 책임\",\"CoWoS\",\"양산\"]"_qs});
    ReferenceMeetingsCardModel refs(memory, {u"m1"_qs, std::nullopt, std::nullopt, std::nullopt});
    const QVariantMap screen{{u"meeting"_qs, obj(&vm)},          {u"lines"_qs, obj(&lines)},
                             {u"partials"_qs, obj(&partials)},   {u"title"_qs, u"3분기 양산 점검"_qs},
                             {u"briefingCard"_qs, obj(&emptyCard)}, {u"referencesCard"_qs, obj(&refs)},
                             {u"notices"_qs, none}};
    {
        // The inner block closes this window before the second one opens on the same models.
        ScreenHarness empty(1100, 760);
        if (!empty.load(u"LiveMeetingScreen"_qs, screen))
            return (void)std::printf("%s\n", qPrintable(empty.errors().join(u'\n')));
        shot(empty, u"briefing-card-empty"_qs);
    }
    // A copy with one entry replaced, so the two windows differ in nothing but the briefing card.
    QVariantMap withTerms = screen;
    withTerms[u"briefingCard"_qs] = obj(&card);
    ScreenHarness h(1100, 760);
    if (!h.load(u"LiveMeetingScreen"_qs, withTerms))
        return (void)std::printf("%s\n", qPrintable(h.errors().join(u'\n')));
    shot(h, u"briefing-card-terms"_qs);
    QQuickItem* briefingCard = h.find(u"briefing-card"_qs);
    QMetaObject::invokeMethod(briefingCard, "openDialog");
    shot(h, u"briefing-dialog"_qs);
    // Import: one file read, one not, then the extraction's spinner.
    auto* dialogModel = card.findChildren<BriefingDialogModel*>().value(0);
    // value(0) gives null when the card has no dialog model among its children. The two import
    // pictures are then left out and the reference picker still gets its turn.
    if (dialogModel) {
        // The gate must be held before the import starts. The extraction then stops at it and the
        // busy state lasts as long as the picture needs; open() lets it finish, and the wait
        // inside the next shot gives the result time to appear.
        services.extractGate.held = true;
        dialogModel->importFilesLater();
        shot(h, u"briefing-dialog-busy"_qs);
        services.extractGate.open();
        shot(h, u"briefing-dialog-imported"_qs);
        dialogModel->cancel();
    }
    // Gives the cancelled dialog time to leave before the picker opens in the same window.
    h.settle(200);
    QMetaObject::invokeMethod(h.find(u"related-card"_qs), "openPicker");
    shot(h, u"reference-picker"_qs);
}

// The home page with its calendar column, a tip's and the uses' dialogs, the
// dock's cancel question and the pager.
void homeDialogs()
{
    FakeMeeting meeting;
    FakeHome homeSource;
    NavigationState nav;
    MeetingViewModel meetingVm(&meeting);
    HomeViewModel home(&homeSource, &meeting, &nav);
    // A still picture for the security banner, to look at its rounded corners.
    QTemporaryDir assets;
    // QImage::save() doesn't create folders, so the path has to be there first. The temporary
    // folder is declared before the harness and so is removed after the window that may read from
    // it.
    QDir(assets.path()).mkpath(u"assets/banners"_qs);
    QImage still(692, 441, QImage::Format_RGB32);
    still.fill(QColor(0x1F, 0x92, 0x54));
    still.save(assets.path() + u"/assets/banners/security.png"_qs);
    home.setAssetRoot(assets.path());
    home.setReducedMotion(true);
    ScreenHarness h(1280, 860);
    if (!h.load(u"HomeScreen"_qs, {{u"home"_qs, obj(&home)}, {u"meeting"_qs, obj(&meetingVm)}, {u"notices"_qs, none}}))
        return (void)std::printf("%s\n", qPrintable(h.errors().join(u'\n')));
    homeSource.publish(sampleNotes(), {{u"f1"_qs, u"고객"_qs}});
    shot(h, u"home-calendar"_qs);
    h.click(u"home-tip-4"_qs);
    shot(h, u"home-tip-dialog"_qs);
    h.click(u"info-dialog-close"_qs);
    // The first dialog needs time to close, or it could still lie over the button clicked next.
    h.settle(300);
    h.click(u"home-usecases"_qs);
    shot(h, u"home-uses-dialog"_qs);

    // Set before the models and the window below are built, so these start out with a recording
    // under way.
    meeting.phase_ = MeetingPhase::recording;
    meeting.meetingId_ = u"m1"_qs;
    meeting.elapsed_ = 754'000;
    LiveTranscriptModel lines(u"m1"_qs);
    LivePartialsModel partials(&meeting);
    ScreenHarness live(1000, 640);
    if (!live.load(u"LiveMeetingScreen"_qs, {{u"meeting"_qs, obj(&meetingVm)}, {u"lines"_qs, obj(&lines)},
                                             {u"partials"_qs, obj(&partials)}, {u"title"_qs, u"주간 회의"_qs},
                                             {u"notices"_qs, none}, {u"briefingCard"_qs, none},
                                             {u"referencesCard"_qs, none}}))
        return (void)std::printf("%s\n", qPrintable(live.errors().join(u'\n')));
    // This opens the question and nothing answers it, so the recording isn't cancelled.
    live.click(u"meeting-cancel-recording"_qs);
    shot(live, u"dock-cancel-dialog"_qs);

    PagerModel pager;
    // The count goes in first, so that page 4 is within range when it is set.
    pager.setPageCount(10);
    pager.setPage(4);
    // The harness stretches the root item to the window, so this size is also the size of the
    // picture.
    ScreenHarness p(600, 80);
    if (!p.load(u"Pager"_qs, {{u"model"_qs, obj(&pager)}}))
        return (void)std::printf("%s\n", qPrintable(p.errors().join(u'\n')));
    shot(p, u"pager"_qs);
}

}  // namespace

int main(int argc, char** argv)
{
    // Qt picks its platform plugin when the application object is created, so this has to come
    // before it. A value that is already set is kept, which allows a run with real windows.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // Comes before the first screen loads, so warnings from loading are collected too.
    QmlWarnings::collect();
    outDir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : u"/tmp/orvane-shots"_qs;
    QDir().mkpath(outDir);
    startup();
    mainWindow();
    live();
    setup();
    briefingCards();
    homeDialogs();
    return qmlWarningsResult(0);
}
