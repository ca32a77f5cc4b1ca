/*
 * Lets a note show and change the past meetings it refers to. The card loads the pinned ids and
 * related meetings whenever its signature changes, and choose() opens a picker that loads the same
 * pins plus suggestions. The picker's answer returns to the card, which stores it and then
 * refreshes the hotwords. Loads are coroutines, so after a wait they check that their object still
 * exists before touching it. An empty id list stands for the automatic choice throughout.
 */
#include "app/screens/home/models/reference_meetings_model.h"

#include "app/database/meeting_titles.h"
#include "app/core/error_text.h"
#include "app/screens/shared/models/display_format.h"

#include <QDebug>

namespace orv {

// A cheap key for telling whether a reload is needed. The briefing counts by its size alone, and
// the counter covers changes outside the row: id "m1" with nothing else set and counter 3 gives
// "m1|||0|3".
QString referenceSignature(const ReferenceMeetingRow& row, int changeCounter)
{
    return QStringList{row.meetingId, row.participants.value_or(QString()), row.briefTerms.value_or(QString()),
                       QString::number(row.briefing ? row.briefing->size() : 0), QString::number(changeCounter)}
        .join(u'|');
}

QString referenceDisplayTitle(const RelatedMeeting& meeting)
{
    return displayMeetingTitle(meeting.title, QDateTime::fromMSecsSinceEpoch(meeting.startedAt));
}

QString referenceSummary(std::optional<QVector<RelatedMeeting>> meetings, bool chosen)
{
    // No value means still loading, which is kept apart from a finished load that found nothing.
    if (!meetings)
        return QStringLiteral("찾는 중…");
    if (meetings->isEmpty())
        return chosen ? QStringLiteral("고른 회의가 없습니다") : QStringLiteral("참조할 지난 회의가 없습니다");
    QStringList titles;
    for (const RelatedMeeting& m : *meetings)
        titles << referenceDisplayTitle(m);
    // The titles are joined on after arg() has run, so a "%1" inside a title stays as it is. Two
    // chosen meetings A and B give "고른 회의 2개: A, B".
    return (chosen ? QStringLiteral("고른 회의") : QStringLiteral("자동 (비슷한 회의)"))
        + QStringLiteral(" %1개: ").arg(meetings->size()) + titles.join(QStringLiteral(", "));
}

// ---- picker

ReferenceMeetingsPickerModel::ReferenceMeetingsPickerModel(MeetingMemorySource& memory, QString meetingId,
                                                           QObject* parent)
    : QObject(parent)
    , m_memory(memory)
    , m_meetingId(std::move(meetingId))
    , m_rows(new RowsModel<ReferenceCandidate>({{"meetingId", [](const ReferenceCandidate& c) { return c.meetingId; }},
                                                {"title", [](const ReferenceCandidate& c) { return c.title; }},
                                                {"when", [](const ReferenceCandidate& c) { return c.when; }},
                                                {"brief", [](const ReferenceCandidate& c) { return c.brief; }},
                                                {"keywords", [](const ReferenceCandidate& c) { return c.keywords; }},
                                                {"selected", [](const ReferenceCandidate& c) { return c.selected; }}},
                                               this))
{
    // Connected in the constructor, so the rows carry their new marks before listeners connected
    // later hear of the change.
    connect(this, &ReferenceMeetingsPickerModel::selectionChanged, this, &ReferenceMeetingsPickerModel::markSelected);
}

void ReferenceMeetingsPickerModel::markSelected()
{
    QVector<ReferenceCandidate> rows = m_rows->rows();
    for (auto& r : rows)
        r.selected = isSelected(r.meetingId);
    m_rows->setRows(std::move(rows));
}

QCoro::Task<void> ReferenceMeetingsPickerModel::load(QDateTime now)
{
    // The picker may be deleted during a wait. The source and the id are therefore held in locals,
    // and self is checked before members are used again; the source itself must outlive the load.
    QPointer<ReferenceMeetingsPickerModel> self(this);
    MeetingMemorySource& memory = m_memory;
    const QString id = m_meetingId;
    // A failed read shows as an empty list, never as a spinner for ever.
    QStringList pinned;
    try {
        auto read = memory.referenceIds(id);
        pinned = co_await read;
    } catch (...) {
        qWarning().noquote() << "[RelatedMeetings] reference ids:" << currentExceptionTypeName();
    }
    if (!self)
        co_return;
    // From here on the selection has a value, even if empty, and toggle() starts to work while the
    // suggestions are still loading. Repeated ids are dropped, so pins a, b, a count as 2 in the
    // save label.
    m_selected = QStringList();
    for (const QString& p : pinned)
        if (!m_selected->contains(p))
            m_selected->append(p);
    Q_EMIT selectionChanged();
    Q_EMIT loadedChanged();

    QVector<RelatedMeeting> found;
    try {
        auto suggest = memory.pickerSuggestions(id);
        found = co_await suggest;
    } catch (...) {
        qWarning().noquote() << "[RelatedMeetings] suggestions:" << currentExceptionTypeName();
    }
    if (!self)
        co_return;
    QVector<ReferenceCandidate> rows;
    // isSelected reads the selection as it is now, so choices toggled during the wait keep their
    // marks. At most eight keywords go into a row.
    for (const RelatedMeeting& m : found)
        rows << ReferenceCandidate{m.id,
                                   referenceDisplayTitle(m),
                                   formatDateTimeLabel(QDateTime::fromMSecsSinceEpoch(m.startedAt), now),
                                   m.brief.value_or(QString()).trimmed(),
                                   QStringList(m.keywords.mid(0, 8)),
                                   isSelected(m.id)};
    m_candidates = found;
    m_rows->setRows(rows);
    Q_EMIT loadedChanged();
}

QString ReferenceMeetingsPickerModel::saveLabel() const
{
    const int n = m_selected ? int(m_selected->size()) : 0;
    return n == 0 ? QStringLiteral("저장 (자동)") : QStringLiteral("%1개 참조").arg(n);
}

void ReferenceMeetingsPickerModel::toggle(const QString& id)
{
    // Ignored before the pinned ids have arrived, when a toggle would be overwritten by them, and
    // after the picker has closed.
    if (!m_selected || !m_open)
        return;
    if (m_selected->contains(id))
        m_selected->removeAll(id);
    else
        m_selected->append(id);
    Q_EMIT selectionChanged();
}

void ReferenceMeetingsPickerModel::save()
{
    if (!saveEnabled())
        return;
    // Closed before the signals go out, so a listener that calls cancel() or chooseAutomatic() in
    // response cannot bring a second answer.
    m_open = false;
    Q_EMIT loadedChanged();
    Q_EMIT answered(*m_selected);
}

void ReferenceMeetingsPickerModel::chooseAutomatic()
{
    if (!m_open)
        return;
    m_open = false;
    Q_EMIT loadedChanged();
    Q_EMIT answered({});
}

void ReferenceMeetingsPickerModel::cancel()
{
    if (!m_open)
        return;
    m_open = false;
    Q_EMIT loadedChanged();
    Q_EMIT cancelled();
}

// ---- card

ReferenceMeetingsCardModel::ReferenceMeetingsCardModel(MeetingMemorySource& memory, ReferenceMeetingRow row,
                                                       QObject* parent)
    : QObject(parent)
    , m_memory(memory)
    , m_row(std::move(row))
{
    connect(&m_memory, &MeetingMemorySource::changeCounterChanged, this, &ReferenceMeetingsCardModel::rebuild);
    rebuild();
}

void ReferenceMeetingsCardModel::setRow(ReferenceMeetingRow row)
{
    m_row = std::move(row);
    rebuild();
}

void ReferenceMeetingsCardModel::rebuild()
{
    // The row is set again and the counter signals more often than the inputs differ; an equal
    // signature keeps the loaded summary and saves two reads.
    const QString signature = referenceSignature(m_row, m_memory.changeCounter());
    if (signature == m_signature)
        return;
    m_signature = signature;
    // Marks loads still waiting as outdated. If load 1 is waiting when load 2 starts, load 1 later
    // finds 1 != 2 and drops its result, whichever finishes first.
    ++m_generation;
    ++m_loads;
    (void)load(m_row.meetingId, m_generation);
}

QCoro::Task<void> ReferenceMeetingsCardModel::load(QString meetingId, int generation)
{
    QPointer<ReferenceMeetingsCardModel> self(this);
    MeetingMemorySource& memory = m_memory;
    QStringList pinned;
    QVector<RelatedMeeting> meetings;
    // One block covers both reads. If the second fails, the pinned ids are kept with an empty
    // meeting list; after any failure m_meetings is still set below, which ends the loading state.
    try {
        auto readIds = memory.referenceIds(meetingId);
        pinned = co_await readIds;
        auto readMeetings = memory.relatedMeetings(meetingId);
        meetings = co_await readMeetings;
    } catch (...) {
        qWarning().noquote() << "[RelatedMeetings] load:" << currentExceptionTypeName();
    }
    // A newer load supersedes this one.
    if (!self || generation != m_generation)
        co_return;
    m_chosen = !pinned.isEmpty();
    m_meetings = meetings;
    Q_EMIT summaryChanged();
}

ReferenceMeetingsPickerModel* ReferenceMeetingsCardModel::choose()
{
    // The card is the parent, so a picker that is never answered goes away with it. Both outcomes
    // use deleteLater because their signals are emitted from inside the picker's own methods.
    auto* picker = new ReferenceMeetingsPickerModel(m_memory, m_row.meetingId, this);
    connect(picker, &ReferenceMeetingsPickerModel::answered, this, [this, picker](const QStringList& ids) {
        (void)applyChoice(ids);
        picker->deleteLater();
    });
    connect(picker, &ReferenceMeetingsPickerModel::cancelled, picker, &QObject::deleteLater);
    (void)picker->load();
    Q_EMIT pickerOpened(picker);
    return picker;
}

// The ids are taken by value because the coroutine can run on after the signal that delivered them
// has returned. It does not reload the summary itself; that happens through rebuild() when the
// change counter moves.
QCoro::Task<void> ReferenceMeetingsCardModel::applyChoice(QStringList ids)
{
    QPointer<ReferenceMeetingsCardModel> self(this);
    MeetingMemorySource& memory = m_memory;
    try {
        auto store = memory.setReferences(m_row.meetingId, ids);
        co_await store;
    } catch (...) {
        qWarning().noquote() << "[RelatedMeetings] set references:" << currentExceptionTypeName();
        // Nothing was stored, so the hotwords are left alone and choiceApplied is not emitted.
        co_return;
    }
    // A failed refresh is only logged: the choice is already stored by now, so choiceApplied still
    // follows.
    try {
        auto refresh = memory.refreshLiveHotwords();
        co_await refresh;
    } catch (const std::exception& e) {
        qWarning().noquote() << "[RelatedMeetings] refresh hotwords: " + typeNameOf(e);
    } catch (...) {
        qWarning().noquote() << "[RelatedMeetings] refresh hotwords: " + currentExceptionTypeName();
    }
    if (self)
        Q_EMIT self->choiceApplied();
}

}  // namespace orv
