#pragma once

#include "app/screens/home_source.h"
#include "app/screens/meeting_source.h"

#include <QAbstractListModel>
#include <QDate>
#include <QDateTime>
#include <QPointer>
#include <QVariantList>
#include <functional>

namespace orv {

class NavigationState;

enum class HomeFilter { all, live, upload };

// Height of the banner row for the given width: one banner's width over the
// pictures' aspect ratio, clamped to 120…260.
double bannerRowHeight(double availableWidth);
// The calendar column stands beside the list from 1,080 px on.
constexpr bool homeShowsCalendar(double width) { return width >= 1080.0; }

// The page buttons of a pager: indices counted from 0, -1 for a gap.
QVector<int> pagerItems(int page, int pageCount);

// Sunday on or before the first day of the month: the grid's first cell.
QDate calendarGridStart(const QDate& firstOfMonth);

// The home screen: filter chips, the first ten notes, the recording card and
// the calendar beside them.
class HomeViewModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(QString filter READ filterName NOTIFY changed)
    Q_PROPERTY(QVariantList chips READ chips NOTIFY changed)
    Q_PROPERTY(QVariantList banners READ banners CONSTANT)
    Q_PROPERTY(bool empty READ empty NOTIFY changed)
    Q_PROPERTY(bool moreVisible READ moreVisible NOTIFY changed)
    Q_PROPERTY(QString moreText READ moreText NOTIFY changed)
    Q_PROPERTY(bool recordingCardVisible READ recordingCardVisible NOTIFY changed)
    Q_PROPERTY(bool liveButtonVisible READ liveButtonVisible NOTIFY changed)
    Q_PROPERTY(bool noticesVisible READ noticesVisible NOTIFY changed)
    Q_PROPERTY(QString monthTitle READ monthTitle NOTIFY calendarChanged)
    Q_PROPERTY(QVariantList calendarCells READ calendarCells NOTIFY calendarChanged)
    Q_PROPERTY(QVariantList dayNotes READ dayNotes NOTIFY calendarChanged)
    Q_PROPERTY(QString noDayNotesText READ noDayNotesText NOTIFY calendarChanged)

public:
    enum Role { IdRole = Qt::UserRole + 1, TitleRole, FolderRole, RecordingRole, DateRole, PreviewRole, OriginRole };

    HomeViewModel(HomeSource* source, MeetingSource* meetings, NavigationState* navigation,
                  std::function<QDateTime()> now = {}, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    HomeFilter filter() const { return m_filter; }
    QString filterName() const;
    QVariantList chips() const;
    QVariantList banners() const;
    QVector<HomeNote> filtered() const;
    bool empty() const { return filtered().isEmpty(); }
    bool moreVisible() const { return filtered().size() > 10; }
    QString moreText() const;
    bool recordingCardVisible() const;
    bool liveButtonVisible() const;
    bool noticesVisible() const { return !liveButtonVisible(); }

    QDate selectedDay() const { return m_selectedDay; }
    QDate month() const { return m_month; }
    QString monthTitle() const;
    QVariantList calendarCells() const;
    QVariantList dayNotes() const;
    QString noDayNotesText() const;

    Q_INVOKABLE void setFilter(const QString& name);
    Q_INVOKABLE void openNote(const QString& meetingId);
    Q_INVOKABLE void showAll();
    Q_INVOKABLE void previousMonth();
    Q_INVOKABLE void nextMonth();
    Q_INVOKABLE void selectToday();
    Q_INVOKABLE void selectDay(const QDate& day);
    Q_INVOKABLE void selectDayKey(const QString& cellKey);
    Q_INVOKABLE double bannerHeight(double width) const { return bannerRowHeight(width); }
    Q_INVOKABLE bool showsCalendar(double width) const { return homeShowsCalendar(width); }

Q_SIGNALS:
    void changed();
    void calendarChanged();

private:
    void rebuild();
    QString folderLabel(const HomeNote& note) const;
    QDate today() const;

    QPointer<MeetingSource> m_meetings;
    QPointer<NavigationState> m_navigation;
    std::function<QDateTime()> m_now;
    HomeFilter m_filter = HomeFilter::all;
    QVector<HomeNote> m_notes;
    QVector<HomeFolder> m_folders;
    QVector<HomeNote> m_shown;  // first ten of the filtered list
    QDate m_selectedDay;
    QDate m_month;
};

}  // namespace orv
