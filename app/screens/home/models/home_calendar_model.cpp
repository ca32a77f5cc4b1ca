/*
 * Derives the month grid and the chosen day's notes from three things it keeps: the notes last
 * delivered, the selected day and the shown month. Whatever changes one of them ends in `refresh`,
 * which rebuilds both row lists and then emits `changed`. Choosing a day also turns the grid to
 * its month, while paging months leaves the chosen day and its notes alone.
 */
#include "app/screens/home/models/home_calendar_model.h"

#include "app/screens/shared/models/display_format.h"
#include "app/screens/home/models/navigation_state.h"

#include <QStringList>
#include <set>

namespace orv {

QDate calendarGridStart(const QDate& firstOfMonth)
{
    // Qt counts Monday as 1 and Sunday as 7, so the remainder turns Sunday into 0. A month
    // starting on a Wednesday (3) goes back three days; one starting on a Sunday stays.
    return firstOfMonth.addDays(-(firstOfMonth.dayOfWeek() % 7));
}

HomeCalendarModel::HomeCalendarModel(HomeSource* source, NavigationState* navigation,
                                     std::function<QDateTime()> now, QObject* parent)
    : QObject(parent),
      m_navigation(navigation),
      m_now(std::move(now)),
      m_cells(new RowsModel<CalendarCell>({{"key", [](const CalendarCell& c) { return c.key; }},
                                           {"day", [](const CalendarCell& c) { return c.day; }},
                                           {"inMonth", [](const CalendarCell& c) { return c.inMonth; }},
                                           {"sunday", [](const CalendarCell& c) { return c.sunday; }},
                                           {"today", [](const CalendarCell& c) { return c.today; }},
                                           {"selected", [](const CalendarCell& c) { return c.selected; }},
                                           {"marked", [](const CalendarCell& c) { return c.marked; }}},
                                          this)),
      m_dayNotes(new RowsModel<DayNote>({{"key", [](const DayNote& n) { return n.key; }},
                                         {"noteId", [](const DayNote& n) { return n.noteId; }},
                                         {"title", [](const DayNote& n) { return n.title; }},
                                         {"time", [](const DayNote& n) { return n.time; }}},
                                        this))
{
    // Must come before `today()` below, since calling an empty std::function throws.
    if (!m_now)
        m_now = [] { return QDateTime::currentDateTime(); };
    m_selectedDay = today();
    m_month = QDate(m_selectedDay.year(), m_selectedDay.month(), 1);
    refresh();
    if (source)
        connect(source, &HomeSource::notesChanged, this, [this](const QVector<HomeNote>& notes) {
            m_notes = notes;
            refresh();
        });
}

QDate HomeCalendarModel::today() const { return m_now().date(); }

QString HomeCalendarModel::monthTitle() const
{
    return QString::number(m_month.year()) + u'.' + QString::number(m_month.month());
}

QString HomeCalendarModel::noDayNotesText() const
{
    return QString::number(m_selectedDay.month()) + u"월 "_qs + QString::number(m_selectedDay.day())
        + u"일에는 노트가 없습니다"_qs;
}

void HomeCalendarModel::refresh()
{
    // Days are taken in local time, as in the day list below, so marks and list agree. The set
    // folds several notes of one day into one mark.
    std::set<QDate> marked;
    for (const auto& n : m_notes)
        marked.insert(QDateTime::fromMSecsSinceEpoch(n.startedAt).date());
    const QDate start = calendarGridStart(m_month);
    const QDate now = today();
    QVector<CalendarCell> cells;
    // Six weeks hold any month: at most 6 leading days and 31 of its own make 37 cells, more than
    // five weeks (35) could take.
    for (int i = 0; i < 42; ++i) {
        const QDate d = start.addDays(i);
        // The numbers in the key are not padded, as in "cal-day-2024-3-5"; `selectDayKey` takes
        // the same form apart.
        cells.append({u"cal-day-%1-%2-%3"_qs.arg(d.year()).arg(d.month()).arg(d.day()), d.day(),
                      d.month() == m_month.month() && d.year() == m_month.year(), d.dayOfWeek() == 7, d == now,
                      d == m_selectedDay, marked.count(d) > 0});
    }
    m_cells->setRows(cells);

    QVector<DayNote> notes;
    for (const auto& n : m_notes) {
        const QDateTime t = QDateTime::fromMSecsSinceEpoch(n.startedAt);
        if (t.date() == m_selectedDay)
            notes.append({u"home-day-"_qs + n.id, n.id, n.title, formatTimeOfDay(t)});
    }
    m_dayNotes->setRows(notes);
    Q_EMIT changed();
}

void HomeCalendarModel::previousMonth()
{
    // `m_month` is always a first of the month, so no day is clamped in a shorter month.
    m_month = m_month.addMonths(-1);
    refresh();
}

void HomeCalendarModel::nextMonth()
{
    m_month = m_month.addMonths(1);
    refresh();
}

void HomeCalendarModel::selectToday() { selectDay(today()); }

void HomeCalendarModel::selectDay(const QDate& day)
{
    m_selectedDay = day;
    // Choosing a leading or trailing day of the grid thus turns to the neighbouring month.
    m_month = QDate(day.year(), day.month(), 1);
    refresh();
}

void HomeCalendarModel::selectDayKey(const QString& cellKey)
{
    const QStringList parts = cellKey.mid(QStringLiteral("cal-day-").size()).split(u'-');
    if (parts.size() != 3)
        return;
    // `toInt` gives 0 for text that is no number, and a date with a 0 in it is invalid, so such
    // keys are ignored.
    const QDate d(parts[0].toInt(), parts[1].toInt(), parts[2].toInt());
    if (d.isValid())
        selectDay(d);
}

void HomeCalendarModel::openNote(const QString& meetingId)
{
    if (m_navigation)
        m_navigation->openNote(meetingId);
}

}  // namespace orv
