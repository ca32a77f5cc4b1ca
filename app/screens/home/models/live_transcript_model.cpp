/*
 * Provides two flat list models for the live note: the stored lines and the partial results below
 * them. Stored lines stay in stored order and are mirrored on reading, so growth at the end of the
 * vector appears to views as rows inserted at the top. Partials are pulled afresh from the source
 * at each change signal, filtered, sorted and replaced as a whole. Both models stay silent when a
 * delivered list equals the one they hold.
 */
#include "app/screens/home/models/live_transcript_model.h"

#include "app/core/time_text.h"
#include "app/database/speaker_labels.h"
#include "app/screens/shared/models/app_theme.h"
#include "app/screens/shared/models/display_format.h"

#include <algorithm>

namespace orv {

LiveTranscriptModel::LiveTranscriptModel(QString meetingId, QObject* parent)
    : QAbstractListModel(parent), m_meetingId(std::move(meetingId)), m_dark(Themes::instance()->isDark())
{
    connect(Themes::instance(), &Themes::currentChanged, this, [this] { setDarkTheme(Themes::instance()->isDark()); });
}

int LiveTranscriptModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : count();
}

const StoredLine& LiveTranscriptModel::segmentAtRow(int row) const
{
    // With five lines, row 0 reads index 4 and row 4 reads index 0. The row must lie between 0 and
    // count() - 1; nothing is checked here.
    return m_segments[m_segments.size() - 1 - row];
}

QVariant LiveTranscriptModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= count())
        return {};
    const StoredLine& s = segmentAtRow(index.row());
    switch (role) {
    case IdRole: return s.id;
    case SourceRole: return s.source;
    case LabelRole: return speakerLabel(m_meetingId, s.source, s.speakerKey, m_names);
    case TimeRole: return formatDuration(s.startMs);
    case TextRole: return s.text;
    // A line nobody was assigned to shows its source's icon instead.
    case BadgeRole:
        return s.speakerKey ? speakerBadgeGlyph(speakerLabel(m_meetingId, s.source, s.speakerKey, m_names))
                            : QString();
    case SpeakerKeyRole: return s.speakerKey.value_or(QString());
    case BadgeColorRole:
        // The colour comes from the speaker's key and not from the name, so renaming a speaker
        // leaves it unchanged.
        return s.speakerKey ? speakerColor(*s.speakerKey, m_dark)
                            : sourceColor(s.source, m_dark, (m_dark ? Themes::instance()->dark() : Themes::instance()->light())->primary);
    default: return {};
    }
}

QHash<int, QByteArray> LiveTranscriptModel::roleNames() const
{
    return {{IdRole, "segmentId"}, {LabelRole, "label"},        {TimeRole, "timeText"},
            {TextRole, "text"},    {BadgeRole, "badgeText"},    {BadgeColorRole, "badgeColor"},
            {SourceRole, "source"}, {SpeakerKeyRole, "speakerKey"}};
}

void LiveTranscriptModel::append(const StoredLine& segment)
{
    // The newest line is row 0.
    beginInsertRows({}, 0, 0);
    // Added at the end of the vector although row 0 was announced, because segmentAtRow mirrors
    // the order.
    m_segments.append(segment);
    endInsertRows();
    Q_EMIT countChanged();
}

void LiveTranscriptModel::setSegments(const QVector<StoredLine>& segments)
{
    const int old = count();
    // True when the held lines are an unchanged prefix of the new list. The size is compared
    // first, so std::equal cannot read past the end of a shorter list.
    const bool grows = segments.size() >= old
        && std::equal(m_segments.begin(), m_segments.end(), segments.begin());
    if (grows) {
        // Same size and same prefix means the same list, so views need no signal.
        if (segments.size() == old)
            return;
        const int added = static_cast<int>(segments.size()) - old;
        // The additions take the top rows. Going from 3 lines to 5 gives added = 2 and inserts
        // rows 0 to 1; the old rows move down by two and keep their delegates.
        beginInsertRows({}, 0, added - 1);
        m_segments = segments;
        endInsertRows();
    } else {
        // An edited, removed or reordered line lands here, and views lose their per-row state.
        beginResetModel();
        m_segments = segments;
        endResetModel();
    }
    Q_EMIT countChanged();
}

void LiveTranscriptModel::setSpeakerNames(const SpeakerNames& names)
{
    m_names = names;
    // An empty model has no valid first or last index to report. Only the roles computed from the
    // names are refreshed.
    if (count() > 0)
        Q_EMIT dataChanged(index(0), index(count() - 1), {LabelRole, BadgeRole});
}

void LiveTranscriptModel::setDarkTheme(bool dark)
{
    m_dark = dark;
    if (count() > 0)
        Q_EMIT dataChanged(index(0), index(count() - 1), {BadgeColorRole});
}

LivePartialsModel::LivePartialsModel(MeetingSource* source, QObject* parent)
    : QAbstractListModel(parent), m_source(source)
{
    connect(source, &MeetingSource::partialsChanged, this, &LivePartialsModel::reload);
    reload();
}

void LivePartialsModel::reload()
{
    // The source is held by a guarded pointer; once it is destroyed the list becomes empty.
    QVector<LivePartial> next = m_source ? m_source->partials() : QVector<LivePartial>{};
    next.erase(std::remove_if(next.begin(), next.end(),
                              [](const LivePartial& p) { return p.text.trimmed().isEmpty(); }),
               next.end());
    // Partials with equal start times keep the order the source gave them.
    std::stable_sort(next.begin(), next.end(),
                     [](const LivePartial& a, const LivePartial& b) { return a.startMs < b.startMs; });
    // Skipping equal lists spares views a full reset when a change signal brings nothing new to
    // show.
    if (next == m_partials)
        return;
    beginResetModel();
    m_partials = next;
    endResetModel();
    Q_EMIT countChanged();
}

int LivePartialsModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : count();
}

QVariant LivePartialsModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= count())
        return {};
    const LivePartial& p = m_partials[index.row()];
    switch (role) {
    // The key is built from the source alone, so it tells rows apart only while a source has at
    // most one partial.
    case KeyRole: return u"partial-"_qs + p.source;
    case TimeRole: return formatDuration(p.startMs);
    case SourceRole: return p.source;
    case SourceLabelRole: return p.source == u"mic" ? u"마이크"_qs : u"시스템"_qs;
    case TextRole: return p.text + u" …"_qs;
    default: return {};
    }
}

QHash<int, QByteArray> LivePartialsModel::roleNames() const
{
    return {{KeyRole, "key"}, {TimeRole, "timeText"}, {SourceRole, "source"},
            {SourceLabelRole, "sourceLabel"}, {TextRole, "text"}};
}

}  // namespace orv
