/*
 * Checks the texts, buttons and rows that the recording page derives from a meeting. Most tests
 * put a state into FakeMeeting, by field or by setPhase, and read it back through MeetingViewModel
 * or free functions such as meetingStatusText. The others cover MeetingStartAction, which lets one
 * start run at a time, and the two list models for finished lines and for lines still being
 * spoken. Coroutines are run to their end with runTask.
 */
#include "app/screens/home/models/live_transcript_model.h"
#include "app/screens/home/models/meeting_start_action.h"
#include "app/screens/home/models/meeting_view_model.h"
#include "tests/app/screens/home/fakes.h"
#include "tests/support/run_task.h"

#include <QTimer>
#include <gtest/gtest.h>

using namespace orv;
using orv::test::FakeMeeting;

TEST(MeetingStatus, TextByPhase)
{
    // One of three bytes gives 33%, and an unknown total of 0 gives 0% instead of a division by
    // zero. 3,725,000 ms are 3,725 s, or 1 h 2 min 5 s, shown as 1:02:05; below an hour the hour
    // part is left out, as in 00:59.
    const struct { MeetingPhase phase; int64_t elapsed; std::optional<ByteProgress> dl; const char* want; } cases[] = {
        {MeetingPhase::idle, 0, {}, "대기 중"},
        {MeetingPhase::preparing, 0, {}, "준비 중…"},
        {MeetingPhase::preparing, 0, ByteProgress{1, 3}, "음성 인식 모델 내려받는 중 33%"},
        {MeetingPhase::preparing, 0, ByteProgress{5, 0}, "음성 인식 모델 내려받는 중 0%"},
        {MeetingPhase::loadingModel, 0, {}, "음성 인식 모델 로드 중…"},
        {MeetingPhase::starting, 0, {}, "오디오 시작 중…"},
        {MeetingPhase::recording, 3'725'000, {}, "녹음 중 1:02:05"},
        {MeetingPhase::paused, 59'000, {}, "일시정지 00:59"},
        {MeetingPhase::stopping, 0, {}, "정리 중…"},
        {MeetingPhase::error, 0, {}, "오류"},
    };
    for (const auto& c : cases) {
        FakeMeeting m;
        m.phase_ = c.phase;
        m.elapsed_ = c.elapsed;
        m.download_ = c.dl;
        EXPECT_EQ(meetingStatusText(m), QString::fromUtf8(c.want));
    }
}

// One view model goes through the phases in turn, so each check also shows that nothing of the
// previous phase sticks.
TEST(MeetingStatus, BarButtonsAndDot)
{
    FakeMeeting m;
    MeetingViewModel vm(&m);
    // Fields are filled before setPhase, so they are in place when the view model hears of the new
    // phase.
    m.download_ = ByteProgress{50, 200};
    m.canCancel_ = true;
    m.setPhase(MeetingPhase::preparing);
    EXPECT_TRUE(vm.busy());
    EXPECT_TRUE(vm.showCancel());
    // 50 of 200 bytes.
    EXPECT_NEAR(vm.progressValue(), 0.25, 1e-9);
    EXPECT_FALSE(vm.progressIndeterminate());
    m.canCancel_ = false;
    // Without byte counts there is no fraction to show, and the bar turns indeterminate.
    m.download_.reset();
    m.setPhase(MeetingPhase::loadingModel);
    EXPECT_FALSE(vm.showCancel());
    EXPECT_TRUE(vm.progressIndeterminate());

    m.setPhase(MeetingPhase::recording);
    EXPECT_TRUE(vm.showPause());
    EXPECT_FALSE(vm.showResume());
    EXPECT_TRUE(vm.dotPulsing());
    EXPECT_EQ(vm.dotColorRole(), u"recording"_qs);
    // Pausing swaps the pause button for resume and stops the pulse, with a dot colour of its own.
    m.setPhase(MeetingPhase::paused);
    EXPECT_TRUE(vm.showResume());
    EXPECT_FALSE(vm.dotPulsing());
    EXPECT_EQ(vm.dotColorRole(), u"warning"_qs);
    m.setPhase(MeetingPhase::error);
    EXPECT_EQ(vm.dotColorRole(), u"error"_qs);
    m.setPhase(MeetingPhase::idle);
    EXPECT_EQ(vm.dotColorRole(), u"outline"_qs);
}

TEST(MeetingStatus, LevelAndLanguage)
{
    // The expected values fit the square root of twelve times the input, capped at 1: 0.05 gives
    // sqrt(0.6), 1/12 gives exactly 1, and 0.5 would exceed 1 and is cut. A source without a
    // reading does not pull the result down, and with no reading at all the level is 0.
    EXPECT_NEAR(meetingLevel({{u"mic"_qs, 0.05}}), std::sqrt(0.6), 1e-9);
    EXPECT_DOUBLE_EQ(meetingLevel({{u"mic"_qs, 1.0 / 12}, {u"system"_qs, std::nullopt}}), 1.0);
    EXPECT_DOUBLE_EQ(meetingLevel({{u"mic"_qs, 0.5}}), 1.0);
    EXPECT_DOUBLE_EQ(meetingLevel({{u"system"_qs, std::nullopt}}), 0.0);
    EXPECT_EQ(languageLabel(u"en"_qs), u"영어"_qs);
    EXPECT_EQ(languageLabel(u"auto"_qs), u"자동 감지"_qs);
    // A language without a label of its own gets the Korean one.
    EXPECT_EQ(languageLabel(u"ja"_qs), u"한국어"_qs);

    FakeMeeting m;
    MeetingViewModel vm(&m);
    m.capturing_ = {{u"mic"_qs, 0.05}};
    m.setPhase(MeetingPhase::paused);
    EXPECT_DOUBLE_EQ(vm.level(), 0.0);  // paused bars stand still
    m.setPhase(MeetingPhase::recording);
    EXPECT_NEAR(vm.level(), 0.7746, 1e-3);
}

TEST(PermissionsPanel, RowsAndButtons)
{
    FakeMeeting m;
    MeetingViewModel vm(&m);
    EXPECT_TRUE(vm.permissions().isEmpty());  // not read yet

    m.permissions_ = CapturePermissionStates{PermissionState::notDetermined, PermissionState::notDetermined};
    // The microphone has not been asked yet, so both sources are listed but only its button can be
    // pressed; system audio has to wait its turn.
    m.setPhase(MeetingPhase::idle);
    auto rows = vm.permissions();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].title, u"마이크 · 아직 묻지 않음"_qs);
    EXPECT_TRUE(rows[0].buttonEnabled);
    EXPECT_EQ(rows[1].source, u"system"_qs);
    EXPECT_FALSE(rows[1].buttonEnabled);  // the microphone is asked first

    m.permissions_ = CapturePermissionStates{PermissionState::denied, PermissionState::unknown};
    // Read without a phase change in between: permissions() works from the meeting's current
    // fields on each call.
    rows = vm.permissions();
    ASSERT_EQ(rows.size(), 1);  // system audio in unknown counts as allowed
    EXPECT_EQ(rows[0].trailing, u"settings"_qs);
    EXPECT_EQ(rows[0].buttonLabel, u"시스템 설정 열기"_qs);

    m.permissions_ = CapturePermissionStates{PermissionState::granted, PermissionState::notDetermined};
    // An open request for system audio keeps its row, with a waiting label and a button that
    // cannot be pressed twice.
    m.inFlight_ = u"system"_qs;
    rows = vm.permissions();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].buttonLabel, u"응답 기다리는 중…"_qs);
    EXPECT_FALSE(rows[0].buttonEnabled);
    m.inFlight_.reset();

    m.systemEnabled_ = false;  // disabled sources are never listed
    EXPECT_TRUE(vm.permissions().isEmpty());
    m.systemEnabled_ = true;
    // Recording hides the panel although system audio is still undecided.
    m.setPhase(MeetingPhase::recording);
    EXPECT_TRUE(vm.permissions().isEmpty());
    // Starting shows the row again. No request is open any more, so the phase alone disables the
    // button.
    m.setPhase(MeetingPhase::starting);
    ASSERT_EQ(vm.permissions().size(), 1);
    EXPECT_FALSE(vm.permissions()[0].buttonEnabled);  // busy phase

    m.setPhase(MeetingPhase::idle);
    // Allowed now, because the microphone is granted and the meeting is idle.
    vm.requestPermission(u"system"_qs);
    vm.requestPermission(u"mic"_qs);  // granted: no row, no request
    EXPECT_EQ(m.permissionRequests, QStringList{u"system"_qs});
}

// The panel's rows: a list model that follows every change of the meeting.
TEST(PermissionsPanel, RowsModelFollowsTheMeeting)
{
    FakeMeeting m;
    MeetingViewModel vm(&m);
    // Fetched once and used to the end: the same model object is updated as the meeting changes.
    const RowListModel* rows = vm.permissionRows();
    EXPECT_EQ(rows->rowCount(), 0);
    m.permissions_ = CapturePermissionStates{PermissionState::notDetermined, PermissionState::denied};
    // Assigning the field above sends no signal; the phase call is what makes the row model catch
    // up.
    m.setPhase(MeetingPhase::idle);
    ASSERT_EQ(rows->rowCount(), 2);
    EXPECT_TRUE(vm.permissionPanelVisible());
    const auto want = vm.permissions();
    // Compares the model field by field with permissions(), so the two ways of reading the rows
    // cannot drift apart.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(rows->value(i, "source").toString(), want[i].source);
        EXPECT_EQ(rows->value(i, "icon").toString(), want[i].icon);
        EXPECT_EQ(rows->value(i, "title").toString(), want[i].title);
        EXPECT_EQ(rows->value(i, "subtitle").toString(), want[i].subtitle);
        EXPECT_EQ(rows->value(i, "trailing").toString(), want[i].trailing);
        EXPECT_EQ(rows->value(i, "buttonLabel").toString(), want[i].buttonLabel);
        EXPECT_EQ(rows->value(i, "buttonEnabled").toBool(), want[i].buttonEnabled);
    }
    EXPECT_EQ(rows->value(1, "trailing").toString(), u"settings"_qs);
    m.setPhase(MeetingPhase::recording);  // hidden while recording
    EXPECT_EQ(rows->rowCount(), 0);
    EXPECT_FALSE(vm.permissionPanelVisible());
}

TEST(MeetingStartAction, ConcurrentStartsCollapse)
{
    FakeMeeting m;
    m.holdStart = true;
    MeetingStartAction action(&m);
    MeetingViewModel vm(&m, &action);
    // A QCoro task runs at once up to its first suspension, so the action is already busy here,
    // before any event loop turns.
    auto first = action.startMeeting();
    EXPECT_TRUE(action.busy());
    EXPECT_TRUE(vm.recordBusy());
    // The first start is still held, so this would not come back if the second call waited for it
    // or started the meeting again.
    orv::test::runTask(action.startMeeting());  // returns at once
    EXPECT_EQ(m.starts, 1);
    // Queued in advance, since the runTask below waits for the held start and nothing after it
    // could release it.
    QTimer::singleShot(0, &m, [&] { m.release(); });
    orv::test::runTask(std::move(first));
    EXPECT_FALSE(action.busy());
    EXPECT_EQ(m.phase(), MeetingPhase::recording);
    // The action is finished; the button now stays busy because of the recording phase.
    EXPECT_TRUE(vm.recordBusy());  // recording
}

TEST(MeetingStartAction, FailureClearsBusyAndReachesCaller)
{
    FakeMeeting m;
    m.failNext = true;
    MeetingStartAction action(&m);
    EXPECT_THROW(orv::test::runTask(action.startMeeting()), std::runtime_error);
    EXPECT_FALSE(action.busy());
    // Back to idle, so recordBusy can only reflect whether the failed action left its busy state
    // behind.
    m.setPhase(MeetingPhase::idle);
    MeetingViewModel vm(&m, &action);
    EXPECT_FALSE(vm.recordBusy());
    m.failNext = true;
    // Nothing is awaited here, so the failure cannot reach the caller as an exception and is kept
    // in lastError, readable right after the call.
    action.startNew();
    EXPECT_EQ(action.lastError(), u"capture failed"_qs);
}

TEST(LiveTranscript, NewestRowAtBottomAndLabels)
{
    // Lines are added oldest first but numbered from the newest, so s1 moves to row 1 when s2
    // arrives. 65,000 ms are shown as 01:05.
    LiveTranscriptModel model(u"m1"_qs);
    model.append({u"s1"_qs, u"mic"_qs, std::nullopt, 1000, u"첫 줄"_qs});
    model.append({u"s2"_qs, u"system"_qs, u"S3"_qs, 65'000, u"둘째 줄"_qs});
    ASSERT_EQ(model.rowCount(), 2);
    auto at = [&](int row, int role) { return model.data(model.index(row), role); };
    EXPECT_EQ(at(0, LiveTranscriptModel::IdRole).toString(), u"s2"_qs);  // newest in row 0
    EXPECT_EQ(at(0, LiveTranscriptModel::TimeRole).toString(), u"01:05"_qs);
    // The badge shows the number of "화자 3", a name's first character, and
    // nothing (the source's icon) for a line without a speaker.
    EXPECT_EQ(at(0, LiveTranscriptModel::BadgeRole).toString(), u"3"_qs);
    EXPECT_EQ(at(0, LiveTranscriptModel::SpeakerKeyRole).toString(), u"S3"_qs);
    EXPECT_EQ(at(1, LiveTranscriptModel::LabelRole).toString(), u"마이크"_qs);
    EXPECT_EQ(at(1, LiveTranscriptModel::BadgeRole).toString(), QString());
    EXPECT_EQ(at(1, LiveTranscriptModel::SpeakerKeyRole).toString(), QString());
    // Applies to lines already in the model: the badge changes from the number to the first
    // character of the name.
    model.setSpeakerNames({{u"S3"_qs, u"팀장"_qs}});
    EXPECT_EQ(at(0, LiveTranscriptModel::BadgeRole).toString(), u"팀"_qs);
    EXPECT_EQ(at(0, LiveTranscriptModel::LabelRole).toString(), u"팀장"_qs);

    // A delivery that only grows inserts; anything else rebuilds.
    QVector<StoredLine> all{{u"s1"_qs, u"mic"_qs, std::nullopt, 1000, u"첫 줄"_qs},
                             {u"s2"_qs, u"system"_qs, u"S3"_qs, 65'000, u"둘째 줄"_qs},
                             {u"s3"_qs, u"mic"_qs, std::nullopt, 70'000, u"셋째"_qs}};
    // The delivery holds the whole list, oldest first. Its first two lines match the ones present,
    // so only s3 is new and goes to row 0.
    model.setSegments(all);
    EXPECT_EQ(at(0, LiveTranscriptModel::IdRole).toString(), u"s3"_qs);
    // Without its first line the delivery no longer begins like the rows held, which forces the
    // rebuild.
    all.removeFirst();
    model.setSegments(all);
    EXPECT_EQ(model.rowCount(), 2);
}

TEST(LivePartials, SortedByStartAndBlankRemoved)
{
    FakeMeeting m;
    LivePartialsModel partials(&m);
    EXPECT_EQ(partials.count(), 0);
    // Given in the wrong order on purpose: 4,000 ms must come before 9,000 ms. Keys are built from
    // the source, and the text gets an ellipsis because the line is unfinished.
    m.setPartials({{u"mic"_qs, 9000, u"나중"_qs}, {u"system"_qs, 4000, u"먼저"_qs}});
    ASSERT_EQ(partials.count(), 2);
    EXPECT_EQ(partials.data(partials.index(0), LivePartialsModel::KeyRole).toString(), u"partial-system"_qs);
    EXPECT_EQ(partials.data(partials.index(0), LivePartialsModel::TextRole).toString(), u"먼저 …"_qs);
    EXPECT_EQ(partials.data(partials.index(1), LivePartialsModel::TimeRole).toString(), u"00:09"_qs);
    // A text of blanks only counts as no line at all, so the microphone moves up to row 0.
    m.setPartials({{u"mic"_qs, 9000, u"나중"_qs}, {u"system"_qs, 4000, u"   "_qs}});
    ASSERT_EQ(partials.count(), 1);
    EXPECT_EQ(partials.data(partials.index(0), LivePartialsModel::SourceRole).toString(), u"mic"_qs);
}
