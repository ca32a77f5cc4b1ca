/*
 * Holds the state of one note's page. Database watches deliver the meeting row, folders, segments,
 * speaker names and marks, and each delivery replaces the held copy. Segments, names, marks,
 * query, speaker filter and theme meet in rebuildLines(), which builds the list of shown lines
 * anew; the minutes blocks and speaker chips are read from that list. Edits go the other way: an
 * action starts a detached repository call and leaves the held rows alone, so its result comes
 * back through the watches. alive_ and QPointer guard work that may end after the page.
 */
#include "app/screens/note/models/note_page_model.h"

#include "app/core/task_helpers.h"
#include "app/core/text_lists.h"
#include "app/core/time_text.h"
#include "app/database/meeting_ref.h"
#include "app/database/meeting_titles.h"
#include "app/database/speaker_labels.h"
#include "app/screens/shared/models/app_theme.h"
#include "app/screens/shared/models/display_format.h"
#include "app/screens/note/models/summary_panel_model.h"

#include <QDesktopServices>
#include <QUrl>
#include <QVariantMap>
#include <cmath>

namespace orv {

// --- lines -----------------------------------------------------------------------

QVariant TranscriptLinesModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= int(lines_.size()))
        return {};
    const Line& l = lines_[size_t(index.row())];
    const TranscriptSegmentRow& s = l.segment;
    switch (role) {
    case SegmentIdRole: return s.id();
    case StartMsRole: return s.startMs();
    case EndMsRole: return s.endMs();
    case TimeTextRole: return formatDuration(s.startMs());
    case RangeTextRole: return formatDuration(s.startMs()) + QStringLiteral("–") + formatDuration(s.endMs());
    case SpeakerKeyRole: return s.speaker().value_or(QString());
    case SpeakerLabelRole: return l.speakerLabel;
    case SourceRole: return s.source();
    case ContentRole: return s.content();
    case HtmlRole: return l.html;
    // Worked out on each read instead of stored in the line, so playback can move the mark without
    // touching lines_.
    case ActiveRole: return active_ && *active_ == s.id();
    case BookmarkIdRole: return l.bookmarkId;
    case HighlightCountRole: return l.highlights;
    case MemoCountRole: return l.memos;
    // During editing this gives the user's unsaved text through the callback; without a callback
    // it is the stored content.
    case EditTextRole: return editText_ ? editText_(s.id()) : s.content();
    case BadgeTextRole: return s.speaker() && !s.speaker()->isEmpty() ? speakerBadgeGlyph(l.speakerLabel) : QString();
    case BadgeColorRole: return l.badgeColor;
    case ChipTextRole: return speakerChipText(s.speaker().value_or(QString()), s.source(), l.speakerLabel);
    default: return {};
    }
}

QHash<int, QByteArray> TranscriptLinesModel::roleNames() const
{
    return {{SegmentIdRole, "segmentId"},   {StartMsRole, "startMs"},       {EndMsRole, "endMs"},
            {TimeTextRole, "timeText"},     {RangeTextRole, "rangeText"},   {SpeakerKeyRole, "speakerKey"},
            {SpeakerLabelRole, "speakerLabel"}, {SourceRole, "source"},     {ContentRole, "content"},
            {HtmlRole, "html"},             {ActiveRole, "active"},         {BookmarkIdRole, "bookmarkId"},
            {HighlightCountRole, "highlightCount"}, {MemoCountRole, "memoCount"}, {EditTextRole, "editText"},
            {BadgeTextRole, "badgeText"},   {BadgeColorRole, "badgeColor"}, {ChipTextRole, "chipText"}};
}

// Replaces all lines in one model reset. active_ is kept: data() compares it with segment ids, not
// rows, so the active line is still found when a filter has moved it.
void TranscriptLinesModel::reset(std::vector<Line> lines, std::function<QString(qint64)> editText)
{
    const int before = int(lines_.size());
    beginResetModel();
    lines_ = std::move(lines);
    editText_ = std::move(editText);
    endResetModel();
    if (before != int(lines_.size()))
        Q_EMIT countChanged();
}

// A linear search over the shown lines; -1 means that the segment is filtered out or unknown.
int TranscriptLinesModel::rowOf(qint64 segmentId) const
{
    for (int i = 0; i < int(lines_.size()); ++i)
        if (lines_[size_t(i)].segment.id() == segmentId)
            return i;
    return -1;
}

void TranscriptLinesModel::setActive(std::optional<qint64> segmentId)
{
    if (segmentId == active_)
        return;
    const std::optional<qint64> old = active_;
    // Set before the signals, because views read ActiveRole again when they get them.
    active_ = segmentId;
    // Two rows at most are repainted. Moving from segment 7 to 9 signals the rows of both; going
    // from 7 to none signals just 7's, and a line that isn't shown is skipped.
    for (const auto& id : {old, segmentId}) {
        if (!id)
            continue;
        const int row = rowOf(*id);
        if (row >= 0)
            Q_EMIT dataChanged(index(row), index(row), {ActiveRole});
    }
}

void TranscriptLinesModel::refreshEditTexts()
{
    // The drafts live outside this model, so it has to be told when they change. An empty list is
    // skipped because it has no first or last row to name.
    if (!lines_.empty())
        Q_EMIT dataChanged(index(0), index(int(lines_.size()) - 1), {EditTextRole});
}

// --- page --------------------------------------------------------------------------

namespace {

const AppTheme& currentTheme() { return *Themes::instance()->current(); }

}  // namespace

NotePageModel::NotePageModel(QString meetingId, Deps deps, QObject* parent)
    : QObject(parent), meetingId_(std::move(meetingId)), d_(std::move(deps))
{
    // The lines, lanes and blocks carry the colours of the theme in force.
    connect(Themes::instance(), &Themes::currentChanged, this, [this] {
        // The page can be disposed before it is deleted, and the theme signal still arrives in
        // between.
        if (!*alive_)
            return;
        rebuildLines();
        Q_EMIT transcriptChanged();
    });
    // The controller, the lines and refine_ must exist before the watches below are listened to,
    // since the listeners use all three.
    controller_ = new NotePageController(d_.player, meetingId_, d_.meetings, d_.liveElapsed, this);
    markActions_ = new MarkActions(controller_, this);
    lines_ = new TranscriptLinesModel(this);
    refine_ = new PreciseMinutesModel(meetingId_, d_.refiner, this);
    summary_ = d_.summary;
    if (summary_) {
        // The summary model is made elsewhere and may be null; from here on it is deleted with the
        // page.
        summary_->setParent(this);
        connect(summary_, &SummaryPanelModel::keywordsChanged, this, [this] {
            // Copied before the signal, so handlers that read the page's keywords get the new
            // ones.
            keywords_ = summary_->keywords();
            Q_EMIT keywordsChanged();
        });
        connect(summary_, &SummaryPanelModel::notice, this, &NotePageModel::notice);
    }
    // Only the search and the speaker filter change which lines show; seek
    // and focus requests leave the list alone.
    connect(controller_, &PlaybackController::changed, this, [this] {
        if (controller_->query() == shownQuery_ && controller_->speakerFilter() == shownFilter_)
            return;
        rebuildLines();
    });
    connect(player(), &RecordingPlayer::changed, this, &NotePageModel::updateActive);
    // The header's length follows the loaded recording.
    connect(player(), &RecordingPlayer::changed, this, [this] {
        const qint64 ms = player()->loaded() ? player()->durationMs() : 0;
        // The same player signal also drives the active line, so it comes without a new length
        // too; those calls end here and don't refresh the header.
        if (ms == shownDurationMs_)
            return;
        shownDurationMs_ = ms;
        if (*alive_)
            Q_EMIT changed();
    });

    // The listeners hold a QPointer, not this, so a delivery after the page is deleted finds null
    // and returns.
    QPointer<NotePageModel> self(this);
    auto& repo = *d_.meetings;
    auto row = repo.watchMeeting(meetingId_);
    row->listen([self](const std::optional<MeetingRow>& r) {
        if (!self)
            return;
        // Set for an empty delivery as well, which tells a note that doesn't exist from one that
        // hasn't been read yet.
        self->known_ = true;
        self->row_ = r;
        self->refine_->setRefineStatus(r ? r->refineStatus() : std::nullopt,
                                       r && r->origin() == QLatin1String("upload"));
        Q_EMIT self->changed();
    });
    auto folders = repo.watchFolders();
    folders->listen([self](const std::vector<NoteFolderRow>& rows) {
        if (!self)
            return;
        self->folders_ = rows;
        Q_EMIT self->changed();
    });
    auto segments = repo.watchSegments(meetingId_);
    segments->listen([self](const std::vector<TranscriptSegmentRow>& rows) {
        if (!self)
            return;
        self->segments_ = rows;
        self->segmentsKnown_ = true;
        ++self->segmentsRevision_;
        // The lanes come from all segments, not the shown ones, so filtering by one lane doesn't
        // take the others away.
        self->laneKeys_ = orderedLanes(rows);
        if (self->summary_)
            self->summary_->setSegmentCount(int(rows.size()));
        self->rebuildLines();
    });
    auto names = repo.watchSpeakerNames(meetingId_);
    names->listen([self](const OrderedSpeakerNames& rows) {
        if (!self)
            return;
        // Cleared first, so a name that was removed from the database doesn't stay behind in the
        // map.
        self->names_.clear();
        for (const auto& [k, v] : rows)
            self->names_.insert(k, v);
        self->rebuildLines();
    });
    auto marks = repo.watchMarks(meetingId_);
    marks->listen([self](const std::vector<NoteMarkRow>& rows) {
        if (!self)
            return;
        self->marks_ = rows;
        ++self->marksRevision_;
        // The lines take in the new marks before marksChanged goes out, so a handler sees lines
        // and marks that agree.
        self->rebuildLines();
        Q_EMIT self->marksChanged();
    });
    // Kept so that dispose() can cancel them.
    watches_ = {row, folders, segments, names, marks};
}

NotePageModel::~NotePageModel()
{
    dispose();
}

// Ends the page's work ahead of deletion. A second call returns at once, which the destructor
// relies on. The flag goes down first, so code that checks it stays quiet during the steps below,
// and the watches are cancelled before the models their listeners write to are disposed.
void NotePageModel::dispose()
{
    if (!*alive_)
        return;
    *alive_ = false;
    for (const auto& w : watches_)
        w->cancel();
    watches_.clear();
    if (summary_)
        summary_->dispose();
    refine_->dispose();
    controller_->dispose();
}

QString NotePageModel::title() const
{
    if (!row_)
        return {};
    return displayMeetingTitle(row_->title(), QDateTime::fromMSecsSinceEpoch(row_->startedAt()));
}

QString NotePageModel::folderName() const
{
    if (!row_ || !row_->folderId())
        return {};
    // An id that isn't among the folders gives an empty name, as does one whose folder list hasn't
    // arrived yet.
    for (const auto& f : folders_)
        if (f.id() == *row_->folderId())
            return f.name();
    return {};
}

QVariantList NotePageModel::folders() const
{
    QVariantList list;
    for (const auto& f : folders_)
        list << QVariantMap{{QStringLiteral("id"), f.id()}, {QStringLiteral("name"), f.name()}};
    return list;
}

QString NotePageModel::subtitle() const
{
    if (!row_)
        return {};
    QStringList parts;
    if (const QString folder = folderName(); !folder.isEmpty())
        parts << folder;
    parts << formatDateTimeLabel(QDateTime::fromMSecsSinceEpoch(row_->startedAt()), QDateTime::currentDateTime());
    const QString& s = row_->status();
    // One of these parts at most is added. A recording, paused or planned note shows its state in
    // place of a length. Any other takes the length of the loaded recording, and without one the
    // stored end minus start: half an hour gives 1,800,000 ms. An end equal to the start adds
    // nothing.
    if (s == QLatin1String("recording"))
        parts << QStringLiteral("진행 중");
    else if (s == QLatin1String("paused"))
        parts << QStringLiteral("일시정지");
    else if (s == QLatin1String("planned"))
        parts << QStringLiteral("녹음 전");
    else if (shownDurationMs_ > 0)
        // Rounded as every length of the app is (the list rounds the stored times).
        parts << formatShortDuration(shownDurationMs_);
    else if (row_->endedAt() && *row_->endedAt() != row_->startedAt())
        parts << formatShortDuration(*row_->endedAt() - row_->startedAt());
    if (const QStringList people = participants(); !people.isEmpty())
        parts << QStringLiteral("참석자 ") + people.join(QStringLiteral(", "));
    if (row_->origin() == QLatin1String("upload"))
        parts << QStringLiteral("파일 업로드");
    // A formatter may give back an empty text; removing it keeps two separators from standing side
    // by side.
    parts.removeAll(QString());
    return parts.join(QStringLiteral(" · "));
}

QString NotePageModel::createdLabel() const
{
    if (!row_ || endedView())
        return {};
    return formatDateTimeLabel(QDateTime::fromMSecsSinceEpoch(row_->startedAt()), QDateTime::currentDateTime()) +
           QStringLiteral(" 생성");
}

bool NotePageModel::live() const
{
    // Without the isLive function no note counts as live, whatever its status says.
    return row_ && d_.isLive && d_.isLive(meetingId_, row_->status());
}

QString NotePageModel::transcriptEmptyHint() const
{
    // A row that hasn't arrived is treated like a live note, so the later cases can read row_
    // freely. The order matters: planned and still converting notes must be told apart before the
    // last line says that no speech was found.
    if (!row_ || live())
        return QStringLiteral("말소리가 들리면 몇 초 안에 여기에 적힙니다.");
    if (planned())
        return QStringLiteral("녹음을 시작하거나 파일을 올리면 음성 기록이 여기에 적힙니다.");
    const QString refine = row_->refineStatus().value_or(QString());
    // An upload gets this text just while its refining is queued or running; once that ends
    // without lines, the last text applies.
    if (row_->origin() == QLatin1String("upload")
        && (refine == QLatin1String("queued") || refine == QLatin1String("running")))
        return QStringLiteral("파일을 음성 기록으로 바꾸는 중입니다. 끝나면 여기에 적힙니다.");
    return QStringLiteral("이 노트에는 알아들은 말소리가 없습니다.");
}

void NotePageModel::setInfoExpanded(bool on)
{
    if (on == infoExpanded_)
        return;
    infoExpanded_ = on;
    Q_EMIT changed();
}

void NotePageModel::setSideFlag(bool on)
{
    if (on == sideFlag_)
        return;
    sideFlag_ = on;
    Q_EMIT changed();
}

QVariantMap NotePageModel::layout(double width, double storedSideWidth) const
{
    return layoutWith(width, storedSideWidth, endedView(), sideFlag_);
}

// Takes the ended state and the side flag as arguments instead of reading them from the page, so a
// caller can ask for the layout of another state.
QVariantMap NotePageModel::layoutWith(double width, double storedSideWidth, bool ended, bool sideFlag) const
{
    const NoteLayout l = noteLayout(width, ended, sideFlag, storedSideWidth);
    return {{QStringLiteral("narrow"), l.narrow},           {QStringLiteral("wide"), l.wide},
            {QStringLiteral("sideVisible"), l.sideVisible}, {QStringLiteral("transcriptVisible"), l.transcriptVisible},
            {QStringLiteral("sideToggle"), l.sideToggle},   {QStringLiteral("sideWidth"), l.sideWidth}};
}

QString NotePageModel::positionText(double shownMs, double durationMs) const
{
    const qint64 duration = qint64(durationMs);
    // The shown position stays inside the recording: 60,400 ms of 60,000 shows as 60,000, and a
    // negative one as 0. The duration must not be negative, since std::clamp needs its lower bound
    // to be no greater than its upper one.
    const qint64 shown = std::clamp<qint64>(qint64(std::round(shownMs)), 0, duration);
    return formatDuration(shown) + QStringLiteral(" / ") + formatDuration(duration);
}

QString NotePageModel::bookmarkNear(qint64 ms) const
{
    // The window is one second to both sides, ends included: a bookmark at 5,000 ms answers for
    // 4,000 to 6,000. Of several in reach, the first in marks_ wins, not the nearest.
    for (const auto& m : marks_)
        if (m.kind() == QLatin1String("bookmark") && std::abs(m.atMs() - ms) <= 1000)
            return m.id();
    return {};
}

void NotePageModel::toggleBookmarkAt(qint64 ms)
{
    detach(d_.meetings->toggleBookmark(meetingId_, marks_, ms));
}

// Looks among all segments, shown or not. The pointer leads into segments_ and is good until the
// next delivery, so callers copy what they need before they start a task.
const TranscriptSegmentRow* NotePageModel::segmentById(qint64 id) const
{
    for (const auto& s : segments_)
        if (s.id() == id)
            return &s;
    return nullptr;
}

// Builds the shown lines from scratch: marks are sorted to their segments, the speaker filter and
// the query drop lines, and the rest get their label, colour, mark counts and styled text.
// Anything that changes one of these inputs has to end up here.
void NotePageModel::rebuildLines()
{
    const PlaybackController& c = *controller_;
    // Remembered for the controller's change handler, which skips a rebuild when both still match.
    shownQuery_ = c.query();
    shownFilter_ = c.speakerFilter();
    // The query and the texts it is compared with go through the same normalizing, so they can be
    // compared directly. A query of blanks becomes empty and hides nothing.
    const QString query = normalizeKey(c.query().trimmed());
    // Each mark belongs to the line at its time.
    std::map<qint64, std::vector<const NoteMarkRow*>> marksOfLine;
    // A mark whose time finds no segment is left out of the lines but stays in marks_. The stored
    // pointers hold because marks_ doesn't change during this call.
    for (const auto& m : marks_)
        if (const auto i = segmentIndexAt(segments_, m.atMs()))
            marksOfLine[segments_[size_t(*i)].id()].push_back(&m);
    std::vector<TranscriptLinesModel::Line> shown;
    shown.reserve(segments_.size());
    for (const auto& s : segments_) {
        // The filter is a speaker key, or "src:" and a source for the lines without speaker.
        if (c.speakerFilter() && laneKeyOf(s) != *c.speakerFilter())
            continue;
        const QString label = segmentSpeakerLabel(s, names_);
        // A match in the text or in the speaker's label is enough, so searching for a speaker's
        // name brings up that speaker's lines.
        if (!query.isEmpty() && !normalizeKey(s.content()).contains(query) && !normalizeKey(label).contains(query))
            continue;
        TranscriptLinesModel::Line line{s, label, {}, {}, 0, 0, laneColor(laneKeyOf(s), currentTheme().primary)};
        QStringList highlightTexts;
        for (const NoteMarkRow* m : marksOfLine[s.id()]) {
            // The first bookmark gives the line its id, which is the one toggleLineBookmark()
            // deletes; highlights and memos are counted.
            if (m->kind() == QLatin1String("bookmark") && line.bookmarkId.isEmpty())
                line.bookmarkId = m->id();
            else if (m->kind() == QLatin1String("highlight")) {
                ++line.highlights;
                highlightTexts << m->content();
            } else if (m->kind() == QLatin1String("memo"))
                ++line.memos;
        }
        // The styling gets the trimmed query as typed, not the normalized one used for the filter
        // above.
        line.html = styledLineHtml(s.content(), highlightTexts, c.query().trimmed(), currentTheme().primaryContainer,
                                   currentTheme().highlight);
        shown.push_back(std::move(line));
    }
    // A draft in editTexts_ goes before the stored text, so a rebuild in the middle of editing
    // doesn't lose what was typed. An id that is no longer among the segments gives an empty text.
    lines_->reset(std::move(shown), [this](qint64 id) {
        const auto it = editTexts_.find(id);
        if (it != editTexts_.end())
            return it->second;
        const auto* s = segmentById(id);
        return s ? s->content() : QString();
    });
    // New segments can put another line at the same playback time, so the active one is looked up
    // again once the new lines are in place.
    updateActive();
    Q_EMIT transcriptChanged();
}

void NotePageModel::updateActive()
{
    const RecordingPlayer& p = *player();
    std::optional<qint64> active;
    // A loaded recording paused at 0 marks no line; from 1 ms on, or once it plays, the line at
    // the position is active.
    if (p.loaded() && (p.playing() || p.positionMs() >= 1))
        if (const auto i = segmentIndexAt(segments_, p.positionMs()))
            active = segments_[size_t(*i)].id();
    lines_->setActive(active);
    // The player reports far more changes than there are lines, so the signal goes out just when
    // another line becomes active.
    if (active != activeSegmentId_) {
        activeSegmentId_ = active;
        Q_EMIT activeChanged();
    }
}

int NotePageModel::scrollRowFor(qint64 positionMs) const
{
    const auto i = segmentIndexAt(segments_, positionMs);
    // Gives the row in the filtered list, or -1 when no line is at that time or the filter hides
    // it.
    return i ? lines_->rowOf(segments_[size_t(*i)].id()) : -1;
}

// Finds the block by grouping the same shown lines with the same function as minutesBlocks(), so
// the number fits that list. With blocks of rows 0 to 2 and 3 to 4, a line in row 3 gives block 1.
int NotePageModel::minutesBlockFor(qint64 positionMs) const
{
    const auto i = segmentIndexAt(segments_, positionMs);
    if (!i)
        return -1;
    const qint64 id = segments_[size_t(*i)].id();
    const std::vector<TranscriptSegmentRow> shown = shownSegmentsForMinutes();
    int block = 0;
    for (const auto& [first, last] : orv::minutesBlocks(shown)) {
        for (int k = first; k <= last; ++k)
            if (shown[size_t(k)].id() == id)
                return block;
        ++block;
    }
    return -1;
}

QVariantList NotePageModel::lanes() const
{
    QVariantList list;
    for (const QString& key : laneKeys_)
        list << QVariantMap{{QStringLiteral("key"), key},
                            {QStringLiteral("label"), laneLabel(key, names_)},
                            {QStringLiteral("color"), laneColor(key, currentTheme().primary)}};
    return list;
}

QVariantList NotePageModel::shares() const
{
    // Every line counts: one without speaker counts for its source, so a
    // transcript before the speakers are separated shows mic against system.
    const auto times = laneTalkTimes(segments_);
    qint64 total = 0;
    // The total comes first because each share below is measured against it.
    for (const auto& [k, ms] : times)
        total += ms;
    QVariantList list;
    // Without any talk time the fraction is 0 instead of a division by zero. A lane with 30,000 of
    // 120,000 ms gets 0.25.
    for (const auto& [key, ms] : times)
        list << QVariantMap{{QStringLiteral("key"), key},
                            {QStringLiteral("label"), shareLabel(key, names_)},
                            {QStringLiteral("percent"), sharePercent(ms, total)},
                            {QStringLiteral("fraction"), total > 0 ? double(ms) / double(total) : 0.0},
                            {QStringLiteral("text"), shareLabel(key, names_) + QLatin1Char(' ') +
                                                         QString::number(sharePercent(ms, total)) + QLatin1Char('%')},
                            {QStringLiteral("color"), laneColor(key, currentTheme().primary)}};
    return list;
}

QVariantList NotePageModel::speakerChips() const
{
    QVariantList list;
    // The times cover the shown lines, so the search and the speaker filter change them; shares()
    // counts all lines.
    for (const auto& [key, ms] : speakerTalkTimes(shownSegmentsForMinutes()))
        list << QVariantMap{{QStringLiteral("key"), key},
                            {QStringLiteral("label"), speakerChipLabel(key, names_)},
                            {QStringLiteral("time"), formatDuration(ms)},
                            {QStringLiteral("color"), speakerColor(key, currentTheme().dark())}};
    return list;
}

// Copies the segments of the shown lines, in their order, for the functions that take a plain list
// of segments.
std::vector<TranscriptSegmentRow> NotePageModel::shownSegmentsForMinutes() const
{
    std::vector<TranscriptSegmentRow> shown;
    shown.reserve(lines_->lines().size());
    for (const auto& l : lines_->lines())
        shown.push_back(l.segment);
    return shown;
}

QVariantList NotePageModel::minutesBlocks() const
{
    const std::vector<TranscriptSegmentRow> shown = shownSegmentsForMinutes();
    const QString query = controller_->query().trimmed();
    const QString needle = normalizeKey(query);
    QVariantList list;
    // first and last are rows in shown, both inside the block.
    for (const auto& [first, last] : orv::minutesBlocks(shown)) {
        const auto& head = shown[size_t(first)];
        QVariantList parts;
        QList<qint64> ids;
        for (int i = first; i <= last; ++i) {
            const auto& s = shown[size_t(i)];
            ids << s.id();
            // The text is escaped before any tag is put round it, so a "<" that was spoken or
            // typed shows as a character.
            QString text = s.content().toHtmlEscaped();
            // A match colours the whole line, not just the word. The test reads the unescaped
            // text, so a query can't hit the letters of an entity such as "&amp;".
            if (!needle.isEmpty() && normalizeKey(s.content()).contains(needle))
                text = QStringLiteral("<span style=\"background-color:%1\">%2</span>").arg(currentTheme().primaryContainer.name(), text);
            parts << QVariantMap{{QStringLiteral("id"), s.id()}, {QStringLiteral("html"), text}};
        }
        QVariantList idList;
        for (qint64 id : ids)
            idList << id;
        // The block's first line stands for all of it: name, colour and start time come from
        // there. Without a speaker the colour is that of the source.
        const bool hasSpeaker = head.speaker() && !head.speaker()->isEmpty();
        list << QVariantMap{{QStringLiteral("firstId"), head.id()},
                            {QStringLiteral("ids"), idList},
                            {QStringLiteral("name"), minutesBlockName(head, names_)},
                            {QStringLiteral("color"), QVariant(hasSpeaker ? speakerColor(*head.speaker(), currentTheme().dark())
                                                                 : noteSourceColor(head.source(), currentTheme().primary))},
                            {QStringLiteral("startMs"), head.startMs()},
                            {QStringLiteral("startText"), formatDuration(head.startMs())},
                            {QStringLiteral("parts"), parts}};
    }
    return list;
}

QString NotePageModel::minutesText(const QVariantList& parts, qint64 activeSegmentId) const
{
    // The active line's part stands on the primary colour at 18 %, over any
    // search match.
    QColor active = currentTheme().primary;
    active.setAlphaF(0.18f);
    QStringList out;
    // Works on the parts that minutesBlocks() made, so the active line can move without grouping
    // the blocks again. An id that isn't in the block leaves its text unmarked.
    for (const QVariant& p : parts) {
        const QVariantMap part = p.toMap();
        const QString html = part.value(QStringLiteral("html")).toString();
        // HexArgb writes the colour as #AARRGGBB; the plain name() would drop the alpha set above.
        out << (part.value(QStringLiteral("id")).toLongLong() == activeSegmentId
                    ? QStringLiteral("<span style=\"background-color:%1\">%2</span>").arg(active.name(QColor::HexArgb), html)
                    : html);
    }
    return out.join(QLatin1Char(' '));
}

QVariantList NotePageModel::marksOfKind(const QString& kind) const
{
    QVariantList list;
    // "content" is what is stored, possibly empty, while "text" goes through markText() and can
    // fall back to the line.
    for (const auto& m : marks_)
        if (m.kind() == kind)
            list << QVariantMap{{QStringLiteral("id"), m.id()},
                                {QStringLiteral("atMs"), m.atMs()},
                                {QStringLiteral("timeText"), formatDuration(m.atMs())},
                                {QStringLiteral("content"), m.content()},
                                {QStringLiteral("text"), markText(m.id())}};
    return list;
}

QVariantList NotePageModel::memos() const
{
    return marksOfKind(QStringLiteral("memo"));
}

QString NotePageModel::markText(const QString& markId) const
{
    for (const auto& m : marks_) {
        if (m.id() != markId)
            continue;
        // A mark without text of its own shows the line at its time. If there is no line either,
        // or no such mark, the result is empty.
        if (!m.content().isEmpty())
            return m.content();
        if (const auto i = segmentIndexAt(segments_, m.atMs()))
            return segments_[size_t(*i)].content();
        return {};
    }
    return {};
}

QString NotePageModel::speakerFilterLabel() const
{
    const auto& f = controller_->speakerFilter();
    if (!f)
        return {};
    // A filter that starts with "src:" is a source and takes the lane's label. Any other is a
    // speaker key, shown by its given name or, without one, by the key's own label.
    if (f->startsWith(QLatin1String("src:")))
        return laneLabel(*f, names_) + QStringLiteral(" 발언만");
    const QString name = names_.value(*f);
    return (name.isEmpty() ? speakerKeyLabel(*f) : name) + QStringLiteral(" 발언만");
}

// --- line actions ------------------------------------------------------------------

void NotePageModel::toggleLineBookmark(qint64 segmentId)
{
    // While the transcript is being edited, bookmarks and highlights can't be toggled.
    if (controller_->editing())
        return;
    const auto* s = segmentById(segmentId);
    if (!s)
        return;
    const int row = lines_->rowOf(segmentId);
    const QString bookmark = row >= 0 ? lines_->lines()[size_t(row)].bookmarkId : QString();
    // The lambda captures nothing and gets its values as parameters. Parameters are kept in the
    // coroutine until it ends, while captures would go with the lambda object when this statement
    // is done. The shared pointer also keeps the repository alive. The other detached lambdas in
    // this class follow the same rule.
    if (bookmark.isEmpty())
        detach([](std::shared_ptr<MeetingRepository> repo, QString id, qint64 at) -> QCoro::Task<void> {
            auto adding = repo->addMark(id, QStringLiteral("bookmark"), at);
            co_await adding;
        }(d_.meetings, meetingId_, s->startMs()));
    else
        markActions_->deleteMark(bookmark);
}

void NotePageModel::toggleLineHighlight(qint64 segmentId, int selectionStart, int selectionEnd)
{
    if (controller_->editing())
        return;
    const auto* s = segmentById(segmentId);
    if (!s)
        return;
    // A negative start means no selection. One that selectionHighlight() can't use also ends up
    // without a span and acts on the whole line.
    std::optional<SelectionSpan> span =
        selectionStart >= 0 ? selectionHighlight(*s, selectionStart, selectionEnd) : std::nullopt;
    if (span && span->text == s->content())
        span.reset();  // the whole text toggles like no selection
    std::vector<QString> deletes;
    // Without a span the line toggles as a whole. If it has two highlights, both are deleted; the
    // next call finds none and adds one over the full text. A partial selection skips this and
    // adds its own highlight.
    if (!span) {
        for (const auto& m : marks_) {
            if (m.kind() != QLatin1String("highlight"))
                continue;
            const auto i = segmentIndexAt(segments_, m.atMs());
            if (i && segments_[size_t(*i)].id() == segmentId)
                deletes.push_back(m.id());
        }
        if (deletes.empty())
            span = SelectionSpan{s->startMs(), s->endMs(), s->content()};
    }
    // Either the span is set or deletes has entries, not both.
    detach(highlightTask(std::move(deletes), span));
}

QCoro::Task<void> NotePageModel::highlightTask(std::vector<QString> deletes, std::optional<SelectionSpan> add)
{
    // Repository and id are copied before the first co_await, so nothing after it reads the page,
    // which may be gone by then.
    auto repo = d_.meetings;
    const QString id = meetingId_;
    if (add) {
        auto adding = repo->addMark(id, QStringLiteral("highlight"), add->atMs, add->text, add->endMs);
        co_await adding;
        co_return;
    }
    for (const QString& markId : deletes) {
        auto deleting = repo->deleteMark(markId);
        co_await deleting;
    }
}

void NotePageModel::addLineMemo(qint64 segmentId, const QString& text)
{
    const auto* s = segmentById(segmentId);
    if (!s || text.trimmed().isEmpty())
        return;
    // The memo takes the line's start time, where addMemoAtPosition() takes the current position.
    detach([](std::shared_ptr<MeetingRepository> repo, QString id, qint64 at, QString t) -> QCoro::Task<void> {
        auto adding = repo->addMark(id, QStringLiteral("memo"), at, t);
        co_await adding;
    }(d_.meetings, meetingId_, s->startMs(), text.trimmed()));
}

void NotePageModel::editLine(qint64 segmentId, const QString& text)
{
    // A blank text is ignored, so a line can't be emptied this way.
    if (text.trimmed().isEmpty())
        return;
    detach([](std::shared_ptr<MeetingRepository> repo, QString id, qint64 seg, QString t) -> QCoro::Task<void> {
        // ref works on the repository behind repo, which the coroutine's parameter keeps alive
        // until the update is done.
        MeetingRef ref(*repo, id);
        auto updating = ref.updateLineText(seg, t);
        co_await updating;
    }(d_.meetings, meetingId_, segmentId, text));
}

void NotePageModel::copyLine(qint64 segmentId)
{
    if (const auto* s = segmentById(segmentId); s && d_.copyText)
        d_.copyText(transcriptLine(*s, names_));
}

QStringList NotePageModel::speakerCandidates() const
{
    // Participants come first, then speaker names that aren't among them: A and B with names B and
    // C give A, B, C.
    QStringList names = participants();
    for (auto it = names_.cbegin(); it != names_.cend(); ++it)
        if (!names.contains(it.value()))
            names << it.value();
    return names;
}

QString NotePageModel::lineSpeakerLabel(qint64 segmentId) const
{
    const auto* s = segmentById(segmentId);
    return s ? segmentSpeakerLabel(*s, names_) : QString();
}

void NotePageModel::renameSpeaker(qint64 segmentId, const QString& name, const QString& scope)
{
    if (name.trimmed().isEmpty())
        return;
    // Any text other than "only" and "from" means all lines, an empty or misspelt one included.
    const SpeakerScope sc = scope == QLatin1String("only") ? SpeakerScope::only
                            : scope == QLatin1String("from") ? SpeakerScope::from
                                                             : SpeakerScope::all;
    detach([](std::shared_ptr<MeetingRepository> repo, QString id, qint64 seg, QString n, SpeakerScope sc) -> QCoro::Task<void> {
        auto renaming = repo->renameSpeaker(id, seg, n, sc);
        co_await renaming;
    }(d_.meetings, meetingId_, segmentId, name.trimmed(), sc));
}

void NotePageModel::setEditText(qint64 segmentId, const QString& text)
{
    // Just stores the draft, with no signal. It reaches the database through finishEdit().
    editTexts_[segmentId] = text;
}

void NotePageModel::finishEdit()
{
    std::vector<std::pair<qint64, QString>> edits;
    for (const auto& [id, text] : editTexts_) {
        const auto* s = segmentById(id);
        const QString trimmed = text.trimmed();
        // Skips lines that are gone, emptied or unchanged. Outer blanks don't count as a change: "
        // abc " over a stored "abc" writes nothing.
        if (!s || trimmed.isEmpty() || trimmed == s->content())
            continue;  // an emptied line keeps its old text
        edits.emplace_back(id, trimmed);
    }
    // The drafts go before editing is switched off, so a line read after that shows its stored
    // text. What has to be saved is already in edits.
    editTexts_.clear();
    controller_->setEditing(false);
    if (!edits.empty())
        detach(finishEditTask(std::move(edits)));
}

QCoro::Task<void> NotePageModel::finishEditTask(std::vector<std::pair<qint64, QString>> edits)
{
    auto repo = d_.meetings;
    // The updates run one after another in the order of editTexts_, each waiting for the one
    // before.
    for (const auto& [id, text] : edits) {
        auto updating = repo->updateSegmentText(id, text);
        co_await updating;
    }
}

void NotePageModel::replaceAll(const QString& find, const QString& replacement)
{
    // An empty search text is refused, while an empty replacement is let through.
    if (find.isEmpty())
        return;
    detach(replaceTask(find, replacement));
}

QCoro::Task<void> NotePageModel::replaceTask(QString find, QString replacement)
{
    // The coroutine holds its own share of the flag, which can be read even when the page is
    // deleted during the wait. It must be tested before the signal below touches the page.
    const std::shared_ptr<bool> alive = alive_;
    MeetingRef ref(*d_.meetings, meetingId_);
    auto replacing = ref.replaceText(find, replacement);
    const int count = co_await replacing;
    // A negative count ends the task without a notice; 0 is reported as not found.
    if (!*alive || count < 0)
        co_return;
    Q_EMIT notice(count > 0 ? QString::number(count) + QStringLiteral("개 줄에서 바꿨습니다")
                            : QStringLiteral("\"") + find + QStringLiteral("\"을 찾지 못했습니다"));
}

void NotePageModel::copyTranscript()
{
    QStringList lines;
    // Takes all segments, whatever the search or the filter hides at the moment.
    for (const auto& s : segments_)
        lines << transcriptLine(s, names_);
    if (d_.copyText)
        d_.copyText(lines.join(QLatin1Char('\n')));
    Q_EMIT notice(QStringLiteral("음성 기록을 복사했습니다"));
}

// --- memos and meta ---------------------------------------------------------------

bool NotePageModel::addMemoAtPosition(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return false;
    // The position is read now, not when the insert runs, so the memo keeps the moment at which it
    // was sent. True means that the insert was started; a failure comes later through
    // memoRestored.
    detach(addMemoTask(controller_->currentPositionMs(), trimmed));
    return true;
}

QCoro::Task<void> NotePageModel::addMemoTask(qint64 atMs, QString text)
{
    const std::shared_ptr<bool> alive = alive_;
    bool failed = false;
    try {
        auto adding = markActions_->addMemo(atMs, text);
        co_await adding;
    } catch (...) {
        failed = true;
    }
    // After the page is disposed a failed insert stays silent, as nobody is left to take the text
    // back.
    if (failed && *alive) {
        // The field was cleared for the insert: give the text back.
        Q_EMIT memoRestored(text);
        Q_EMIT notice(QStringLiteral("메모를 저장하지 못했습니다"));
    }
}

void NotePageModel::saveNoteMemo(const QString& text)
{
    detach([](std::shared_ptr<MeetingRepository> repo, QString id, QString memo) -> QCoro::Task<void> {
        // nullopt stands in for the participants here, and for the memo in the two functions
        // below, so each call brings one of the two. An empty memo is passed on as it is.
        auto saving = repo->saveMemoAndParticipants(id, memo, std::nullopt);
        co_await saving;
    }(d_.meetings, meetingId_, text));
}

void NotePageModel::addParticipants(const QString& text)
{
    const QStringList added = splitList(text);
    if (added.isEmpty())
        return;
    // The repository gets the full list, so the new names are put behind the present ones.
    QStringList all = participants() + added;
    detach([](std::shared_ptr<MeetingRepository> repo, QString id, QStringList people) -> QCoro::Task<void> {
        auto saving = repo->saveMemoAndParticipants(id, std::nullopt, people);
        co_await saving;
    }(d_.meetings, meetingId_, all));
}

void NotePageModel::removeParticipant(const QString& name)
{
    QStringList people = participants();
    // Removes each entry that equals the name exactly, so a name entered twice goes as a whole.
    people.removeAll(name);
    detach([](std::shared_ptr<MeetingRepository> repo, QString id, QStringList people) -> QCoro::Task<void> {
        auto saving = repo->saveMemoAndParticipants(id, std::nullopt, people);
        co_await saving;
    }(d_.meetings, meetingId_, people));
}

void NotePageModel::moveToFolder(const QString& folderId)
{
    detach([](std::shared_ptr<MeetingRepository> repo, QString id, QString folder) -> QCoro::Task<void> {
        // An empty id means no folder and is passed as nullopt, not as a folder whose id is "".
        auto moving = repo->setFolder(id, folder.isEmpty() ? std::nullopt : std::optional<QString>(folder));
        co_await moving;
    }(d_.meetings, meetingId_, folderId));
}

void NotePageModel::rename(const QString& title)
{
    if (title.trimmed().isEmpty())
        return;
    detach([](std::shared_ptr<MeetingRepository> repo, QString id, QString t) -> QCoro::Task<void> {
        auto renaming = repo->rename(id, t);
        co_await renaming;
    }(d_.meetings, meetingId_, title.trimmed()));
}

void NotePageModel::selectKeyword(const QString& keyword)
{
    // The search has to be open for the query to show. It can just be toggled, so its state is
    // tested first.
    if (!controller_->isTranscriptSearchActive())
        controller_->toggleTranscriptSearch();
    // Choosing the keyword that is already the query clears it, which brings all lines back but
    // leaves the search open.
    controller_->setSearchQuery(controller_->query() == keyword ? QString() : keyword);
}

void NotePageModel::removeKeyword(const QString& keyword)
{
    if (!summary_)
        return;
    // The change is made on a copy. keywords_ itself follows when the summary model reports
    // keywordsChanged.
    QStringList kept = keywords_;
    kept.removeAll(keyword);
    detach(summary_->saveKeywords(kept));
}

}  // namespace orv
