/*
 * Drives HomeViewModel with a fake note source, a fake meeting and a real NavigationState, and
 * checks what the home page would read from it. Notes enter through source.publish, the meeting's
 * state through setPhase or its fields, and the results come back as rows, roles, texts and
 * signals. Opening a note or the full list shows up in the shared NavigationState. The view model
 * gets its clock as a function, so what counts as today is the same on every run.
 */
#include "app/screens/home/models/home_view_model.h"
#include "app/screens/home/models/navigation_state.h"
#include "tests/app/screens/home/fakes.h"

#include <gtest/gtest.h>

using namespace orv;
using orv::test::FakeHome;
using orv::test::FakeMeeting;

namespace {

// Passed to the view model as its clock and used as the start of the newest note, so notes built
// below fall on the calendar's current day.
QDateTime fixedNow() { return QDateTime(QDate(2025, 3, 10), QTime(15, 0)); }

// Live notes come first and uploads follow, numbered n0, n1 and so on in one run. Each starts an
// hour before the one ahead of it, so the list is already newest first and a row number equals the
// number in the id. Status, end and folder keep their defaults.
QVector<HomeNote> notes(int live, int upload)
{
    QVector<HomeNote> out;
    int64_t t = fixedNow().toMSecsSinceEpoch();
    for (int i = 0; i < live + upload; ++i) {
        HomeNote n;
        n.id = u"n"_qs + QString::number(i);
        n.title = u"노트 "_qs + QString::number(i);
        n.origin = i < live ? u"live"_qs : u"upload"_qs;
        // The product is computed as int; with a 32-bit int it fits up to i = 596, far above the
        // 14 notes used here.
        n.startedAt = t - i * 3'600'000;
        out.append(n);
    }
    return out;
}

// The view model is declared last because it takes the addresses of the other three: members are
// built in this order and destroyed in reverse, so the view model goes first.
struct Home : ::testing::Test {
    FakeHome source;
    FakeMeeting meeting;
    NavigationState nav;
    HomeViewModel vm{&source, &meeting, &nav, fixedNow};
};

}  // namespace

TEST_F(Home, FiltersAndMoreButton)
{
    EXPECT_TRUE(vm.empty());  // before the first delivery
    source.publish(notes(11, 3));
    // Fourteen notes against a limit of ten cards. The button text counts the notes that pass the
    // filter, not the cards shown: "live" has 11 notes, shows 10 and offers more, while the 3
    // uploads fit, so the button hides although its text is still filled in.
    const struct { const char* filter; int cards; bool more; const char* moreText; } cases[] = {
        {"all", 10, true, "전체 노트 보기 (14개)"},
        {"live", 10, true, "전체 노트 보기 (11개)"},
        {"upload", 3, false, "전체 노트 보기 (3개)"},
    };
    for (const auto& c : cases) {
        vm.setFilter(QString::fromUtf8(c.filter));
        EXPECT_EQ(vm.rowCount(), c.cards) << c.filter;
        EXPECT_EQ(vm.moreVisible(), c.more);
        EXPECT_EQ(vm.moreText(), QString::fromUtf8(c.moreText));
    }
    // The filter is still "upload" here, yet the library opens on all notes.
    vm.showAll();
    EXPECT_EQ(nav.view(), LibraryView::all);
}

TEST_F(Home, EmptyFilterAndFolderLabels)
{
    // Two uploads and no recording, so the "live" filter has nothing to show while the list itself
    // is not empty.
    auto list = notes(0, 2);
    list[0].folderId = u"f1"_qs;
    list[1].folderId = u"gone"_qs;
    // The second argument maps folder ids to names. It knows f1 but not the id "gone", which must
    // fall back to the general label.
    source.publish(list, {{u"f1"_qs, u"주간 회의"_qs}});
    vm.setFilter(u"live"_qs);
    EXPECT_TRUE(vm.empty());
    // Notes exist, none recorded: the empty page says which kind is missing.
    EXPECT_EQ(vm.emptyTitle(), u"녹음한 노트가 없습니다"_qs);
    EXPECT_EQ(vm.emptyHint(), u"다른 노트는 최근 생성에서 볼 수 있습니다."_qs);
    vm.setFilter(u"all"_qs);
    // The title depends on the filter alone: it is answered even though two rows are present now.
    EXPECT_EQ(vm.emptyTitle(), u"아직 노트가 없습니다"_qs);
    EXPECT_EQ(vm.data(vm.index(0), HomeViewModel::FolderRole).toString(), u"주간 회의"_qs);
    EXPECT_EQ(vm.data(vm.index(1), HomeViewModel::FolderRole).toString(), u"전체 노트"_qs);
}

TEST_F(Home, RecordingCardFollowsPhase)
{
    // Preparing already shows the card, but the live button waits for an actual recording and the
    // notices stay until then.
    meeting.setPhase(MeetingPhase::preparing);
    EXPECT_TRUE(vm.recordingCardVisible());
    EXPECT_FALSE(vm.liveButtonVisible());
    EXPECT_TRUE(vm.noticesVisible());
    // Names n0 as the recorded note before the phase turns to recording, so row 0 is the one that
    // gets the mark.
    meeting.meetingId_ = u"n0"_qs;
    source.publish(notes(1, 0));
    meeting.setPhase(MeetingPhase::recording);
    EXPECT_TRUE(vm.liveButtonVisible());
    EXPECT_FALSE(vm.noticesVisible());
    EXPECT_TRUE(vm.data(vm.index(0), HomeViewModel::RecordingRole).toBool());
    meeting.setPhase(MeetingPhase::idle);
    EXPECT_FALSE(vm.recordingCardVisible());
}

// While a meeting records, the controller changes on every tick and partial;
// the cards stay as they are (no reset), and only a busy phase entered or
// left or another recorded meeting touches them, in place.
TEST_F(Home, RecordingTicksKeepTheCards)
{
    source.publish(notes(3, 0));
    int resets = 0, changedSignals = 0;
    QList<int> touched;
    QObject::connect(&vm, &QAbstractItemModel::modelReset, [&] { ++resets; });
    QObject::connect(&vm, &HomeViewModel::changed, [&] { ++changedSignals; });
    QObject::connect(&vm, &QAbstractItemModel::dataChanged,
                     [&](const QModelIndex& from, const QModelIndex& to) {
                         // A dataChanged signal covers an inclusive range. Unfolding it into
                         // single rows makes a signal for rows 0 to 2 fail against the expected
                         // {1}.
                         for (int r = from.row(); r <= to.row(); ++r)
                             touched << r;
                     });

    // The middle row is recorded, so an update that spills over to a neighbour on either side is
    // noticed.
    meeting.meetingId_ = u"n1"_qs;
    meeting.setPhase(MeetingPhase::recording);
    EXPECT_EQ(touched, QList<int>{1});
    EXPECT_EQ(changedSignals, 1);
    EXPECT_TRUE(vm.data(vm.index(1), HomeViewModel::RecordingRole).toBool());
    EXPECT_FALSE(vm.data(vm.index(0), HomeViewModel::RecordingRole).toBool());

    touched.clear();
    changedSignals = 0;
    // Twenty ticks take the elapsed time to 10,000 ms while phase and meeting id stay the same, so
    // neither the cards nor the page may signal.
    for (int tick = 1; tick <= 20; ++tick) {
        meeting.elapsed_ = tick * 500;
        Q_EMIT meeting.changed();
        Q_EMIT meeting.partialsChanged();
    }
    EXPECT_TRUE(touched.isEmpty());
    EXPECT_EQ(changedSignals, 0);

    // Paused is the same recording: nothing to redo.
    meeting.setPhase(MeetingPhase::paused);
    EXPECT_TRUE(touched.isEmpty());

    // The list delivered again with a new preview of the recorded note only.
    auto list = notes(3, 0);
    // notes(3, 0) rebuilds the same ids, titles and times, which leaves the preview as the only
    // difference to find.
    list[1].preview = u"새 줄"_qs;
    source.publish(list);
    EXPECT_EQ(touched, QList<int>{1});
    EXPECT_EQ(vm.data(vm.index(1), HomeViewModel::PreviewRole).toString(), u"새 줄"_qs);

    touched.clear();
    // Stopping takes the mark off the row at once, but the card stays until the meeting is idle.
    meeting.setPhase(MeetingPhase::stopping);
    EXPECT_EQ(touched, QList<int>{1});
    EXPECT_FALSE(vm.data(vm.index(1), HomeViewModel::RecordingRole).toBool());
    EXPECT_TRUE(vm.recordingCardVisible());
    EXPECT_FALSE(vm.liveButtonVisible());
    meeting.setPhase(MeetingPhase::idle);
    EXPECT_FALSE(vm.recordingCardVisible());
    EXPECT_EQ(resets, 0);

    // A new note at the top is another list: that one resets.
    source.publish(notes(4, 0));
    // n3 is unknown to the model, and a changed set of notes is taken over with exactly one reset.
    EXPECT_EQ(resets, 1);
}

// Home's cards are the library's: display titles, kind badges and statuses.
TEST_F(Home, CardsShowDisplayTitlesKindsAndStatuses)
{
    const QDateTime start(QDate(2025, 3, 5), QTime(14, 30));
    const int64_t t = start.toMSecsSinceEpoch();
    struct Case {
        const char* title;
        const char* origin;
        const char* status;
        // A running refinement decides the status text even for an ended note: the upload has a
        // length of 600,000 ms but shows that it is being converted.
        std::optional<QString> refine;
        std::optional<int64_t> lengthMs;
        const char* shownTitle;
        const char* kind;
        QColor badge;
        const char* statusText;
    };
    // The first title consists of a generic word, date and time and is replaced by a readable one,
    // with 14:30 giving "afternoon". Its length of 54,000 ms becomes 54 seconds. Titles of other
    // forms stay as they are.
    const Case cases[] = {
        {"회의 2025-03-05 14:30", "live", "ended", std::nullopt, 54'000, "오후 회의", "recorded", QColor(0xFF, 0x6F, 0x0F), "54초"},
        {"주간 회의", "live", "recording", std::nullopt, std::nullopt, "주간 회의", "recorded", QColor(0xFF, 0x6F, 0x0F), "녹음 중"},
        {"주간 회의", "live", "paused", std::nullopt, std::nullopt, "주간 회의", "recorded", QColor(0xFF, 0x6F, 0x0F), "일시정지"},
        {"기획", "live", "planned", std::nullopt, std::nullopt, "기획", "planned", QColor(0x1F, 0x92, 0x54), "녹음 전"},
        {"강의.m4a", "upload", "ended", u"running"_qs, 600'000, "강의.m4a", "upload", QColor(0x4A, 0xA8, 0xF0), "변환 중"},
    };
    QVector<HomeNote> list;
    for (const Case& c : cases) {
        HomeNote n;
        n.id = u"n"_qs + QString::number(list.size());
        n.title = QString::fromUtf8(c.title);
        n.origin = QString::fromUtf8(c.origin);
        n.status = QString::fromUtf8(c.status);
        n.refineStatus = c.refine;
        // Each note starts one millisecond before the previous one, which keeps the list newest
        // first and row i equal to case i. The size is read before the append, so row 0 starts at
        // exactly 14:30.
        n.startedAt = t - list.size();
        if (c.lengthMs)
            n.endedAt = n.startedAt + *c.lengthMs;
        list.append(n);
    }
    list[0].summary = u"- [00:10] 일정을 정했다\n- 예산은 다음 주에"_qs;
    source.publish(list);
    for (int i = 0; i < int(std::size(cases)); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(vm.data(vm.index(i), HomeViewModel::TitleRole).toString(), QString::fromUtf8(c.shownTitle)) << i;
        EXPECT_EQ(vm.data(vm.index(i), HomeViewModel::KindRole).toString(), QString::fromUtf8(c.kind)) << i;
        EXPECT_EQ(vm.data(vm.index(i), HomeViewModel::BadgeColorRole).value<QColor>(), c.badge) << i;
        EXPECT_EQ(vm.data(vm.index(i), HomeViewModel::StatusRole).toString(), QString::fromUtf8(c.statusText)) << i;
        EXPECT_FALSE(vm.data(vm.index(i), HomeViewModel::SelectableRole).toBool()) << i;
    }
    // Each list line becomes a "∘" item, the leading time mark is dropped and the items are joined
    // on one line.
    EXPECT_EQ(vm.data(vm.index(0), HomeViewModel::SummaryRole).toString(), u"∘ 일정을 정했다   ∘ 예산은 다음 주에"_qs);
    // The calendar's day rows read the same display titles.
    vm.calendar()->selectDay(start.date());
    // These notes lie five days before the fixed clock, so their day has to be selected before the
    // calendar lists them.
    EXPECT_EQ(vm.calendar()->dayNotesModel()->value(0, "title").toString(), u"오후 회의"_qs);
}

TEST_F(Home, ChipsFollowTheFilter)
{
    // A copy taken before any note arrives: the chips do not depend on notes, and "all" is the
    // initial filter. Later states are read from chipsModel.
    const auto chips = vm.chips();
    ASSERT_EQ(chips.size(), 3);
    EXPECT_EQ(chips[0], (HomeChip{u"home-tab-all"_qs, u"all"_qs, u"최근 생성"_qs, true}));
    EXPECT_EQ(chips[1], (HomeChip{u"home-tab-live"_qs, u"live"_qs, u"녹음"_qs, false}));
    EXPECT_EQ(chips[2], (HomeChip{u"home-tab-upload"_qs, u"upload"_qs, u"파일 업로드"_qs, false}));
    vm.setFilter(u"upload"_qs);
    EXPECT_FALSE(vm.chipsModel()->value(0, "selected").toBool());
    EXPECT_TRUE(vm.chipsModel()->value(2, "selected").toBool());
    EXPECT_EQ(vm.chipsModel()->value(2, "key").toString(), u"home-tab-upload"_qs);
}

// The calendar column reads the same notes.
TEST_F(Home, TheCalendarFollowsTheNotes)
{
    // Stops the test on a null calendar, which the next lines would dereference.
    ASSERT_TRUE(vm.calendar());
    EXPECT_TRUE(vm.calendar()->dayNotes().isEmpty());
    source.publish(notes(2, 1));
    // No day was selected: the notes start at 15:00, 14:00 and 13:00 of the clock's day, which the
    // calendar shows from the beginning.
    EXPECT_EQ(vm.calendar()->dayNotes().size(), 3);
    vm.calendar()->openNote(u"n1"_qs);
    EXPECT_EQ(nav.selectedNote(), u"n1"_qs);
}
