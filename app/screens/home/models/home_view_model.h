#pragma once

#include "app/screens/home/models/home_calendar_model.h"
#include "app/screens/home/models/home_source.h"
#include "app/screens/home/models/meeting_source.h"
#include "app/screens/shared/models/row_list_model.h"

#include <QAbstractListModel>
#include <QDateTime>
#include <QPointer>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <optional>

namespace orv {

class NavigationState;

enum class HomeFilter { all, live, upload };

// Height of the banner row for the given width: one banner's width over the
// pictures' aspect ratio, clamped to 120…260.
double bannerRowHeight(double availableWidth);
// The calendar column stands beside the list from 1,080 px on.
constexpr bool homeShowsCalendar(double width) { return width >= 1080.0; }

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
// What the information dialog shows: a title and its blocks of text.
struct InfoContent {
    QString title;
    QVector<InfoEntry> entries;
    bool operator==(const InfoContent&) const = default;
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
// A tip's dialog: titled with the tip, one entry without a heading; nothing
// for an index out of range.
InfoContent homeTipContent(int index);
InfoContent homeUsesContent();

// A filter chip above the list ("home-tab-<name>").
struct HomeChip {
    QString key;
    QString name;  // "all", "live" or "upload"
    QString label;
    bool selected = false;
    bool operator==(const HomeChip&) const = default;
};

// One banner of the row above the list.
struct HomeBanner {
    QString key;  // "banner-<image>"
    QString image;
    QString label;
    QString anchor;
    QString target;
    QString tooltip;
    QString picture;  // the file under the asset root
    // Empty while no picture is installed: the card keeps its placeholder.
    QString pictureUrl;
    bool operator==(const HomeBanner&) const = default;
};

// One entry of the tips panel ("home-tip-<index>").
struct HomeTipRow {
    QString key;
    QString icon;
    QString title;
    bool operator==(const HomeTipRow&) const = default;
};

// The home screen: filter chips, the first ten notes, the recording card and
// the calendar beside them. The rows are the notes shown.
class HomeViewModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The composition root makes the home view model.")
    Q_PROPERTY(QString filter READ filterName NOTIFY changed)
    // Rows: key, name, label, selected.
    Q_PROPERTY(orv::RowListModel* chips READ chipsModel CONSTANT)
    // Rows: key, image, label, anchor, target, tooltip, picture, pictureUrl.
    Q_PROPERTY(orv::RowListModel* banners READ bannersModel CONSTANT)
    Q_PROPERTY(bool reducedMotion READ reducedMotion WRITE setReducedMotion NOTIFY bannersChanged)
    // Rows: key, icon, title.
    Q_PROPERTY(orv::RowListModel* tips READ tipsModel CONSTANT)
    Q_PROPERTY(orv::HomeCalendarModel* calendar READ calendar CONSTANT)
    // The information dialog last asked for (showTip, showUses); rows: heading, text.
    Q_PROPERTY(QString infoTitle READ infoTitle NOTIFY infoChanged)
    Q_PROPERTY(orv::RowListModel* infoEntries READ infoEntriesModel CONSTANT)
    Q_PROPERTY(bool empty READ empty NOTIFY changed)
    Q_PROPERTY(QString emptyTitle READ emptyTitle NOTIFY changed)
    Q_PROPERTY(QString emptyHint READ emptyHint NOTIFY changed)
    Q_PROPERTY(bool moreVisible READ moreVisible NOTIFY changed)
    Q_PROPERTY(QString moreText READ moreText NOTIFY changed)
    Q_PROPERTY(bool recordingCardVisible READ recordingCardVisible NOTIFY changed)
    Q_PROPERTY(bool liveButtonVisible READ liveButtonVisible NOTIFY changed)
    Q_PROPERTY(bool noticesVisible READ noticesVisible NOTIFY changed)

public:
    // The roles of a note card.
    enum Role {
        KeyRole = Qt::UserRole + 1,
        TitleRole,
        KindRole,
        BadgeColorRole,
        IconRole,
        SummaryRole,
        PreviewRole,
        FolderRole,
        DateRole,
        StatusRole,
        RecordingRole,
        SelectedRole,
        SelectableRole
    };

    HomeViewModel(HomeSource* source, MeetingSource* meetings, NavigationState* navigation,
                  std::function<QDateTime()> now = {}, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    HomeFilter filter() const { return m_filter; }
    QString filterName() const;
    QVector<HomeChip> chips() const { return m_chips->rows(); }
    RowListModel* chipsModel() const { return m_chips; }
    QVector<HomeBanner> banners() const { return m_banners->rows(); }
    RowListModel* bannersModel() const { return m_banners; }
    bool reducedMotion() const { return m_reducedMotion; }
    // Starts from the desktop's setting.
    void setReducedMotion(bool on);
    // The opener of banner targets (default: the desktop's browser).
    void setUrlOpener(std::function<bool(const QString&)> opener);
    // The folder that holds "assets/banners/" (default: the program's folder).
    void setAssetRoot(const QString& folder);
    QVector<HomeTipRow> tips() const { return m_tips->rows(); }
    RowListModel* tipsModel() const { return m_tips; }
    HomeCalendarModel* calendar() const { return m_calendar; }
    InfoContent info() const { return {m_infoTitle, m_infoEntries->rows()}; }
    QString infoTitle() const { return m_infoTitle; }
    RowListModel* infoEntriesModel() const { return m_infoEntries; }
    QVector<HomeNote> filtered() const;
    bool empty() const { return filtered().isEmpty(); }
    // No note at all, or none of the chosen kind while others exist.
    QString emptyTitle() const;
    QString emptyHint() const;
    bool moreVisible() const { return filtered().size() > 10; }
    QString moreText() const;
    bool recordingCardVisible() const;
    bool liveButtonVisible() const;
    bool noticesVisible() const { return !liveButtonVisible(); }

    Q_INVOKABLE void setFilter(const QString& name);
    // A fresh home page: filter `all`, today selected, the current month.
    // The page calls it each time it is made, since leaving home for another
    // view or a note removes the page.
    Q_INVOKABLE void resetView();
    Q_INVOKABLE void openNote(const QString& meetingId);
    Q_INVOKABLE void showAll();
    Q_INVOKABLE double bannerHeight(double width) const { return bannerRowHeight(width); }
    Q_INVOKABLE bool showsCalendar(double width) const { return homeShowsCalendar(width); }
    // Opens a banner's target; false when it is no web address.
    Q_INVOKABLE bool openBanner(const QString& target);
    // Fills the information dialog with a tip's or the uses' content.
    Q_INVOKABLE void showTip(int index);
    Q_INVOKABLE void showUses();

Q_SIGNALS:
    void changed();
    void bannersChanged();
    void infoChanged();

private:
    // What the cards and the recording card show of the controller.
    struct RecordingState {
        bool busy = false;
        bool live = false;  // recording or paused
        std::optional<QString> meetingId;  // the meeting recorded or paused
        bool operator==(const RecordingState&) const = default;
    };
    RecordingState recordingStateNow() const;
    void meetingChanged();
    void rebuild();
    void updateBanners();
    void setInfo(const InfoContent& content);
    QString folderLabel(const HomeNote& note) const;

    QPointer<MeetingSource> m_meetings;
    QPointer<NavigationState> m_navigation;
    std::function<QDateTime()> m_now;
    HomeFilter m_filter = HomeFilter::all;
    QVector<HomeNote> m_notes;
    QVector<HomeFolder> m_folders;
    QVector<HomeNote> m_shown;  // first ten of the filtered list
    RecordingState m_recordingState;
    bool m_reducedMotion = false;
    std::function<bool(const QString&)> m_openUrl;
    QString m_assetRoot;
    RowsModel<HomeChip>* m_chips;
    RowsModel<HomeBanner>* m_banners;
    RowsModel<HomeTipRow>* m_tips;
    RowsModel<InfoEntry>* m_infoEntries;
    QString m_infoTitle;
    HomeCalendarModel* m_calendar;
};

}  // namespace orv
