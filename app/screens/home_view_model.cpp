/*
 * Feeds the home screen: a list of recent notes with filter chips, banners, and a month calendar
 * with the notes of the selected day. The sources push notes, folders and meeting changes; the
 * slots store the notes and folders, and rebuild refills the list. The chip filter narrows the
 * list and its total, while the calendar reads all notes. There are two notifications: changed
 * follows a list rebuild, and calendarChanged follows new notes or a move of month or day. Opening
 * a note or the full list is passed to the navigation state when there is one.
 */
#include "app/screens/home_view_model.h"

#include "app/screens/display_format.h"
#include "app/screens/navigation_state.h"

#include <QVariantMap>
#include <algorithm>
#include <set>

namespace orv {

// Three banners share the width left after 32 of spacing, and the height follows from the 692:441
// ratio. A width of 1032 gives about 333 per banner and a height of about 212; a width of 500
// would give about 99 and is raised to 120.
double bannerRowHeight(double availableWidth)
{
    const double oneBanner = (availableWidth - 32.0) / 3.0;
    return std::clamp(oneBanner / (692.0 / 441.0), 120.0, 260.0);
}

// Lists the zero-based pages to show: the first, the last and up to two on either side of the
// current one, with -1 for a gap. Page 5 of 20 gives 0, -1, 3, 4, 5, 6, 7, -1, 19. A page count
// below 1 is treated as one page.
QVector<int> pagerItems(int page, int pageCount)
{
    pageCount = std::max(1, pageCount);
    // The set sorts the pages and drops duplicates, which arise when the current page is near an
    // end.
    std::set<int> indices{0, pageCount - 1};
    for (int i = page - 2; i <= page + 2; ++i)
        if (i >= 0 && i < pageCount)
            indices.insert(i);
    QVector<int> out;
    int previous = -1;
    for (int i : indices) {
        // Even a single skipped page becomes a gap: 0 followed by 2 gives 0, -1, 2.
        if (previous >= 0 && i - previous >= 2)
            out.append(-1);
        out.append(i);
        previous = i;
    }
    return out;
}

QDate calendarGridStart(const QDate& firstOfMonth)
{
    // Qt numbers Monday 1 to Sunday 7, so the remainder is the number of days since Sunday. A
    // month starting on Wednesday goes back 3 days; one starting on Sunday stays.
    return firstOfMonth.addDays(-(firstOfMonth.dayOfWeek() % 7));
}

HomeViewModel::HomeViewModel(HomeSource* source, MeetingSource* meetings, NavigationState* navigation,
                             std::function<QDateTime()> now, QObject* parent)
    : QAbstractListModel(parent), m_meetings(meetings), m_navigation(navigation), m_now(std::move(now))
{
    // The clock must be set before today() is called below, since calling an empty std::function
    // throws.
    if (!m_now)
        m_now = [] { return QDateTime::currentDateTime(); };
    m_selectedDay = today();
    m_month = QDate(m_selectedDay.year(), m_selectedDay.month(), 1);
    connect(source, &HomeSource::notesChanged, this, [this](const QVector<HomeNote>& notes) {
        m_notes = notes;
        rebuild();
        Q_EMIT calendarChanged();
    });
    // Folders affect only the labels in the list, so the calendar is not notified.
    connect(source, &HomeSource::foldersChanged, this, [this](const QVector<HomeFolder>& folders) {
        m_folders = folders;
        rebuild();
    });
    // The recording mark of a row depends on the meeting's phase and id, so a meeting change
    // refreshes the list too.
    if (meetings)
        connect(meetings, &MeetingSource::changed, this, &HomeViewModel::rebuild);
}

QDate HomeViewModel::today() const { return m_now().date(); }

QString HomeViewModel::filterName() const
{
    switch (m_filter) {
    case HomeFilter::all: return u"all"_qs;
    case HomeFilter::live: return u"live"_qs;
    case HomeFilter::upload: return u"upload"_qs;
    }
    return {};
}

QVariantList HomeViewModel::chips() const
{
    const std::pair<const char*, QString> values[] = {
        {"all", u"최근 생성"_qs}, {"live", u"녹음"_qs}, {"upload", u"파일 업로드"_qs}};
    QVariantList list;
    for (const auto& [name, label] : values)
        list.append(QVariantMap{{u"key"_qs, u"home-tab-"_qs + QLatin1String(name)},
                                {u"name"_qs, QLatin1String(name)},
                                {u"label"_qs, label},
                                {u"selected"_qs, filterName() == QLatin1String(name)}});
    return list;
}

QVariantList HomeViewModel::banners() const
{
    return {QVariantMap{{u"key"_qs, u"banner-voice"_qs}, {u"image"_qs, u"voice"_qs},
                        {u"label"_qs, u"AI 음성인식 알아보기"_qs}, {u"anchor"_qs, u"#features"_qs}},
            QVariantMap{{u"key"_qs, u"banner-security"_qs}, {u"image"_qs, u"security"_qs},
                        {u"label"_qs, u"데이터 보안 알아보기"_qs}, {u"anchor"_qs, u"#trust-h"_qs}},
            QVariantMap{{u"key"_qs, u"banner-devices"_qs}, {u"image"_qs, u"devices"_qs},
                        {u"label"_qs, u"모든 디바이스에서 회의록 보기"_qs}, {u"anchor"_qs, u"#features"_qs}}};
}

QVector<HomeNote> HomeViewModel::filtered() const
{
    if (m_filter == HomeFilter::all)
        return m_notes;
    const QString origin = m_filter == HomeFilter::live ? u"live"_qs : u"upload"_qs;
    QVector<HomeNote> out;
    for (const auto& n : m_notes)
        if (n.origin == origin)
            out.append(n);
    return out;
}

QString HomeViewModel::moreText() const
{
    // Counts every note that passes the filter, not just the rows shown: with 25 matches the list
    // has 10 rows and this text says 25.
    return u"전체 노트 보기 ("_qs + QString::number(filtered().size()) + u"개)"_qs;
}

bool HomeViewModel::recordingCardVisible() const
{
    if (!m_meetings)
        return false;
    const MeetingPhase p = m_meetings->phase();
    // The card also covers the busy phases, unlike liveButtonVisible, which needs a meeting that
    // is recording or paused.
    return isBusyPhase(p) || p == MeetingPhase::recording || p == MeetingPhase::paused;
}

bool HomeViewModel::liveButtonVisible() const
{
    if (!m_meetings)
        return false;
    const MeetingPhase p = m_meetings->phase();
    return p == MeetingPhase::recording || p == MeetingPhase::paused;
}

void HomeViewModel::rebuild()
{
    // Takes the first ten in the order the source delivered them; nothing is sorted here.
    QVector<HomeNote> shown = filtered().mid(0, 10);
    beginResetModel();
    m_shown = shown;
    endResetModel();
    Q_EMIT changed();
}

QString HomeViewModel::folderLabel(const HomeNote& note) const
{
    if (note.folderId)
        for (const auto& f : m_folders)
            if (f.id == *note.folderId)
                return f.name;
    // Reached for a note without a folder and also for one whose folder id is not in the current
    // list.
    return u"전체 노트"_qs;
}

int HomeViewModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_shown.size());
}

QVariant HomeViewModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_shown.size())
        return {};
    const HomeNote& n = m_shown[index.row()];
    switch (role) {
    case IdRole: return n.id;
    case TitleRole: return n.title;
    case FolderRole: return folderLabel(n);
    case RecordingRole:
        // liveButtonVisible is false without a meeting source, so the order of this test keeps
        // m_meetings from being used when null.
        return liveButtonVisible() && m_meetings->currentMeetingId() == n.id;
    case DateRole: return formatRelativeDate(QDateTime::fromMSecsSinceEpoch(n.startedAt), m_now());
    case PreviewRole: return n.preview;
    case OriginRole: return n.origin;
    default: return {};
    }
}

QHash<int, QByteArray> HomeViewModel::roleNames() const
{
    return {{IdRole, "noteId"},       {TitleRole, "title"}, {FolderRole, "folderLabel"},
            {RecordingRole, "recording"}, {DateRole, "dateText"}, {PreviewRole, "preview"},
            {OriginRole, "origin"}};
}

void HomeViewModel::setFilter(const QString& name)
{
    HomeFilter next = m_filter;
    if (name == u"all")
        next = HomeFilter::all;
    else if (name == u"live")
        next = HomeFilter::live;
    else if (name == u"upload")
        next = HomeFilter::upload;
    // An unknown name leaves next at the current filter, so it ends here just like choosing the
    // same chip again.
    if (next == m_filter)
        return;
    m_filter = next;
    rebuild();
}

void HomeViewModel::openNote(const QString& meetingId)
{
    if (m_navigation)
        m_navigation->openNote(meetingId);
}

void HomeViewModel::showAll()
{
    if (m_navigation)
        m_navigation->showView(LibraryView::all);
}

QString HomeViewModel::monthTitle() const
{
    return QString::number(m_month.year()) + u'.' + QString::number(m_month.month());
}

QVariantList HomeViewModel::calendarCells() const
{
    std::set<QDate> marked;
    for (const auto& n : m_notes)
        marked.insert(QDateTime::fromMSecsSinceEpoch(n.startedAt).date());
    const QDate start = calendarGridStart(m_month);
    const QDate now = today();
    QVariantList cells;
    // Six weeks always cover the month: at most 6 leading days plus 31 make 37 cells. The fixed
    // count keeps the grid the same height for every month.
    for (int i = 0; i < 42; ++i) {
        const QDate d = start.addDays(i);
        // The leading and trailing cells belong to neighbouring months, and the year is compared
        // along with the month.
        const bool inMonth = d.month() == m_month.month() && d.year() == m_month.year();
        cells.append(QVariantMap{
            {u"key"_qs, u"cal-day-%1-%2-%3"_qs.arg(d.year()).arg(d.month()).arg(d.day())},
            {u"day"_qs, d.day()},
            {u"inMonth"_qs, inMonth},
            {u"sunday"_qs, d.dayOfWeek() == 7},
            {u"today"_qs, d == now},
            {u"selected"_qs, d == m_selectedDay},
            {u"marked"_qs, marked.count(d) > 0}});
    }
    return cells;
}

QVariantList HomeViewModel::dayNotes() const
{
    QVariantList list;
    for (const auto& n : m_notes) {
        const QDateTime t = QDateTime::fromMSecsSinceEpoch(n.startedAt);
        // Compares local calendar days, as the marks in calendarCells do, so a marked day has
        // notes to list.
        if (t.date() != m_selectedDay)
            continue;
        list.append(QVariantMap{{u"key"_qs, u"home-day-"_qs + n.id},
                                {u"id"_qs, n.id},
                                {u"title"_qs, n.title},
                                {u"time"_qs, formatTimeOfDay(t)}});
    }
    return list;
}

QString HomeViewModel::noDayNotesText() const
{
    return QString::number(m_selectedDay.month()) + u"월 "_qs + QString::number(m_selectedDay.day())
        + u"일에는 노트가 없습니다"_qs;
}

void HomeViewModel::previousMonth()
{
    // m_month is kept on the first of the month, so addMonths has no day to shorten. The selected
    // day stays where it is, even outside the month shown.
    m_month = m_month.addMonths(-1);
    Q_EMIT calendarChanged();
}

void HomeViewModel::nextMonth()
{
    m_month = m_month.addMonths(1);
    Q_EMIT calendarChanged();
}

void HomeViewModel::selectToday() { selectDay(today()); }

void HomeViewModel::selectDay(const QDate& day)
{
    m_selectedDay = day;
    // The calendar follows the selection, so picking a grey cell of a neighbouring month turns the
    // page to that month.
    m_month = QDate(day.year(), day.month(), 1);
    Q_EMIT calendarChanged();
}

void HomeViewModel::selectDayKey(const QString& cellKey)
{
    // Reverses the key built in calendarCells, where year, month and day follow the prefix, joined
    // by hyphens. Text that is not a number becomes 0, and the validity check below rejects a
    // month or day of 0.
    const QStringList parts = cellKey.mid(QStringLiteral("cal-day-").size()).split(u'-');
    if (parts.size() != 3)
        return;
    const QDate d(parts[0].toInt(), parts[1].toInt(), parts[2].toInt());
    if (d.isValid())
        selectDay(d);
}

}  // namespace orv
