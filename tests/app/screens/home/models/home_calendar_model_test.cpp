/*
 * Checks the month grid and the list of notes for the selected day. Notes published by the fake
 * source reach the model without a further call, mark their day's cell and fill the list when that
 * day is selected. Selecting a day, by date or by cell key, also decides which month is shown, and
 * opening a note hands its id to the navigation state. The clock is passed in, so today is 10
 * March 2025 throughout.
 */
#include "app/screens/home/models/home_calendar_model.h"
#include "app/screens/home/models/navigation_state.h"
#include "tests/app/screens/home/fakes.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace orv;
using orv::test::FakeHome;

namespace {

QDateTime fixedNow() { return QDateTime(QDate(2025, 3, 10), QTime(15, 0)); }

HomeNote note(const QString& id, const QDateTime& startedAt)
{
    HomeNote n;
    n.id = id;
    n.title = u"노트 "_qs + id;
    n.origin = u"live"_qs;
    n.startedAt = startedAt.toMSecsSinceEpoch();
    return n;
}

struct Calendar : ::testing::Test {
    FakeHome source;
    NavigationState nav;
    HomeCalendarModel calendar{&source, &nav, fixedNow};

    // Looks a cell up by its key. A day outside the grid also gives false, so a false result alone
    // does not prove the day is shown.
    bool marked(const QString& key) const
    {
        for (const auto& c : calendar.cells())
            if (c.key == key)
                return c.marked;
        return false;
    }
};

}  // namespace

TEST_F(Calendar, MonthAndDay)
{
    EXPECT_EQ(calendar.monthTitle(), u"2025.3"_qs);
    const auto cells = calendar.cells();
    // Six full weeks, whatever the month, so the grid keeps its size. March 2025 starts on a
    // Saturday, and the first cell is therefore 23 February, outside the month.
    ASSERT_EQ(cells.size(), 42);
    EXPECT_EQ(cells[0].key, u"cal-day-2025-2-23"_qs);
    EXPECT_FALSE(cells[0].inMonth);

    // Two today (15:00 and 14:00), one just after midnight.
    source.publish({note(u"n0"_qs, fixedNow()), note(u"n1"_qs, fixedNow().addSecs(-3600)),
                    note(u"late"_qs, QDateTime(QDate(2025, 3, 11), QTime(0, 30)))});
    EXPECT_EQ(calendar.dayNotes().size(), 2);
    EXPECT_TRUE(marked(u"cal-day-2025-3-11"_qs));  // 00:30 marks its own day
    EXPECT_TRUE(marked(u"cal-day-2025-3-10"_qs));

    // The key is from another month, so choosing it turns the grid to April as well.
    calendar.selectDayKey(u"cal-day-2025-4-2"_qs);
    EXPECT_EQ(calendar.monthTitle(), u"2025.4"_qs);
    EXPECT_EQ(calendar.noDayNotesText(), u"4월 2일에는 노트가 없습니다"_qs);
    // Four steps back from April cross the turn of the year: March, February, January, then
    // December 2024.
    calendar.previousMonth();
    calendar.previousMonth();
    calendar.previousMonth();
    calendar.previousMonth();
    EXPECT_EQ(calendar.monthTitle(), u"2024.12"_qs);
    calendar.selectToday();
    EXPECT_EQ(calendar.monthTitle(), u"2025.3"_qs);
    EXPECT_EQ(calendar.selectedDay(), QDate(2025, 3, 10));
}

// The view reads the grid and the day's notes as list models with roles.
TEST_F(Calendar, RowsReachTheViewByRole)
{
    source.publish({note(u"n0"_qs, fixedNow())});
    RowListModel* cells = calendar.cellsModel();
    ASSERT_EQ(cells->rowCount(), 42);
    const QStringList roles{u"key"_qs, u"day"_qs, u"inMonth"_qs, u"sunday"_qs, u"today"_qs, u"selected"_qs, u"marked"_qs};
    QStringList names;
    // roleNames returns a hash with no fixed order, so both lists are sorted before they are
    // compared.
    for (const QByteArray& name : cells->roleNames())
        names << QString::fromLatin1(name);
    names.sort();
    QStringList sorted = roles;
    sorted.sort();
    EXPECT_EQ(names, sorted);
    // 2025-03-10 is the 16th cell of a grid starting on 2025-02-23.
    EXPECT_EQ(cells->value(15, "key").toString(), u"cal-day-2025-3-10"_qs);
    EXPECT_EQ(cells->value(15, "day").toInt(), 10);
    EXPECT_TRUE(cells->value(15, "today").toBool());
    EXPECT_TRUE(cells->value(15, "selected").toBool());
    EXPECT_TRUE(cells->value(15, "marked").toBool());
    EXPECT_TRUE(cells->value(0, "sunday").toBool());

    RowListModel* notes = calendar.dayNotesModel();
    ASSERT_EQ(notes->rowCount(), 1);
    EXPECT_EQ(notes->value(0, "key").toString(), u"home-day-n0"_qs);
    EXPECT_EQ(notes->value(0, "noteId").toString(), u"n0"_qs);
    EXPECT_EQ(notes->value(0, "title").toString(), u"노트 n0"_qs);
    EXPECT_EQ(notes->value(0, "time").toString(), u"오후 3:00"_qs);

    // Another day: the same 42 cells change in place, the notes list empties.
    QSignalSpy reset(cells, &QAbstractItemModel::modelReset);
    QSignalSpy changedCells(cells, &QAbstractItemModel::dataChanged);
    calendar.selectDay(QDate(2025, 3, 12));
    EXPECT_EQ(reset.count(), 0);
    EXPECT_EQ(changedCells.count(), 2);  // the 10th and the 12th
    // Two cells after the 10th at index 15. The old and the new day each send their own change,
    // and the other 40 cells stay silent.
    EXPECT_TRUE(cells->value(17, "selected").toBool());
    EXPECT_EQ(notes->rowCount(), 0);

    // Opening goes by id alone, so it works although the selected day no longer lists this note.
    calendar.openNote(u"n0"_qs);
    EXPECT_EQ(nav.selectedNote(), u"n0"_qs);
}
