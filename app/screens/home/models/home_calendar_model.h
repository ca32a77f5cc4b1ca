#pragma once

#include "app/screens/home/models/home_source.h"
#include "app/screens/shared/models/row_list_model.h"

#include <QDate>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>
#include <functional>

namespace orv {

class NavigationState;

// Sunday on or before the first day of the month: the grid's first cell.
QDate calendarGridStart(const QDate& firstOfMonth);

// One day of the month grid ("cal-day-<y>-<m>-<d>").
struct CalendarCell {
    QString key;
    int day = 0;
    bool inMonth = false;
    bool sunday = false;
    bool today = false;
    bool selected = false;
    bool marked = false;  // a note started that day
    bool operator==(const CalendarCell&) const = default;
};

// A note of the chosen day ("home-day-<id>").
struct DayNote {
    QString key;
    QString noteId;
    QString title;
    QString time;
    bool operator==(const DayNote&) const = default;
};

// The calendar column of the home screen: a month of six weeks with the days
// that have notes marked, and the notes of the chosen day.
class HomeCalendarModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The home view model owns its calendar.")
    Q_PROPERTY(QString monthTitle READ monthTitle NOTIFY changed)
    // Rows: key, day, inMonth, sunday, today, selected, marked (42 of them).
    Q_PROPERTY(orv::RowListModel* cells READ cellsModel CONSTANT)
    // Rows: key, noteId, title, time.
    Q_PROPERTY(orv::RowListModel* dayNotes READ dayNotesModel CONSTANT)
    Q_PROPERTY(QString noDayNotesText READ noDayNotesText NOTIFY changed)

public:
    HomeCalendarModel(HomeSource* source, NavigationState* navigation, std::function<QDateTime()> now = {},
                      QObject* parent = nullptr);

    QDate selectedDay() const { return m_selectedDay; }
    QDate month() const { return m_month; }
    QString monthTitle() const;
    QVector<CalendarCell> cells() const { return m_cells->rows(); }
    RowListModel* cellsModel() const { return m_cells; }
    QVector<DayNote> dayNotes() const { return m_dayNotes->rows(); }
    RowListModel* dayNotesModel() const { return m_dayNotes; }
    QString noDayNotesText() const;

    Q_INVOKABLE void previousMonth();
    Q_INVOKABLE void nextMonth();
    Q_INVOKABLE void selectToday();
    Q_INVOKABLE void selectDay(const QDate& day);
    Q_INVOKABLE void selectDayKey(const QString& cellKey);
    Q_INVOKABLE void openNote(const QString& meetingId);

Q_SIGNALS:
    void changed();

private:
    void refresh();
    QDate today() const;

    QPointer<NavigationState> m_navigation;
    std::function<QDateTime()> m_now;
    QVector<HomeNote> m_notes;
    QDate m_selectedDay;
    QDate m_month;
    RowsModel<CalendarCell>* m_cells;
    RowsModel<DayNote>* m_dayNotes;
};

}  // namespace orv
