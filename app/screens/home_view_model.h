#pragma once

#include "app/screens/home_source.h"
#include "app/screens/meeting_source.h"

#include <QAbstractListModel>
#include <QDate>
#include <QDateTime>
#include <QPointer>
#include <QVariantList>
#include <QVariantMap>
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

// The product's web site; the banners open anchors of it.
inline constexpr char kProductSite[] = "https://kestrin.net/orvane/";
QString bannerTarget(const QString& anchor);
// The label and, for a valid address with a host, " (host)".
QString bannerTooltip(const QString& label, const QString& target);
// "assets/banners/<image>_animated.webp", or the still "<image>.png" when
// reduced motion is asked for.
QString bannerPicture(const QString& image, bool reducedMotion);
// Only web addresses (http, https) are opened.
bool isWebAddress(const QString& target);

// A titled text of the information dialog; the heading may be empty.
struct InfoEntry {
    QString heading;
    QString text;
    bool operator==(const InfoEntry&) const = default;
};
struct HomeTip {
    QString icon;
    QString title;
    QString text;
    bool operator==(const HomeTip&) const = default;
};
// The tips panel of the calendar column and the uses card, in order.
const QVector<HomeTip>& homeTips();
const QVector<InfoEntry>& homeUses();

// The home screen: filter chips, the first ten notes, the recording card and
// the calendar beside them.
class HomeViewModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(QString filter READ filterName NOTIFY changed)
    Q_PROPERTY(QVariantList chips READ chips NOTIFY changed)
    Q_PROPERTY(QVariantList banners READ banners NOTIFY bannersChanged)
    Q_PROPERTY(bool reducedMotion READ reducedMotion WRITE setReducedMotion NOTIFY bannersChanged)
    Q_PROPERTY(QVariantList tips READ tips CONSTANT)
    Q_PROPERTY(QVariantList uses READ uses CONSTANT)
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
    bool reducedMotion() const { return m_reducedMotion; }
    // Starts from the desktop's setting.
    void setReducedMotion(bool on);
    // The opener of banner targets (default: the desktop's browser).
    void setUrlOpener(std::function<bool(const QString&)> opener);
    // The folder that holds "assets/banners/" (default: the program's folder).
    void setAssetRoot(const QString& folder);
    QVariantList tips() const;
    QVariantList uses() const;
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
    // Opens a banner's target; false when it is no web address.
    Q_INVOKABLE bool openBanner(const QString& target);
    // The information dialog's content: {title, entries: [{heading, text}]}.
    Q_INVOKABLE QVariantMap tipDialog(int index) const;
    Q_INVOKABLE QVariantMap usesDialog() const;

Q_SIGNALS:
    void changed();
    void calendarChanged();
    void bannersChanged();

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
    bool m_reducedMotion = false;
    std::function<bool(const QString&)> m_openUrl;
    QString m_assetRoot;
};

}  // namespace orv
