/*
 * Feeds a home page model from fake notes, a fake meeting and a navigation state, then checks the
 * rows, texts and flags it gives back. Each test gets a new fixture, changes a source through
 * publish() or setPhase(), or calls the model itself, and reads the result right after. The clock
 * is fixed at 10 March 2025, 15:00, so dates and month titles don't depend on the day of the run.
 */
#include "app/screens/home_view_model.h"
#include "app/screens/navigation_state.h"
#include "fakes.h"

#include <gtest/gtest.h>

using namespace orv;
using orv::test::FakeHome;
using orv::test::FakeMeeting;

namespace {

QDateTime fixedNow() { return QDateTime(QDate(2025, 3, 10), QTime(15, 0)); }

// Live notes come first and each note is an hour older than the one before. With (11, 3), n0 to
// n10 are live and n11 to n13 are uploads.
QVector<HomeNote> notes(int live, int upload)
{
    QVector<HomeNote> out;
    int64_t t = fixedNow().toMSecsSinceEpoch();
    for (int i = 0; i < live + upload; ++i) {
        HomeNote n;
        n.id = u"n"_qs + QString::number(i);
        n.title = u"노트 "_qs + QString::number(i);
        n.origin = i < live ? u"live"_qs : u"upload"_qs;
        n.startedAt = t - i * 3'600'000;
        out.append(n);
    }
    return out;
}

struct Home : ::testing::Test {
    FakeHome source;
    FakeMeeting meeting;
    NavigationState nav;
    // Members are built in the order they are declared and the model takes pointers to the three
    // above, so it has to stay last.
    HomeViewModel vm{&source, &meeting, &nav, fixedNow};
};

}  // namespace

TEST_F(Home, FiltersAndMoreButton)
{
    EXPECT_TRUE(vm.empty());  // before the first delivery
    source.publish(notes(11, 3));
    // At most ten cards are shown, while the text counts every match: 11 live notes give 10 cards,
    // a button and "11".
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
    vm.showAll();
    EXPECT_EQ(nav.view(), LibraryView::all);
}

TEST_F(Home, EmptyFilterAndFolderLabels)
{
    auto list = notes(0, 2);
    list[0].folderId = u"f1"_qs;
    // No folder with this id is published, so the label falls back to the one for all notes.
    list[1].folderId = u"gone"_qs;
    source.publish(list, {{u"f1"_qs, u"주간 회의"_qs}});
    vm.setFilter(u"live"_qs);
    EXPECT_TRUE(vm.empty());
    vm.setFilter(u"all"_qs);
    EXPECT_EQ(vm.data(vm.index(0), HomeViewModel::FolderRole).toString(), u"주간 회의"_qs);
    EXPECT_EQ(vm.data(vm.index(1), HomeViewModel::FolderRole).toString(), u"전체 노트"_qs);
}

TEST_F(Home, RecordingCardFollowsPhase)
{
    meeting.setPhase(MeetingPhase::preparing);
    EXPECT_TRUE(vm.recordingCardVisible());
    EXPECT_FALSE(vm.liveButtonVisible());
    EXPECT_TRUE(vm.noticesVisible());
    // Matches the id of the note published next, which is how the model knows the row being
    // recorded.
    meeting.meetingId_ = u"n0"_qs;
    source.publish(notes(1, 0));
    meeting.setPhase(MeetingPhase::recording);
    EXPECT_TRUE(vm.liveButtonVisible());
    EXPECT_FALSE(vm.noticesVisible());
    EXPECT_TRUE(vm.data(vm.index(0), HomeViewModel::RecordingRole).toBool());
    meeting.setPhase(MeetingPhase::idle);
    EXPECT_FALSE(vm.recordingCardVisible());
}

TEST_F(Home, CalendarMonthAndDay)
{
    EXPECT_EQ(vm.monthTitle(), u"2025.3"_qs);
    const auto cells = vm.calendarCells();
    ASSERT_EQ(cells.size(), 42);
    // 1 March 2025 is a Saturday and weeks start on Sunday, so the six weeks run from 23 February
    // to 5 April. Keys have no leading zeros.
    EXPECT_EQ(cells[0].toMap()[u"key"_qs].toString(), u"cal-day-2025-2-23"_qs);
    EXPECT_FALSE(cells[0].toMap()[u"inMonth"_qs].toBool());

    auto list = notes(2, 0);  // both today (15:00 and 14:00)
    HomeNote late;
    late.id = u"late"_qs;
    late.origin = u"live"_qs;
    late.startedAt = QDateTime(QDate(2025, 3, 11), QTime(0, 30)).toMSecsSinceEpoch();
    list.append(late);
    source.publish(list);
    EXPECT_EQ(vm.dayNotes().size(), 2);
    bool marked11 = false, marked10 = false;
    for (const auto& c : vm.calendarCells()) {
        const auto m = c.toMap();
        if (m[u"key"_qs] == u"cal-day-2025-3-11"_qs) marked11 = m[u"marked"_qs].toBool();
        if (m[u"key"_qs] == u"cal-day-2025-3-10"_qs) marked10 = m[u"marked"_qs].toBool();
    }
    EXPECT_TRUE(marked11);  // 00:30 marks its own day
    EXPECT_TRUE(marked10);

    vm.selectDayKey(u"cal-day-2025-4-2"_qs);
    EXPECT_EQ(vm.monthTitle(), u"2025.4"_qs);
    EXPECT_EQ(vm.noDayNotesText(), u"4월 2일에는 노트가 없습니다"_qs);
    // Four steps from April lead through March, February and January into the year before.
    vm.previousMonth();
    vm.previousMonth();
    vm.previousMonth();
    vm.previousMonth();
    EXPECT_EQ(vm.monthTitle(), u"2024.12"_qs);
    vm.selectToday();
    EXPECT_EQ(vm.monthTitle(), u"2025.3"_qs);
    EXPECT_EQ(vm.selectedDay(), QDate(2025, 3, 10));
}
