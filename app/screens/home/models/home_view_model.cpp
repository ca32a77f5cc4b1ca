/*
 * Builds what the home screen shows: a list of up to ten note cards and row lists for chips,
 * banners, tips and the information dialog, with a calendar beside them. Note and folder
 * deliveries and filter changes run through `rebuild`, which updates cards and chips. Changes of
 * the meeting controller run through `meetingChanged`, which compares a small snapshot first and
 * touches only the cards concerned. Banners depend on the asset root and reduced motion alone, so
 * they have their own path and signal.
 */
#include "app/screens/home/models/home_view_model.h"

#include "app/core/desktop_open.h"
#include "app/screens/shared/models/display_format.h"
#include "app/screens/shared/models/note_card_row.h"
#include "app/screens/home/models/navigation_state.h"
#include "app/screens/home/models/reduced_motion.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QUrl>
#include <algorithm>

namespace orv {

double bannerRowHeight(double availableWidth)
{
    // At a width of 932 one banner gets (932 - 32) / 3 = 300, which gives a height of about 191. A
    // width of 392 would give about 76 and is raised to 120; 1532 would give about 319 and is cut
    // to 260.
    const double oneBanner = (availableWidth - 32.0) / 3.0;
    return std::clamp(oneBanner / (692.0 / 441.0), 120.0, 260.0);
}

QString bannerTarget(const QString& anchor) { return QLatin1String(kProductSite) + anchor; }

QString bannerTooltip(const QString& label, const QString& target)
{
    // Strict parsing makes a malformed address invalid instead of repairing it; a relative one is
    // valid but has no host. Both leave the plain label.
    const QUrl url(target, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return label;
    return label + u" ("_qs + url.host() + u')';
}

QString bannerPicture(const QString& image, bool reducedMotion)
{
    return u"assets/banners/"_qs + image + (reducedMotion ? u".png"_qs : u"_animated.webp"_qs);
}

bool isWebAddress(const QString& target)
{
    const QUrl url(target.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    return scheme == u"http" || scheme == u"https";
}

const QVector<HomeTip>& homeTips()
{
    // Built once on the first call, so the returned reference stays good for the rest of the run.
    // The order matters: a tip's position is the index that `homeTipContent` takes and that its
    // row key carries.
    static const QVector<HomeTip> tips{
        {u"users-three"_qs, u"화자별 음성 기록"_qs,
         u"회의가 끝나면 화자를 나눠 다시 받아 적습니다. 이름표를 눌러 참석자 이름을 붙입니다."_qs},
        {u"bookmark-simple"_qs, u"중요한 순간 북마크"_qs,
         u"녹음 막대나 재생 막대의 북마크 단추로 표시하고, 음성 기록 위 [북마크]에서 모아 보고 찾아갑니다."_qs},
        {u"highlighter"_qs, u"강조할 내용 하이라이트"_qs,
         u"문장에서 글자를 고르고 줄 오른쪽 형광펜(또는 오른쪽 클릭 > 하이라이트)으로 칠해 두고 [북마크]에서 모아 봅니다."_qs},
        {u"note-pencil"_qs, u"녹음 중 실시간 메모"_qs, u"노트 오른쪽 메모 칸에 쓰면 쓴 시각이 함께 남습니다."_qs},
        {u"book-open-text"_qs, u"회의 자료와 용어 사전"_qs,
         u"회의 전에 개요·자료를 올리고 용어 사전을 채우면 음성 인식이 그 용어를 더 잘 알아듣고, 회의가 끝나면 AI가 잘못 받아 적은 용어를 고칩니다."_qs},
        {u"layout"_qs, u"템플릿 요약"_qs,
         u"노트 오른쪽 칸의 [템플릿 선택]에서 회의록, 강의 노트, 인터뷰, 1:1 미팅 등 기본 양식이나 내 템플릿으로 다시 요약합니다."_qs},
    };
    return tips;
}

const QVector<InfoEntry>& homeUses()
{
    static const QVector<InfoEntry> uses{
        {u"회의록"_qs, u"녹음하면 화자별 음성 기록과 AI 요약, 할 일이 자동으로 정리됩니다."_qs},
        {u"고객 상담·인터뷰"_qs, u"참석자 이름을 붙이고 대화 비율로 누가 얼마나 말했는지 봅니다."_qs},
        {u"강의·세미나"_qs, u"북마크와 하이라이트로 중요한 대목을 표시하고 나중에 그 자리부터 다시 듣습니다."_qs},
        {u"녹음 파일 정리"_qs, u"휴대폰이나 녹음기 파일을 올리면 같은 방식으로 정리됩니다."_qs},
    };
    return uses;
}


InfoContent homeTipContent(int index)
{
    const auto& tips = homeTips();
    if (index < 0 || index >= tips.size())
        return {};
    return {tips[index].title, {{QString(), tips[index].text}}};
}

InfoContent homeUsesContent() { return {u"Orvane 이럴 때 써 보세요"_qs, homeUses()}; }

namespace {

QVector<HomeTipRow> tipRows()
{
    QVector<HomeTipRow> rows;
    int index = 0;
    // The first row becomes "home-tip-0", counted like the index `showTip` expects.
    for (const auto& t : homeTips())
        rows.append({u"home-tip-"_qs + QString::number(index++), t.icon, t.title});
    return rows;
}

}  // namespace

HomeViewModel::HomeViewModel(HomeSource* source, MeetingSource* meetings, NavigationState* navigation,
                             std::function<QDateTime()> now, QObject* parent)
    : QAbstractListModel(parent),
      m_meetings(meetings),
      m_navigation(navigation),
      m_now(std::move(now)),
      m_chips(new RowsModel<HomeChip>({{"key", [](const HomeChip& c) { return c.key; }},
                                       {"name", [](const HomeChip& c) { return c.name; }},
                                       {"label", [](const HomeChip& c) { return c.label; }},
                                       {"selected", [](const HomeChip& c) { return c.selected; }}},
                                      this)),
      m_banners(new RowsModel<HomeBanner>({{"key", [](const HomeBanner& b) { return b.key; }},
                                           {"image", [](const HomeBanner& b) { return b.image; }},
                                           {"label", [](const HomeBanner& b) { return b.label; }},
                                           {"anchor", [](const HomeBanner& b) { return b.anchor; }},
                                           {"target", [](const HomeBanner& b) { return b.target; }},
                                           {"tooltip", [](const HomeBanner& b) { return b.tooltip; }},
                                           {"picture", [](const HomeBanner& b) { return b.picture; }},
                                           {"pictureUrl", [](const HomeBanner& b) { return b.pictureUrl; }}},
                                          this)),
      m_tips(new RowsModel<HomeTipRow>({{"key", [](const HomeTipRow& t) { return t.key; }},
                                        {"icon", [](const HomeTipRow& t) { return t.icon; }},
                                        {"title", [](const HomeTipRow& t) { return t.title; }}},
                                       this)),
      m_infoEntries(new RowsModel<InfoEntry>({{"heading", [](const InfoEntry& e) { return e.heading; }},
                                              {"text", [](const InfoEntry& e) { return e.text; }}},
                                             this))
{
    // Set before the calendar is made, so that it receives the same working clock and both agree
    // on the current day.
    if (!m_now)
        m_now = [] { return QDateTime::currentDateTime(); };
    m_calendar = new HomeCalendarModel(source, navigation, m_now, this);
    m_tips->setRows(tipRows());
    m_openUrl = [](const QString& url) { return openWebUrl(url); };
    m_assetRoot = QCoreApplication::applicationDirPath();
    // Fills the chips before any note has arrived; with no notes the card list stays empty.
    rebuild();
    updateBanners();
    // The banners above were built with motion on; a report of reduced motion builds them again
    // with the still pictures.
    whenDesktopReducedMotion(this, [this](bool reduced) { setReducedMotion(reduced); });
    // The calendar connected to this signal in its own constructor, so on a direct delivery it is
    // up to date before the cards are.
    connect(source, &HomeSource::notesChanged, this, [this](const QVector<HomeNote>& notes) {
        m_notes = notes;
        rebuild();
    });
    connect(source, &HomeSource::foldersChanged, this, [this](const QVector<HomeFolder>& folders) {
        m_folders = folders;
        rebuild();
    });
    if (meetings) {
        // Taken before connecting, so the first change is compared with the real state and not
        // with an idle one.
        m_recordingState = recordingStateNow();
        connect(meetings, &MeetingSource::changed, this, &HomeViewModel::meetingChanged);
    }
}

HomeViewModel::RecordingState HomeViewModel::recordingStateNow() const
{
    RecordingState state;
    if (!m_meetings)
        return state;
    const MeetingPhase p = m_meetings->phase();
    state.live = p == MeetingPhase::recording || p == MeetingPhase::paused;
    // `live` is included so that the recording card shows for a recorded or paused meeting
    // whatever `isBusyPhase` answers for those phases.
    state.busy = isBusyPhase(p) || state.live;
    // The id is set only while live. In a busy phase that is not live no card is marked as
    // recording, though the recording card still shows.
    if (state.live)
        state.meetingId = m_meetings->currentMeetingId();
    return state;
}

// The controller changes twice a second while it records (and on every
// partial); the cards follow only a busy phase entered or left and the
// recorded meeting's id, and keep their delegates even then, so a press
// that spans a tick still lands.
void HomeViewModel::meetingChanged()
{
    const RecordingState next = recordingStateNow();
    if (next == m_recordingState)
        return;
    // Kept before the state is overwritten, because two cards can be concerned: the one that loses
    // its recording mark and the one that gains it. When recording ends, only the old id is set,
    // and its card is announced so that the mark goes away. A meeting outside the ten shown has no
    // row to announce.
    const std::optional<QString> before = m_recordingState.meetingId;
    m_recordingState = next;
    for (int row = 0; row < m_shown.size(); ++row) {
        const QString& id = m_shown[row].id;
        if ((before && *before == id) || (next.meetingId && *next.meetingId == id))
            Q_EMIT dataChanged(index(row), index(row));
    }
    // The visibility of the recording card, the live button and the notices hangs on this state,
    // even when no card matched.
    Q_EMIT changed();
}

QString HomeViewModel::filterName() const
{
    // These names are also the chip names in `rebuild` and the ones `setFilter` accepts; the three
    // places must stay in step.
    switch (m_filter) {
    case HomeFilter::all: return u"all"_qs;
    case HomeFilter::live: return u"live"_qs;
    case HomeFilter::upload: return u"upload"_qs;
    }
    return {};
}

void HomeViewModel::updateBanners()
{
    struct Banner {
        const char* image;
        QString label;
        const char* anchor;
    };
    const Banner banners[] = {{"voice", u"AI 음성인식 알아보기"_qs, "#features"},
                              {"security", u"데이터 보안 알아보기"_qs, "#trust-h"},
                              {"devices", u"모든 디바이스에서 회의록 보기"_qs, "#features"}};
    QVector<HomeBanner> rows;
    for (const auto& b : banners) {
        const QString image = QLatin1String(b.image);
        const QString target = bannerTarget(QLatin1String(b.anchor));
        const QString picture = bannerPicture(image, m_reducedMotion);
        const QString file = m_assetRoot + u'/' + picture;
        // The picture's address is set only when the file exists. The root is tested first, since
        // an empty one would leave a path starting at "/" and look in the file system's root.
        rows.append({u"banner-"_qs + image, image, b.label, QLatin1String(b.anchor), target,
                     bannerTooltip(b.label, target), picture,
                     !m_assetRoot.isEmpty() && QFileInfo::exists(file) ? QUrl::fromLocalFile(file).toString()
                                                                       : QString()});
    }
    m_banners->setRows(rows);
    // Also the notifier of `reducedMotion`, which is why `setReducedMotion` emits nothing itself.
    Q_EMIT bannersChanged();
}

void HomeViewModel::setReducedMotion(bool on)
{
    // An equal value stops here, which spares the file checks and the reset of the banner rows.
    if (on == m_reducedMotion)
        return;
    m_reducedMotion = on;
    updateBanners();
}

void HomeViewModel::setUrlOpener(std::function<bool(const QString&)> opener) { m_openUrl = std::move(opener); }

void HomeViewModel::setAssetRoot(const QString& folder)
{
    m_assetRoot = folder;
    // Whether a picture exists depends on the folder, so the rows are made again.
    updateBanners();
}

bool HomeViewModel::openBanner(const QString& target)
{
    // An empty opener counts as a failure instead of throwing on the call.
    if (!isWebAddress(target) || !m_openUrl)
        return false;
    // `isWebAddress` judged the trimmed text, so the trimmed text is what gets opened.
    return m_openUrl(target.trimmed());
}

void HomeViewModel::setInfo(const InfoContent& content)
{
    // The rows are replaced before the title is compared, so entries are right even when the title
    // stays. `infoChanged` announces the title only; asking for the same tip twice therefore emits
    // nothing.
    m_infoEntries->setRows(content.entries);
    if (content.title == m_infoTitle)
        return;
    m_infoTitle = content.title;
    Q_EMIT infoChanged();
}

// An index out of range yields empty content, which clears the title and entries of the dialog
// shown before.
void HomeViewModel::showTip(int index) { setInfo(homeTipContent(index)); }

void HomeViewModel::showUses() { setInfo(homeUsesContent()); }

QVector<HomeNote> HomeViewModel::filtered() const
{
    // Notes whose origin is neither "live" nor "upload" appear only under this filter. The
    // delivered order is kept in each case.
    if (m_filter == HomeFilter::all)
        return m_notes;
    const QString origin = m_filter == HomeFilter::live ? u"live"_qs : u"upload"_qs;
    QVector<HomeNote> out;
    for (const auto& n : m_notes)
        if (n.origin == origin)
            out.append(n);
    return out;
}

QString HomeViewModel::emptyTitle() const
{
    // With no notes at all the general text is used under every filter; the texts by kind are for
    // a filter that hides existing notes. `emptyHint` tests the same condition, so title and hint
    // always match.
    if (m_notes.isEmpty() || m_filter == HomeFilter::all)
        return u"아직 노트가 없습니다"_qs;
    return m_filter == HomeFilter::live ? u"녹음한 노트가 없습니다"_qs : u"파일 업로드로 만든 노트가 없습니다"_qs;
}

QString HomeViewModel::emptyHint() const
{
    if (m_notes.isEmpty() || m_filter == HomeFilter::all)
        return u"위의 녹음하기나 파일 업로드로 첫 노트를 만들어 보세요."_qs;
    return u"다른 노트는 최근 생성에서 볼 수 있습니다."_qs;
}

QString HomeViewModel::moreText() const
{
    // Counts the whole filtered list, not the cards shown: with 23 matching notes and ten cards it
    // says 23.
    return u"전체 노트 보기 ("_qs + QString::number(filtered().size()) + u"개)"_qs;
}

// Reads the stored snapshot and not the controller, so the answer changes only together with a
// `changed` signal.
bool HomeViewModel::recordingCardVisible() const { return m_recordingState.busy; }

bool HomeViewModel::liveButtonVisible() const { return m_recordingState.live; }

void HomeViewModel::rebuild()
{
    // `mid` also copes with fewer than ten notes.
    QVector<HomeNote> shown = filtered().mid(0, 10);
    // The same notes in the same order keep their cards; only changed ones
    // announce it.
    const bool sameCards = shown.size() == m_shown.size()
                           && std::equal(shown.begin(), shown.end(), m_shown.begin(),
                                         [](const HomeNote& a, const HomeNote& b) { return a.id == b.id; });
    // Only ids were compared, so a note with an edited title still counts as the same card. If the
    // third note changed, row 2 alone is announced and the other delegates are left alone.
    if (sameCards) {
        for (int row = 0; row < shown.size(); ++row) {
            if (shown[row] == m_shown[row])
                continue;
            // Stored before the signal, because views answer it by calling `data`, which reads
            // `m_shown`.
            m_shown[row] = shown[row];
            Q_EMIT dataChanged(index(row), index(row));
        }
    } else {
        // Any note added, removed or moved among the ten, or a filter that shows others, ends
        // here. The list may change only between the two calls, or views would read rows that no
        // longer fit.
        beginResetModel();
        m_shown = shown;
        endResetModel();
    }
    const std::pair<const char*, QString> values[] = {
        {"all", u"최근 생성"_qs}, {"live", u"녹음"_qs}, {"upload", u"파일 업로드"_qs}};
    QVector<HomeChip> chips;
    // A chip is selected when its name equals the current filter's, so exactly one of the three
    // is.
    for (const auto& [name, label] : values)
        chips.append({u"home-tab-"_qs + QLatin1String(name), QLatin1String(name), label,
                      filterName() == QLatin1String(name)});
    m_chips->setRows(chips);
    // Sent on every rebuild, even when no card changed: the total behind `moreText` may differ
    // while the first ten notes stay the same.
    Q_EMIT changed();
}

QString HomeViewModel::folderLabel(const HomeNote& note) const
{
    // A note whose folder is not in the list, for instance because the folders have not arrived
    // yet, is labelled like a note without a folder.
    if (note.folderId)
        for (const auto& f : m_folders)
            if (f.id == *note.folderId)
                return f.name;
    return u"전체 노트"_qs;
}

int HomeViewModel::rowCount(const QModelIndex& parent) const
{
    // The list is flat: a valid parent is a card, and cards have no children.
    return parent.isValid() ? 0 : static_cast<int>(m_shown.size());
}

QVariant HomeViewModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_shown.size())
        return {};
    const HomeNote& n = m_shown[index.row()];
    // An unset id equals no note's id, so without a live meeting no card is marked.
    const bool recording = m_recordingState.meetingId == n.id;
    // Home shows the cards without selection.
    const NoteCardRow card = noteCardRow(n, n.preview, n.summary, folderLabel(n), recording, false, m_now());
    // The whole card is put together for each role asked for, with the clock read anew, so nothing
    // derived is kept that could go stale.
    switch (role) {
    case KeyRole: return card.id;
    case TitleRole: return card.title;
    case KindRole: return card.kind;
    case BadgeColorRole: return card.badgeColor;
    case IconRole: return card.icon;
    case SummaryRole: return card.summaryLine;
    case PreviewRole: return card.preview;
    case FolderRole: return card.folderLabel;
    case DateRole: return card.dateLabel;
    case StatusRole: return card.statusText;
    case RecordingRole: return card.isRecording;
    case SelectedRole: return false;
    case SelectableRole: return false;
    default: return {};
    }
}

QHash<int, QByteArray> HomeViewModel::roleNames() const
{
    // Delegates reach the values by these names; a role added to the enum needs an entry here and
    // a case in `data`.
    return {{KeyRole, "key"},           {TitleRole, "title"},         {KindRole, "kind"},
            {BadgeColorRole, "badgeColor"}, {IconRole, "icon"},           {SummaryRole, "summaryLine"},
            {PreviewRole, "preview"},     {FolderRole, "folderLabel"},  {DateRole, "dateLabel"},
            {StatusRole, "statusText"},   {RecordingRole, "isRecording"}, {SelectedRole, "selected"},
            {SelectableRole, "selectable"}};
}

void HomeViewModel::setFilter(const QString& name)
{
    // Starts from the current filter, so an unknown name changes nothing and ends at the
    // comparison below.
    HomeFilter next = m_filter;
    if (name == u"all")
        next = HomeFilter::all;
    else if (name == u"live")
        next = HomeFilter::live;
    else if (name == u"upload")
        next = HomeFilter::upload;
    if (next == m_filter)
        return;
    m_filter = next;
    rebuild();
}

void HomeViewModel::resetView()
{
    // Done before the filter test, because the calendar must go back to today even when the filter
    // is already `all`. The clock is read again, so a page made after midnight selects the new
    // day.
    m_calendar->selectToday();
    if (m_filter == HomeFilter::all)
        return;
    m_filter = HomeFilter::all;
    rebuild();
}

void HomeViewModel::openNote(const QString& meetingId)
{
    if (m_navigation)
        m_navigation->openNote(meetingId);
}

void HomeViewModel::showAll()
{
    // Navigation is held weakly; once it is gone the call does nothing.
    if (m_navigation)
        m_navigation->showView(LibraryView::all);
}

}  // namespace orv
